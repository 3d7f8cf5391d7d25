// The real sample archive's appointments, written as one calendar and read
// back by independent readers: icalendar must parse it, and the occurrences
// recurring_ical_events expands must be those the archive describes, whatever
// zone the machine runs in.
#include <sstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "contacts-calendar/ICalEventWriter.h"
#include "olm/OLMAppointment.h"
#include "olm/zip/OLMFileProxy.h"
#include "support/SampleArchive.h"
#include "test_ical_helpers.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

// Expected occurrences come from the archive's own recurrence elements,
// expanded by the plain loops below; our iCalendar file is expanded by
// recurring_ical_events. The two sets must be equal.
const char kCompareScript[] = R"PY(
import sys, zipfile, datetime, xml.etree.ElementTree as ET
import icalendar, recurring_ical_events, pytz

ics_path, olm_path = sys.argv[1].split('|')
cal = icalendar.Calendar.from_ical(open(ics_path, 'rb').read())
WINDOW = (datetime.datetime(2017, 1, 1, tzinfo=pytz.utc), datetime.datetime(2023, 1, 1, tzinfo=pytz.utc))
ZONES = {'(UTC-07:00) Mountain Time (US & Canada)': 'America/Denver'}

def text(node, name):
    child = node.find(name)
    return child.text if child is not None and child.text is not None else None

def utc(value):
    return pytz.utc.localize(datetime.datetime.strptime(value, '%Y-%m-%dT%H:%M:%S'))

def dates(rec, start_date):
    pattern = rec.find('OPFRecurrencePattern')
    kind = text(pattern, 'OPFRecurrencePatternType')
    interval = int(float(text(pattern, 'OPFRecurrencePatternInterval') or 1)) or 1
    days = pattern.find('OPFRecurrencePatternDaysOfWeek')
    names = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday']
    weekdays = set(i for i, n in enumerate(names) if days is not None and text(days, n) == '1')
    day_of_month = int(float(text(pattern, 'OPFRecurrencePatternDayOfMonth') or 0))
    d = start_date
    if kind == 'OPFRecurrencePatternDaily':
        while True:
            yield d
            d += datetime.timedelta(days=interval)
    elif kind == 'OPFRecurrencePatternWeekly':
        week = d - datetime.timedelta(days=(d.weekday() + 1) % 7)  # the Sunday before
        while True:
            for i in range(7):
                day = week + datetime.timedelta(days=i)
                if i in weekdays and day >= start_date:
                    yield day
            week += datetime.timedelta(weeks=interval)
    elif kind in ('OPFRecurrencePatternAbsoluteMonthly', 'OPFRecurrencePatternAbsoluteYearly'):
        step = interval if kind.endswith('Monthly') else 12 * interval
        year, month = d.year, d.month
        while True:
            try:
                day = datetime.date(year, month, day_of_month)
                if day >= start_date:
                    yield day
            except ValueError:
                pass
            month += step
            year, month = year + (month - 1) // 12, (month - 1) % 12 + 1
    else:
        raise SystemExit('pattern kind not covered: %s' % kind)

def expected(item):
    zone = pytz.timezone(ZONES[text(item, 'OPFCalendarEventCopyStartTimeZone')])
    start = utc(text(item, 'OPFCalendarEventCopyStartTime')).astimezone(zone)
    all_day = text(item, 'OPFCalendarEventGetIsAllDayEvent') == '1'
    rec = item.find('OPFCalendarEventCopyRecurrence')
    if text(item, 'OPFCalendarEventIsRecurring') != '1' or rec is None:
        return {start.date() if all_day else start.astimezone(pytz.utc)}
    count = int(float(text(rec, 'OPFRecurrenceGetOccurenceCount') or 0))
    numbered = text(rec, 'OPFRecurrenceIsNumbered') == '1'
    no_end = text(rec, 'OPFRecurrenceIsNoEnd') == '1'
    last = None
    if not no_end and not numbered and text(rec, 'OPFRecurrenceHasEndDate') == '1':
        last = utc(text(rec, 'OPFRecurrenceCopyEndDate')).astimezone(zone).date()
    found = set()
    for day in dates(rec, start.date()):
        if numbered and not no_end and len(found) >= count: break
        if last is not None and day > last: break
        moment = zone.localize(datetime.datetime.combine(day, start.time().replace(tzinfo=None)))
        if moment.astimezone(pytz.utc) >= WINDOW[1]: break
        found.add(day if all_day else moment.astimezone(pytz.utc))
    return found

def normal(value):
    if isinstance(value, datetime.datetime):
        return value.astimezone(pytz.utc)
    return value

xml = zipfile.ZipFile(olm_path).read('Local/Calendar/Calendar.xml')
items = ET.fromstring(xml).findall('appointment')
want = {text(i, 'OPFCalendarEventCopyUUID'): expected(i) for i in items}
got = {}
for event in recurring_ical_events.of(cal).between(*WINDOW):
    got.setdefault(str(event['UID']), set()).add(normal(event.decoded('DTSTART')))
problems = []
for uid in want:
    if want[uid] != got.get(uid, set()):
        problems.append('%s: missing %s extra %s' % (uid, sorted(want[uid] - got.get(uid, set())),
                                                     sorted(got.get(uid, set()) - want[uid])))
if set(got) - set(want): problems.append('unknown UIDs %s' % (set(got) - set(want)))
if len(items) != 8: problems.append('expected 8 appointments, found %d' % len(items))
print('\n'.join(problems))
print('occurrences:', sum(len(v) for v in want.values()))
sys.exit(1 if problems else 0)
)PY";

// Finds the entry "Local/Calendar/Calendar.xml" in the sample archive and loads it. It then writes
// every appointment element into one VCALENDAR, each through its own writer. It returns an empty
// string if the archive does not open, the entry is absent or yields no bytes, or the XML does not
// parse, and the caller treats that empty string as failure.
std::string ConvertSampleCalendar() {
    OLMFileProxy proxy(velquist_test::SampleArchivePath());
    if (!proxy.Open()) return std::string();
    OLMZipEntryInfo info;
    std::vector<unsigned char> xml;
    // Entries are scanned in archive order, and the first one with the wanted name ends the scan
    // whichever read path fills the buffer.
    while (proxy.GetNextEntry(info)) {
        if (info.name != "Local/Calendar/Calendar.xml") continue;
        // The whole-entry read is tried first, and success leaves the loop at once.
        if (proxy.ReadEntryData(info.offset, xml)) break;
        // Read it piecewise when the whole-entry read refuses it.
        if (!proxy.OpenEntry(info.offset)) break;
        // The piecewise read takes 64 KiB chunks until Read returns zero or a negative count, so
        // an error mid-entry keeps whatever bytes came before it and lets the XML parse decide.
        unsigned char buffer[65536];
        int64_t n;
        while ((n = proxy.Read(buffer, sizeof buffer)) > 0) xml.insert(xml.end(), buffer, buffer + n);
        // The entry is closed before the loop is left, because no further entry is read after it.
        proxy.CloseCurrentEntry();
        // The scan stops here even if the piecewise read produced nothing; the empty check below
        // then turns that into an empty result.
        break;
    }
    pugi::xml_document doc;
    // A missing entry and an empty one both reach this check, and load_buffer is never given a
    // zero-length buffer.
    if (xml.empty() || !doc.load_buffer(xml.data(), xml.size())) return std::string();

    std::ostringstream out;
    // The writer emits only the event components, as the reader test's own wrapping shows, so the
    // calendar envelope and VERSION are written here once around all of them.
    out << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    for (pugi::xml_node item = doc.child("appointments").child("appointment"); item;
         item = item.next_sibling("appointment")) {
        // A new record and converter are made for each element, so nothing one appointment sets
        // can carry into the next.
        OLMAppointment record(item);
        OLMAppointmentToICSConverter converter;
        // EXPECT rather than ASSERT records a failed conversion and still writes the remaining
        // appointments, so the comparison script can report all differences at once.
        EXPECT_EQ(0, converter.Convert(out, record));
    }
    out << "END:VCALENDAR\r\n";
    return out.str();
}

// Runs the whole round trip with the process zone set to zoneId for this call only, so the
// writer's local-time handling runs in that zone. The calendar goes to a temporary .ics file that
// both Python checks read.
void CheckSampleUnderZone(const char* zoneId) {
    velquist_test::ScopedZone zone(zoneId);
    std::string calendar = ConvertSampleCalendar();
    // An empty calendar returns before any file is written, so nothing is left behind to remove.
    ASSERT_FALSE(calendar.empty());
    std::string path = velquist_test::TempPath("sample");
    velquist_test::WriteFile(path, calendar);

    std::string output;
    // icalendar must first decode DTSTART and every other property except CATEGORIES; this check
    // prints nothing when the file is acceptable.
    EXPECT_EQ(0, velquist_test::ParsesWithICalendar(path, output)) << output;
    // Both paths travel as one argument joined by '|', which the script splits. On failure the
    // message carries the zone, the script's report of missing and extra occurrences, and the full
    // calendar text; output is cleared by RunPython before reuse.
    EXPECT_EQ(0, velquist_test::RunPython(kCompareScript, path + "|" + velquist_test::SampleArchivePath(), output))
        << zoneId << "\n"
        << output << calendar;
    // Only EXPECT checks come before this line, so the temporary file is removed on failure as
    // well.
    boost::filesystem::remove(path);
}

}  // namespace

// Zones behind UTC, where an evening time can fall on the next UTC date.
TEST(ICalSample, OccurrencesMatchTheArchiveWestOfUTC) {
    REQUIRE_SAMPLE_ARCHIVE();
    CheckSampleUnderZone("America/New_York");
    CheckSampleUnderZone("Pacific/Honolulu");
}

// Zones ahead of UTC, where a morning local time falls on the previous UTC date, which tests the
// all-day dates and the recurrence days from the other side.
TEST(ICalSample, OccurrencesMatchTheArchiveEastOfUTC) {
    REQUIRE_SAMPLE_ARCHIVE();
    CheckSampleUnderZone("Asia/Tokyo");
    CheckSampleUnderZone("Europe/Berlin");
}
