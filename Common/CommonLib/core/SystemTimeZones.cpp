#include "core/SystemTimeZones.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>
#include <sys/stat.h>
#include <unicode/basictz.h>
#include <unicode/dtrule.h>
#include <unicode/rbtz.h>
#include <unicode/tzrule.h>

#include "core/Limits.h"

namespace {

using Seconds = cctz::time_point<cctz::seconds>;

Seconds AtSeconds(std::int64_t seconds) { return Seconds(cctz::seconds(seconds)); }

std::int64_t SecondsOf(const Seconds& when) { return when.time_since_epoch().count(); }

std::int64_t YearStart(int year) {
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mday = 1;
    return static_cast<std::int64_t>(timegm(&fields));
}

// Transitions are listed one by one up to this year; later ones follow the
// zone's annual rules where it keeps some, which are read from the years
// after it.
constexpr int kLastListedYear = 2100;
// Years that hold every combination of weekday and leap year: a rule that
// places each of their transitions places them all.
constexpr int kRuleYears = 28;
// No zone has changed its clocks a fraction of this often.
constexpr std::size_t kMaxTransitions = 20000;

// An id as the zone database names zones ("America/Argentina/Buenos_Aires",
// "Etc/GMT+7", "EST5EDT"): the database's own files and nothing else. The id
// comes from the archive, and the library reads the file it names, so an
// absolute path, a step out of the database or into one of its other trees
// (posix/, right/: the same zones again, or with leap seconds), or a name of
// the machine's own zone (localtime, posixrules) is none.
bool IsDatabaseZoneName(const std::string& id) {
    if (id.empty() || id.size() > 255 || id.front() == '/' || id.back() == '/') return false;
    std::size_t componentStart = 0;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '-' || c == '+' || c == '/';
        if (!allowed) return false;
        if (c == '/') {
            if (i == componentStart) return false;
            componentStart = i + 1;
        }
    }
    const std::string first = id.substr(0, id.find('/'));
    return first != "posix" && first != "right" && id != "localtime" && id != "posixrules";
}

// One stretch of the zone's history: from start (Unix seconds) on, offset
// seconds east of UTC, of which save are daylight saving.
struct Period {
    std::int64_t start;
    std::int32_t offset;
    std::int32_t save;
};

// What a zone's clocks show at an instant: the offset east of UTC, in
// seconds, and whether it is daylight time.
struct Shown {
    std::int32_t offset;
    bool daylight;
};

// A zone's clocks as a source tells them: a file of the zone database, or
// the C library's local time.
class ZoneClocks {
public:
    virtual ~ZoneClocks() = default;
    virtual Shown At(std::int64_t when) const = 0;
    // The first instant after `after` and before end at which the clocks
    // may show otherwise; false where there is none.
    virtual bool NextChange(std::int64_t after, std::int64_t end, std::int64_t& change) const = 0;
};

// The clocks of a zone file, as the zone library reads it.
class FileClocks : public ZoneClocks {
public:
    explicit FileClocks(const cctz::time_zone& zone) : m_zone(zone) {}
    Shown At(std::int64_t when) const override {
        const cctz::time_zone::absolute_lookup shown = m_zone.lookup(AtSeconds(when));
        return Shown{static_cast<std::int32_t>(shown.offset), shown.is_dst};
    }
    bool NextChange(std::int64_t after, std::int64_t end, std::int64_t& change) const override {
        cctz::time_zone::civil_transition transition;
        if (!m_zone.next_transition(AtSeconds(after), &transition)) return false;
        change = SecondsOf(m_zone.lookup(transition.to).trans);
        return change > after && change < end;
    }

private:
    cctz::time_zone m_zone;
};

// The clocks of the C library's local time, for a zone only the C library
// reads (a POSIX rule in TZ). It tells no changes, so they are looked for a
// day apart: a rule's changes are months apart.
class LocalTimeClocks : public ZoneClocks {
public:
    Shown At(std::int64_t when) const override {
        const time_t instant = static_cast<time_t>(when);
        struct tm fields = {};
        if (!localtime_r(&instant, &fields)) return Shown{0, false};
        return Shown{static_cast<std::int32_t>(fields.tm_gmtoff), fields.tm_isdst > 0};
    }
    bool NextChange(std::int64_t after, std::int64_t end, std::int64_t& change) const override {
        const Shown before = At(after);
        const auto same = [&](std::int64_t when) {
            const Shown shown = At(when);
            return shown.offset == before.offset && shown.daylight == before.daylight;
        };
        for (std::int64_t low = after; low < end;) {
            std::int64_t high = std::min(low + kDay, end);
            if (same(high)) {
                low = high;
                continue;
            }
            while (high - low > 1) {
                const std::int64_t middle = low + (high - low) / 2;
                (same(middle) ? low : high) = middle;
            }
            change = high;
            return change < end;
        }
        return false;
    }

private:
    static constexpr std::int64_t kDay = 86400;
};

// The zone database tells whether a stretch is daylight time, not by how
// much: the saving is the offset's step above the standard time before it
// (or after it, for the first). A stretch marked daylight that lies at or
// below its standard time (Ireland's winter, which the database gives as a
// negative saving from its summer hour, the standard one there) is turned
// round, as readers and ICU's rules know such zones: it is the standard
// time, and the stretches of the higher offset beside it the daylight time
// above it. Readers take the offsets alone; ICU writes a zone's annual rules
// as a standard and a daylight one.
void SetSavings(std::vector<Period>& periods, const std::vector<bool>& daylight) {
    // The offset of the standard time next to stretch i, the one before it
    // first; false where none is.
    const auto standardNextTo = [&](std::size_t i, std::int32_t& standard) {
        for (std::size_t j = i; j-- > 0;)
            if (!daylight[j]) return standard = periods[j].offset, true;
        for (std::size_t j = i + 1; j < periods.size(); ++j)
            if (!daylight[j]) return standard = periods[j].offset, true;
        return false;
    };
    std::vector<bool> belowStandard(periods.size(), false);
    for (std::size_t i = 0; i < periods.size(); ++i) {
        periods[i].save = 0;
        std::int32_t standard = 0;
        if (!daylight[i] || !standardNextTo(i, standard)) continue;
        if (periods[i].offset > standard)
            periods[i].save = periods[i].offset - standard;
        else
            belowStandard[i] = true;
    }
    for (std::size_t i = 0; i < periods.size(); ++i) {
        if (daylight[i]) continue;
        for (std::size_t j : {i - 1, i + 1}) {
            if (j >= periods.size() || !belowStandard[j] || periods[j].offset >= periods[i].offset) continue;
            periods[i].save = periods[i].offset - periods[j].offset;
            break;
        }
    }
}

// The zone's stretches from the earliest year a date can have, the first
// being the one in force then, up to the end of lastYear.
std::vector<Period> PeriodsOf(const ZoneClocks& clocks, std::int64_t from, int lastYear) {
    std::vector<Period> periods;
    std::vector<bool> daylight;
    const Shown first = clocks.At(from);
    periods.push_back(Period{from, first.offset, 0});
    daylight.push_back(first.daylight);
    const std::int64_t end = YearStart(lastYear + 1);
    std::int64_t change = from;
    while (periods.size() < kMaxTransitions && clocks.NextChange(change, end, change)) {
        const Shown now = clocks.At(change);
        if (now.offset == periods.back().offset && now.daylight == daylight.back()) continue;  // a new name alone
        periods.push_back(Period{change, now.offset, 0});
        daylight.push_back(now.daylight);
    }
    SetSavings(periods, daylight);
    return periods;
}

// A rule's name, which a VTIMEZONE gives as TZNAME: "America/New_York(DST)",
// as ICU names the rules of its own zones, so the definitions keep their
// names.
icu::UnicodeString RuleNameText(const std::string& id, const Period& period) {
    return icu::UnicodeString::fromUTF8(id + (period.save != 0 ? "(DST)" : "(STD)"));
}

// The wall clock (before the change) of a change of period at start.
struct tm WallClockBefore(std::int64_t start, std::int32_t offsetBefore) {
    const time_t wall = static_cast<time_t>(start + offsetBefore);
    struct tm fields = {};
    gmtime_r(&wall, &fields);
    return fields;
}

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 1 && leap ? 29 : kDays[month];
}

// The date rules that could give a change at this wall clock, in the order
// the zone database's own rules are written: "the second Sunday", "the last
// Sunday", "the Friday on or after the 23rd", a day of the month.
std::vector<icu::DateTimeRule> CandidateRules(const struct tm& wall) {
    const int month = wall.tm_mon;
    const int day = wall.tm_mday;
    const int weekday = wall.tm_wday + 1;  // UCAL_SUNDAY is 1
    const int millis = (wall.tm_hour * 3600 + wall.tm_min * 60 + wall.tm_sec) * 1000;
    const int length = DaysInMonth(wall.tm_year + 1900, month);
    std::vector<icu::DateTimeRule> rules;
    if (day <= 28) rules.emplace_back(month, (day - 1) / 7 + 1, weekday, millis, icu::DateTimeRule::WALL_TIME);
    if (day + 7 > length) rules.emplace_back(month, -1, weekday, millis, icu::DateTimeRule::WALL_TIME);
    for (int from = day - 6; from <= day; ++from)
        if (from >= 1) rules.emplace_back(month, from, weekday, true, millis, icu::DateTimeRule::WALL_TIME);
    for (int to = day; to <= day + 6 && to <= (month == 1 ? 28 : length); ++to)
        rules.emplace_back(month, to, weekday, false, millis, icu::DateTimeRule::WALL_TIME);
    rules.emplace_back(month, day, millis, icu::DateTimeRule::WALL_TIME);
    return rules;
}

// The changes of one kind (into one offset and saving), by the year of the
// wall clock they happen at.
using ChangesByYear = std::map<int, std::int64_t>;

// The annual rule of changes into the period to, on the days rule gives.
icu::AnnualTimeZoneRule AnnualRule(const icu::DateTimeRule& rule, const Period& to) {
    return icu::AnnualTimeZoneRule(icu::UnicodeString("annual"), (to.offset - to.save) * 1000, to.save * 1000, rule, 0,
                                   icu::AnnualTimeZoneRule::MAX_YEAR);
}

// Whether rule gives every change of changes, from the period before each.
bool RulePlacesAll(const icu::DateTimeRule& rule, const Period& to, const Period& before,
                   const ChangesByYear& changes) {
    const icu::AnnualTimeZoneRule annual = AnnualRule(rule, to);
    for (const auto& change : changes) {
        UDate start = 0;
        if (!annual.getStartInYear(change.first, (before.offset - before.save) * 1000, before.save * 1000, start) ||
            start != static_cast<UDate>(change.second) * 1000.0)
            return false;
    }
    return true;
}

// The zone's annual rules: two changes a year, each in a year of its own
// kind, read from the years after kLastListedYear, where the zone database
// gives the zone's last rule alone.
struct AnnualRules {
    Period kinds[2];
    std::unique_ptr<icu::DateTimeRule> rules[2];
};

bool SameKind(const Period& a, const Period& b) { return a.offset == b.offset && a.save == b.save; }

bool ReadAnnualRules(const ZoneClocks& clocks, AnnualRules& annual) {
    const std::vector<Period> later = PeriodsOf(clocks, YearStart(kLastListedYear + 1), kLastListedYear + kRuleYears);
    // The first is the period in force at the start; each after it a change.
    if (later.size() != 1 + 2 * kRuleYears) return false;
    annual.kinds[0] = later[1];
    annual.kinds[1] = later[2];
    // A standard and a daylight time, the pair ICU writes annual rules as
    // (two standard times would have it write years without end).
    if ((annual.kinds[0].save == 0) == (annual.kinds[1].save == 0)) return false;
    ChangesByYear changes[2];
    for (std::size_t i = 1; i < later.size(); ++i) {
        const int kind = (i - 1) % 2;
        if (!SameKind(later[i], annual.kinds[kind])) return false;
        const struct tm wall = WallClockBefore(later[i].start, later[i - 1].offset);
        if (!changes[kind].emplace(wall.tm_year + 1900, later[i].start).second) return false;
    }
    for (int kind = 0; kind < 2; ++kind) {
        const Period& before = annual.kinds[1 - kind];
        const std::int64_t sample = changes[kind].begin()->second;
        for (const icu::DateTimeRule& rule : CandidateRules(WallClockBefore(sample, before.offset))) {
            if (RulePlacesAll(rule, annual.kinds[kind], before, changes[kind])) {
                annual.rules[kind].reset(rule.clone());
                break;
            }
        }
        if (!annual.rules[kind]) return false;
    }
    return true;
}

// Whether the change into periods[i] is one the annual rules give (kind:
// which of them).
bool FollowsAnnualRule(const std::vector<Period>& periods, std::size_t i, const AnnualRules& annual, int& kind) {
    for (kind = 0; kind < 2; ++kind) {
        if (!SameKind(periods[i], annual.kinds[kind]) || !SameKind(periods[i - 1], annual.kinds[1 - kind])) continue;
        const struct tm wall = WallClockBefore(periods[i].start, periods[i - 1].offset);
        ChangesByYear one{{wall.tm_year + 1900, periods[i].start}};
        return RulePlacesAll(*annual.rules[kind], periods[i], periods[i - 1], one);
    }
    return false;
}

// Whether the change into periods[i + 1], one the annual rules give, is the
// first their rules give after periods[i] begins: a year the zone kept one
// offset through (Haiti in 2016, Estonia in 2000) is no year of the rules.
bool NextChangeFollows(const std::vector<Period>& periods, std::size_t i, const AnnualRules& annual) {
    int kind = 0;
    if (!FollowsAnnualRule(periods, i + 1, annual, kind)) return false;
    const icu::AnnualTimeZoneRule rule = AnnualRule(*annual.rules[kind], periods[i + 1]);
    UDate next = 0;
    return rule.getNextStart(static_cast<UDate>(periods[i].start) * 1000.0,
                             (periods[i].offset - periods[i].save) * 1000, periods[i].save * 1000, false, next) &&
           next == static_cast<UDate>(periods[i + 1].start) * 1000.0;
}

// The zone as ICU rules: the period in force in the earliest year a date
// can have, each change after it at its instant, and, where the zone keeps
// annual rules, those rules from the first change that follows them on.
std::unique_ptr<icu::BasicTimeZone> BuildZone(const std::string& id, const ZoneClocks& clocks) {
    std::vector<Period> periods = PeriodsOf(clocks, YearStart(VelquistLimits::kEarliestDateYear), kLastListedYear);
    AnnualRules annualRules;
    const bool annual = ReadAnnualRules(clocks, annualRules);
    // The changes that follow the annual rules to the end of the list are
    // given by them.
    std::size_t listed = periods.size();
    int startYear[2] = {0, 0};
    if (annual) {
        int kind = 0;
        while (listed > 1 && FollowsAnnualRule(periods, listed - 1, annualRules, kind) &&
               (listed == periods.size() || NextChangeFollows(periods, listed - 1, annualRules)))
            --listed;
        for (std::size_t i = listed; i < periods.size() && (startYear[0] == 0 || startYear[1] == 0); ++i) {
            FollowsAnnualRule(periods, i, annualRules, kind);
            if (startYear[kind] == 0)
                startYear[kind] = WallClockBefore(periods[i].start, periods[i - 1].offset).tm_year + 1900;
        }
        for (int& year : startYear)
            if (year == 0) year = kLastListedYear + 1;
    }
    const Period& initial = periods.front();
    std::unique_ptr<icu::RuleBasedTimeZone> rules(new icu::RuleBasedTimeZone(
        icu::UnicodeString::fromUTF8(id),
        new icu::InitialTimeZoneRule(RuleNameText(id, initial), (initial.offset - initial.save) * 1000,
                                     initial.save * 1000)));
    UErrorCode status = U_ZERO_ERROR;
    // The listed changes, one rule per offset and saving, each holding the
    // instants the zone changes into it.
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<UDate>> starts;
    for (std::size_t i = 1; i < listed; ++i)
        starts[{periods[i].offset, periods[i].save}].push_back(static_cast<UDate>(periods[i].start) * 1000.0);
    for (const auto& kind : starts) {
        const Period period{0, kind.first.first, kind.first.second};
        rules->addTransitionRule(
            new icu::TimeArrayTimeZoneRule(RuleNameText(id, period), (period.offset - period.save) * 1000,
                                           period.save * 1000, kind.second.data(),
                                           static_cast<int32_t>(kind.second.size()), icu::DateTimeRule::UTC_TIME),
            status);
    }
    if (annual) {
        for (int kind = 0; kind < 2; ++kind) {
            const Period& period = annualRules.kinds[kind];
            rules->addTransitionRule(
                new icu::AnnualTimeZoneRule(RuleNameText(id, period), (period.offset - period.save) * 1000,
                                            period.save * 1000, *annualRules.rules[kind], startYear[kind],
                                            icu::AnnualTimeZoneRule::MAX_YEAR),
                status);
        }
    }
    rules->complete(status);
    if (U_FAILURE(status)) return nullptr;
    return std::unique_ptr<icu::BasicTimeZone>(rules.release());
}

// The folder of the zone database, where the C library and the zone
// library look for it: TZDIR where it is set, else the system's.
std::string DatabaseFolder() {
    const char* folder = std::getenv("TZDIR");
    return folder && *folder ? folder : "/usr/share/zoneinfo";
}

// Whether the zone database holds a file (or anything) by the name, read
// or not. Only a database name is looked up, so no archive text leads
// anywhere else.
bool DatabaseHolds(const std::string& name) {
    struct stat info;
    return IsDatabaseZoneName(name) && lstat((DatabaseFolder() + "/" + name).c_str(), &info) == 0;
}

// The zone of the id from the zone database, null where it holds none.
std::unique_ptr<icu::BasicTimeZone> DatabaseZone(const std::string& id, const std::string& name) {
    if (!IsDatabaseZoneName(name)) return nullptr;
    cctz::time_zone zone;
    if (!cctz::load_time_zone(name, &zone)) return nullptr;
    return BuildZone(id, FileClocks(zone));
}

std::string ICUZoneDataVersion() {
    UErrorCode status = U_ZERO_ERROR;
    const char* version = icu::TimeZone::getTZDataVersion(status);
    return version && U_SUCCESS(status) ? version : "";
}

// "by the zone rules built into ICU (2022e)", as the report says it.
std::string ByICUsRules() { return "by the zone rules built into ICU (" + ICUZoneDataVersion() + ")"; }

// How a zone taken by ICU's rules was written, as the report says it.
std::string WrittenByICUsRules() {
    return "events in it were written " + ByICUsRules() + ", which may be older than the archive's events";
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// "Time zone "PST" is not in the machine's zone database (/usr/share/zoneinfo); "
std::string NotInDatabase(const std::string& id) {
    return "Time zone " + Quoted(id) + " is not in the machine's zone database (" + DatabaseFolder() + "); ";
}

// A zone made from an id, where its rules came from, and what the report
// says of a zone taken by rules other than the zone database's.
struct MadeZone {
    std::shared_ptr<const icu::TimeZone> zone;
    bool databaseRules = false;
    std::string note;
};

// The zone of id, as CreateSystemTimeZone describes it, made afresh.
MadeZone MakeZone(const std::string& id) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(id);
    MadeZone made;
    if (HasSystemZoneDatabase()) {
        if (std::unique_ptr<icu::BasicTimeZone> zone = DatabaseZone(id, id)) {
            made.zone = std::move(zone);
            made.databaseRules = true;
            return made;
        }
    } else {
        made.zone.reset(icu::TimeZone::createTimeZone(text));
        return made;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString canonical;
    UBool known = false;
    icu::TimeZone::getCanonicalID(text, canonical, known, status);
    std::string canonicalId;
    if (U_SUCCESS(status) && known) canonical.toUTF8String(canonicalId);
    const bool held = DatabaseHolds(id);
    if (!canonicalId.empty() && canonicalId != id) {
        if (held) {
            // A name whose own file cannot be read, whose zone's can.
            if (std::unique_ptr<icu::BasicTimeZone> zone = DatabaseZone(id, canonicalId)) {
                made.zone = std::move(zone);
                made.databaseRules = true;
                return made;
            }
        } else {
            // A name the database does not hold ("PST", "US/Pacific-New") is
            // the zone ICU takes it as, under that zone's name, which the
            // database and readers know.
            made = MakeZone(canonicalId);
            if (!made.zone || *made.zone == icu::TimeZone::getUnknown()) return made;
            made.note = NotInDatabase(id) + "events in it were written in the zone ICU takes it as, " +
                        Quoted(canonicalId) + (made.databaseRules ? std::string() : ", " + ByICUsRules());
            return made;
        }
    }
    made.zone.reset(icu::TimeZone::createTimeZone(text));
    // A custom offset ("GMT+05:30") has no rules to take; an id no one
    // knows is the caller's to say.
    if (!known || *made.zone == icu::TimeZone::getUnknown()) return made;
    made.note = held ? "The zone database's file of the time zone " + Quoted(id) + " (" + DatabaseFolder() + "/" + id +
                           ") cannot be read; " + WrittenByICUsRules()
                     : NotInDatabase(id) + WrittenByICUsRules();
    return made;
}

// The zones taken by other rules than the database's that were met and not
// yet taken by the report: a run meets its zones on any thread.
struct NotesMet {
    std::mutex lock;
    std::set<std::string> ids;
    std::vector<std::string> notes;
};

NotesMet& ZoneNotesMet() {
    static NotesMet met;
    return met;
}

void NoteMet(const std::string& id, const std::string& note) {
    NotesMet& met = ZoneNotesMet();
    std::lock_guard<std::mutex> hold(met.lock);
    if (met.ids.insert(id).second) met.notes.push_back(note);
}

// The zone of id, made once per thread. Building a zone reads its file and
// checks its rules: a calendar names a handful of zones in thousands of
// values. A zone is only read once built, so one may be shared. Each look-up
// of a zone taken by other rules than the database's is noted as met, so a
// run says it even where an earlier run made it.
const MadeZone& ZoneOfThread(const std::string& id) {
    thread_local std::map<std::string, MadeZone> cache;
    auto found = cache.find(id);
    if (found == cache.end()) {
        if (cache.size() >= VelquistLimits::kMaxCachedZones) cache.clear();
        found = cache.emplace(id, MakeZone(id)).first;
    }
    if (!found->second.note.empty()) NoteMet(id, found->second.note);
    return found->second;
}

// The machine's zone as the C library reads TZ: not set, the file
// /etc/localtime; empty (or ":" alone), UTC; else, past a ':' that may lead
// it, a file by its path or a zone of the database by its name, and where
// no such file can be read, a POSIX rule ("EST5EDT,M3.2.0,M11.1.0"), which
// only the C library reads (any other text it takes as UTC). TZ is the
// user's own setting, not archive text: any file it names may be read.
std::unique_ptr<icu::TimeZone> MakeLocalZone() {
    const std::string id = "localtime";
    const char* setting = std::getenv("TZ");
    std::string file = setting ? setting : "/etc/localtime";
    if (!file.empty() && file.front() == ':') file.erase(0, 1);
    std::unique_ptr<icu::BasicTimeZone> zone;
    cctz::time_zone database;
    if (file.empty()) {
        zone = BuildZone(id, FileClocks(cctz::utc_time_zone()));
    } else if (cctz::load_time_zone(file.front() == '/' ? file : DatabaseFolder() + "/" + file, &database)) {
        zone = BuildZone(id, FileClocks(database));
    } else {
        tzset();
        zone = BuildZone(id, LocalTimeClocks());
    }
    if (zone) return std::unique_ptr<icu::TimeZone>(zone.release());
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone());
}

// Made once: the C library reads TZ once too.
const icu::TimeZone& LocalZone() {
    static const std::unique_ptr<icu::TimeZone> zone = MakeLocalZone();
    return *zone;
}

// The id of the zone ICU finds on the machine, which is its default zone
// until one is set: read from TZ or /etc/localtime its own way, it is a
// path's name, or UTC for a POSIX rule.
const std::string& HostZoneId() {
    static const std::string id = [] {
        std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
        icu::UnicodeString text;
        std::string utf8;
        if (host) host->getID(text).toUTF8String(utf8);
        return utf8;
    }();
    return id;
}

}  // namespace

bool HasSystemZoneDatabase() {
    // Every zone database holds UTC's own file; "UTC" alone the library
    // knows without one.
    static const bool present = [] {
        cctz::time_zone zone;
        return cctz::load_time_zone("Etc/UTC", &zone);
    }();
    return present;
}

std::string SystemZoneDatabaseNote() {
    if (HasSystemZoneDatabase()) return std::string();
    return "This machine has no zone database (/usr/share/zoneinfo, package tzdata); events were written " +
           ByICUsRules() + ", which may be older than the archive's events";
}

std::string SystemZoneDatabaseVersion() {
    // The library does not say it; the database's compact source names it
    // on its first line ("# version 2025b").
    static const std::string version = [] {
        std::ifstream source(DatabaseFolder() + "/tzdata.zi");
        std::string line;
        if (!HasSystemZoneDatabase() || !std::getline(source, line) || line.compare(0, 10, "# version ") != 0)
            return std::string();
        const std::string found = line.substr(10);
        for (char c : found)
            if (!std::isalnum(static_cast<unsigned char>(c))) return std::string();
        return found;
    }();
    return version;
}

std::shared_ptr<const icu::TimeZone> SharedSystemTimeZone(const std::string& id) { return ZoneOfThread(id).zone; }

std::unique_ptr<icu::TimeZone> CreateSystemTimeZone(const std::string& id) {
    const std::shared_ptr<const icu::TimeZone> zone = SharedSystemTimeZone(id);
    return std::unique_ptr<icu::TimeZone>(zone ? zone->clone() : nullptr);
}

bool HasDatabaseRules(const std::string& id) { return ZoneOfThread(id).databaseRules; }

std::vector<std::string> TakeZoneRulesNotes() {
    NotesMet& met = ZoneNotesMet();
    std::lock_guard<std::mutex> hold(met.lock);
    std::vector<std::string> notes;
    notes.swap(met.notes);
    met.ids.clear();
    return notes;
}

const icu::TimeZone* MachineSystemTimeZone() {
    // ICU's default zone is cheap to copy, the zone made from the database
    // is not: it is made again only when the default zone's id changes.
    thread_local std::string machineId;
    thread_local std::unique_ptr<icu::TimeZone> machine;
    std::unique_ptr<icu::TimeZone> current(icu::TimeZone::createDefault());
    if (!current) return nullptr;
    icu::UnicodeString id;
    std::string utf8;
    current->getID(id).toUTF8String(utf8);
    if (machine && utf8 == machineId) return machine.get();
    std::unique_ptr<icu::TimeZone> zone;
    if (utf8 == HostZoneId()) {
        // ICU's default is still the zone it found on the machine, which it
        // reads otherwise than the C library: the C library's.
        zone.reset(LocalZone().clone());
    } else {
        zone = CreateSystemTimeZone(utf8);
        // A default zone of no id the database or ICU knows (one set by
        // hand) stays as it was set.
        if (!zone || *zone == icu::TimeZone::getUnknown()) zone = std::move(current);
    }
    machine = std::move(zone);
    machineId = utf8;
    return machine.get();
}

std::unique_ptr<icu::TimeZone> CreateDefaultSystemTimeZone() {
    const icu::TimeZone* machine = MachineSystemTimeZone();
    return std::unique_ptr<icu::TimeZone>(machine ? machine->clone() : nullptr);
}
