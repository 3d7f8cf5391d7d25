/* velquist-ical-check: reads iCalendar files with libical, as calendar
 * programs built on it do, and prints what it found in a form tests compare.
 *
 *   velquist-ical-check [--from YYYYMMDD] [--to YYYYMMDD] FILE...
 *
 * For each file, one line per problem libical marks (an X-LIC-ERROR property,
 * or a file it cannot parse at all):
 *   ERROR<TAB>file<TAB>text
 * and for each VEVENT:
 *   EVENT<TAB>file<TAB>uid<TAB>recurrence-id or -<TAB>summary
 * (the recurrence id in UTC, read in the zone its TZID names)
 * followed by one line per occurrence libical expands between --from and --to
 * (default 1900 to 2100), its start and end in UTC:
 *   AT<TAB>YYYYMMDDTHHMMSSZ<TAB>YYYYMMDDTHHMMSSZ
 * Zones are taken from the file's own VTIMEZONE components, as libical's
 * parser resolves a TZID in the file that holds it. The exit status is 0
 * when every file was read, 1 when one could not be opened. */
#include <libical/ical.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static char* read_file(const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file) return NULL;
    size_t size = 0, room = 65536;
    char* text = malloc(room + 1);
    size_t got;
    while (text && (got = fread(text + size, 1, room - size, file)) > 0) {
        size += got;
        if (size == room) {
            room *= 2;
            char* grown = realloc(text, room + 1);
            if (!grown) {
                free(text);
                text = NULL;
            }
            text = grown;
        }
    }
    fclose(file);
    if (text) text[size] = '\0';
    return text;
}

static void print_utc(time_t when) {
    struct tm parts;
    gmtime_r(&when, &parts);
    char out[32];
    strftime(out, sizeof out, "%Y%m%dT%H%M%SZ", &parts);
    fputs(out, stdout);
}

static void print_errors(const char* path, icalcomponent* component) {
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY); p;
         p = icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY))
        printf("ERROR\t%s\t%s\n", path, icalproperty_get_xlicerror(p));
    for (icalcomponent* c = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
        print_errors(path, c);
}

static void print_occurrence(icalcomponent* component, struct icaltime_span* span, void* data) {
    (void)component;
    (void)data;
    fputs("AT\t", stdout);
    print_utc(span->start);
    fputs("\t", stdout);
    print_utc(span->end);
    fputs("\n", stdout);
}

static const char* or_dash(const char* text) { return text && *text ? text : "-"; }

static void print_events(const char* path, icalcomponent* calendar, struct icaltimetype from, struct icaltimetype to) {
    for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        /* The recurrence id in the zone its TZID names, as the occurrences
         * it replaces are placed (icalcomponent_get_recurrenceid leaves the
         * zone out). */
        icalproperty* id = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
        struct icaltimetype recurrence =
            id ? icalproperty_get_datetime_with_component(id, event) : icaltime_null_time();
        printf("EVENT\t%s\t%s\t", path, or_dash(icalcomponent_get_uid(event)));
        if (icaltime_is_null_time(recurrence))
            fputs("-", stdout);
        else
            print_utc(icaltime_as_timet_with_zone(recurrence, recurrence.zone));
        printf("\t%s\n", or_dash(icalcomponent_get_summary(event)));
        icalcomponent_foreach_recurrence(event, from, to, print_occurrence, NULL);
    }
}

int main(int argc, char** argv) {
    struct icaltimetype from = icaltime_from_string("19000101T000000Z");
    struct icaltimetype to = icaltime_from_string("21000101T000000Z");
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--from") == 0 && i + 1 < argc) {
            from = icaltime_from_string(argv[++i]);
            continue;
        }
        if (strcmp(argv[i], "--to") == 0 && i + 1 < argc) {
            to = icaltime_from_string(argv[++i]);
            continue;
        }
        char* text = read_file(argv[i]);
        if (!text) {
            printf("ERROR\t%s\tcannot be opened\n", argv[i]);
            status = 1;
            continue;
        }
        icalcomponent* root = icalparser_parse_string(text);
        free(text);
        if (!root) {
            printf("ERROR\t%s\tnot parsed\n", argv[i]);
            continue;
        }
        print_errors(argv[i], root);
        if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT)
            printf("ERROR\t%s\tno VCALENDAR around the event\n", argv[i]);
        else
            print_events(argv[i], root, from, to);
        icalcomponent_free(root);
    }
    return status;
}
