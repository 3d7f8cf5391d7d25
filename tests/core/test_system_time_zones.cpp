// Zones by the machine's zone database (core/SystemTimeZones.h): ICU zones
// whose offsets are the database's at every instant, under the id asked
// for, whatever ICU's own zone data says.
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>
#include <gtest/gtest.h>
#include <unicode/basictz.h>
#include <unicode/tzrule.h>

#include "core/DateTimeUtilities.h"
#include "core/SystemTimeZones.h"

namespace {

std::int64_t At(int year, int month, int day, int hour) {
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    return static_cast<std::int64_t>(timegm(&fields));
}

// The zone's offset east of UTC at when, in seconds.
int OffsetAt(const icu::TimeZone& zone, std::int64_t when) {
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone.getOffset(static_cast<UDate>(when) * 1000.0, false, raw, dst, status);
    EXPECT_TRUE(U_SUCCESS(status));
    return (raw + dst) / 1000;
}

int DatabaseOffsetAt(const cctz::time_zone& zone, std::int64_t when) {
    return zone.lookup(cctz::time_point<cctz::seconds>(cctz::seconds(when))).offset;
}

// Every zone and link the database's compact source names.
std::vector<std::string> DatabaseZoneNames() {
    std::ifstream source("/usr/share/zoneinfo/tzdata.zi");
    std::vector<std::string> names;
    for (std::string line; std::getline(source, line);) {
        std::istringstream fields(line);
        std::string kind, first, second;
        fields >> kind >> first >> second;
        if (kind == "Z") names.push_back(first);
        if (kind == "L") names.push_back(second);
    }
    return names;
}

class SystemTimeZones : public ::testing::Test {
protected:
    void TearDown() override { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC")); }
};

}  // namespace

// Zones whose rules changed after ICU's zone data (2022e), and one made
// since: the database's offsets, where ICU's own put Mexico City, Cairo,
// Almaty, Nuuk and Asuncion an hour off and knew no Ciudad Juarez. The
// years after the last listed change follow the zone's annual rules.
TEST_F(SystemTimeZones, ZonesWhoseRulesChangedHaveTheDatabasesOffsets) {
    ASSERT_TRUE(HasSystemZoneDatabase());
    const struct {
        const char* id;
        std::int64_t when;
        int offset;
    } cases[] = {
        {"America/Mexico_City", At(2023, 6, 1, 15), -6 * 3600},
        {"Africa/Cairo", At(2023, 7, 1, 7), 3 * 3600},
        {"Africa/Cairo", At(2023, 12, 1, 7), 2 * 3600},
        {"Asia/Almaty", At(2024, 7, 1, 6), 5 * 3600},
        {"America/Nuuk", At(2024, 7, 1, 12), -1 * 3600},
        {"America/Nuuk", At(2024, 12, 1, 12), -2 * 3600},
        {"America/Asuncion", At(2025, 7, 1, 15), -3 * 3600},
        {"America/Ciudad_Juarez", At(2023, 7, 1, 15), -6 * 3600},
        {"America/Ciudad_Juarez", At(2023, 12, 1, 15), -7 * 3600},
        {"America/New_York", At(1945, 7, 1, 14), -4 * 3600},
        {"US/Eastern", At(2021, 7, 1, 14), -4 * 3600},
        {"America/New_York", At(2350, 7, 1, 14), -4 * 3600},
        {"America/New_York", At(2350, 12, 1, 14), -5 * 3600},
        {"America/Nuuk", At(2350, 7, 1, 14), -1 * 3600},
        {"Australia/Sydney", At(2350, 1, 1, 0), 11 * 3600},
        {"Europe/Moscow", At(2013, 7, 15, 8), 4 * 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::unique_ptr<icu::TimeZone> zone = CreateSystemTimeZone(c.id);
        ASSERT_TRUE(zone);
        icu::UnicodeString id;
        std::string utf8;
        EXPECT_EQ(c.id, zone->getID(id).toUTF8String(utf8));
        EXPECT_EQ(c.offset, OffsetAt(*zone, c.when));
    }
}

// Every zone and link of the database, from the earliest year a date can
// have to 2400: the offset just before and at each change, the database's
// and the zone's own, is the database's. Offsets keep between changes, so
// the two agree at every instant.
TEST_F(SystemTimeZones, EveryZoneOfTheDatabaseHasItsOffsetsAtEveryChange) {
    const std::vector<std::string> names = DatabaseZoneNames();
    ASSERT_GT(names.size(), 500u);
    const std::int64_t from = At(1601, 1, 1, 0), to = At(2400, 1, 1, 0);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        cctz::time_zone database;
        ASSERT_TRUE(cctz::load_time_zone(name, &database));
        std::unique_ptr<icu::TimeZone> zone = CreateSystemTimeZone(name);
        const icu::BasicTimeZone* rules = dynamic_cast<const icu::BasicTimeZone*>(zone.get());
        ASSERT_TRUE(rules);
        std::set<std::int64_t> changes;
        cctz::time_point<cctz::seconds> at{cctz::seconds(from)};
        cctz::time_zone::civil_transition transition;
        while (database.next_transition(at, &transition) && at.time_since_epoch().count() < to) {
            at = database.lookup(transition.to).trans;
            changes.insert(at.time_since_epoch().count());
        }
        icu::TimeZoneTransition next;
        for (UDate when = static_cast<UDate>(from) * 1000.0;
             rules->getNextTransition(when, false, next) && next.getTime() < static_cast<UDate>(to) * 1000.0;)
            changes.insert(static_cast<std::int64_t>((when = next.getTime()) / 1000.0));
        int wrong = 0;
        for (std::int64_t change : changes)
            for (std::int64_t when : {change - 1, change})
                if (OffsetAt(*zone, when) != DatabaseOffsetAt(database, when) && ++wrong <= 3)
                    ADD_FAILURE() << "at " << when << ": " << OffsetAt(*zone, when) << " for "
                                  << DatabaseOffsetAt(database, when);
    }
}

// Ireland's summer hour is the zone database's standard time, its winter a
// negative saving: Dublin is given as readers and ICU's rules know such
// zones, a winter of standard time and a summer of daylight time above it.
// Given as two standard times, its annual rules had ICU write its zone
// definition without end (a conversion that never ended, in summer). Every
// zone's annual rules are a standard and a daylight time.
TEST_F(SystemTimeZones, AnnualRulesAreAStandardAndADaylightTime) {
    const struct {
        std::int64_t when;
        int raw, save;
    } dublin[] = {
        {At(2021, 7, 1, 12), 0, 3600},
        {At(2021, 12, 1, 12), 0, 0},
        {At(2350, 7, 1, 12), 0, 3600},
        {At(2350, 12, 1, 12), 0, 0},
    };
    std::unique_ptr<icu::TimeZone> zone = CreateSystemTimeZone("Europe/Dublin");
    ASSERT_TRUE(zone);
    for (const auto& c : dublin) {
        int32_t raw = 0, save = 0;
        UErrorCode status = U_ZERO_ERROR;
        zone->getOffset(static_cast<UDate>(c.when) * 1000.0, false, raw, save, status);
        EXPECT_EQ(c.raw, raw / 1000) << c.when;
        EXPECT_EQ(c.save, save / 1000) << c.when;
    }
    for (const std::string& name : DatabaseZoneNames()) {
        SCOPED_TRACE(name);
        std::unique_ptr<icu::TimeZone> each = CreateSystemTimeZone(name);
        const icu::BasicTimeZone* rules = dynamic_cast<const icu::BasicTimeZone*>(each.get());
        ASSERT_TRUE(rules);
        UErrorCode status = U_ZERO_ERROR;
        int32_t count = rules->countTransitionRules(status);
        std::vector<const icu::TimeZoneRule*> all(static_cast<std::size_t>(count));
        const icu::InitialTimeZoneRule* initial = nullptr;
        rules->getTimeZoneRules(initial, all.data(), count, status);
        ASSERT_TRUE(U_SUCCESS(status));
        int annual = 0, daylight = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (!dynamic_cast<const icu::AnnualTimeZoneRule*>(all[static_cast<std::size_t>(i)])) continue;
            ++annual;
            if (all[static_cast<std::size_t>(i)]->getDSTSavings() != 0) ++daylight;
        }
        EXPECT_TRUE(annual == 0 || (annual == 2 && daylight == 1)) << annual << " annual, " << daylight << " daylight";
    }
}

// A value in a zone is written in UTC ("Z") only where the zone's clocks
// show UTC's at every time: the wall clock of a zone at UTC's offset only
// now, with a "Z", was another instant in every zone that had some other
// offset once (Dublin, Accra, Sao Tome, Reykjavik among them).
TEST_F(SystemTimeZones, OnlyZonesAlwaysAtUTCsOffsetAreWrittenInUTC) {
    const std::int64_t from = At(1601, 1, 1, 0);
    int inUTC = 0;
    for (const std::string& name : DatabaseZoneNames()) {
        SCOPED_TRACE(name);
        cctz::time_zone database;
        ASSERT_TRUE(cctz::load_time_zone(name, &database));
        cctz::time_zone::civil_transition change;
        const bool alwaysUTC = DatabaseOffsetAt(database, from) == 0 &&
                               !database.next_transition(cctz::time_point<cctz::seconds>(cctz::seconds(from)), &change);
        std::unique_ptr<icu::TimeZone> zone = CreateSystemTimeZone(name);
        char value[32];
        ASSERT_TRUE(FormatICalDateTime(At(2021, 7, 1, 12), value, sizeof value, zone.get(), false));
        EXPECT_EQ(alwaysUTC, std::string(value).back() == 'Z') << value;
        inUTC += alwaysUTC;
    }
    EXPECT_GT(inUTC, 5);  // UTC, Etc/UTC, GMT, Zulu...
}

// The id comes from the archive, and the database's files are read by it:
// a path out of the database, into its other trees, or to the machine's own
// zone names no zone (ICU's unknown zone, as for any id no one knows), and
// none is said as a zone taken by other rules.
TEST_F(SystemTimeZones, NamesOfNoZoneOfTheDatabaseAreUnknown) {
    TakeZoneRulesNotes();
    for (const char* id : {"../../../etc/passwd", "/etc/localtime", "/dev/zero", "localtime", "posixrules",
                           "posix/America/New_York", "right/UTC", "America/../Europe/Berlin", "zone.tab", "tzdata.zi",
                           "file:America/New_York", "", "Mars/Olympus"}) {
        SCOPED_TRACE(id);
        std::unique_ptr<icu::TimeZone> zone = CreateSystemTimeZone(id);
        EXPECT_TRUE(!zone || *zone == icu::TimeZone::getUnknown());
    }
    // ICU's custom offsets stay ICU's.
    std::unique_ptr<icu::TimeZone> custom = CreateSystemTimeZone("GMT+05:30");
    ASSERT_TRUE(custom);
    EXPECT_EQ(5 * 3600 + 1800, OffsetAt(*custom, At(2021, 7, 1, 0)));
    EXPECT_EQ(std::vector<std::string>(), TakeZoneRulesNotes());
}

// Ids in no zone database ("PST", "IST", "US/Pacific-New", and ICU's own
// "SystemV/AST4") were taken as ICU's aliases without a word, under names
// that readers going by the zone's name do not know. Each is the zone ICU
// takes it as, under that zone's name, by the database's rules (ICU's where
// only ICU knows the zone), and is said once however often it is looked
// up, until the report takes the notes; met again, it is said again.
TEST_F(SystemTimeZones, IdsInNoDatabaseAreTheZonesICUTakesThemAsAndAreSaid) {
    ASSERT_TRUE(HasSystemZoneDatabase());
    TakeZoneRulesNotes();
    const std::string notHeld = " is not in the machine's zone database (/usr/share/zoneinfo); events in it were ";
    const struct {
        const char* id;
        const char* takenAs;
        int julyOffset;  // 2021
        bool databaseRules;
        std::string note;  // its beginning; empty for none
    } cases[] = {
        {"PST", "America/Los_Angeles", -7 * 3600, true,
         "Time zone \"PST\"" + notHeld + "written in the zone ICU takes it as, \"America/Los_Angeles\""},
        {"US/Pacific-New", "America/Los_Angeles", -7 * 3600, true,
         "Time zone \"US/Pacific-New\"" + notHeld + "written in the zone ICU takes it as, \"America/Los_Angeles\""},
        {"IST", "Asia/Calcutta", 5 * 3600 + 1800, true,
         "Time zone \"IST\"" + notHeld + "written in the zone ICU takes it as, \"Asia/Calcutta\""},
        {"SystemV/AST4", "SystemV/AST4", -4 * 3600, false,
         "Time zone \"SystemV/AST4\"" + notHeld + "written by the zone rules built into ICU ("},
        {"America/New_York", "America/New_York", -4 * 3600, true, ""},
        {"US/Eastern", "US/Eastern", -4 * 3600, true, ""},
        {"GMT+05:30", "GMT+05:30", 5 * 3600 + 1800, false, ""},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        for (int time = 0; time < 2; ++time) {
            std::unique_ptr<icu::TimeZone> zone = CreateSystemTimeZone(c.id);
            ASSERT_TRUE(zone);
            icu::UnicodeString id;
            std::string utf8;
            EXPECT_EQ(c.takenAs, zone->getID(id).toUTF8String(utf8));
            EXPECT_EQ(c.julyOffset, OffsetAt(*zone, At(2021, 7, 1, 12)));
        }
        EXPECT_EQ(c.databaseRules, HasDatabaseRules(c.id));
        if (!c.note.empty()) expected.push_back(c.note);
    }
    const std::vector<std::string> notes = TakeZoneRulesNotes();
    ASSERT_EQ(expected.size(), notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(expected[i], notes[i].substr(0, expected[i].size()));
    CreateSystemTimeZone("PST");
    EXPECT_EQ(std::vector<std::string>(1, notes.front()), TakeZoneRulesNotes());
}

// The machine's zone is the zone of ICU's default zone's id, by the
// database, and follows the default as it is set.
TEST_F(SystemTimeZones, TheMachinesZoneIsTheDefaultZonesIdByTheDatabase) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("America/Mexico_City"));
    EXPECT_EQ(-6 * 3600, OffsetAt(*CreateDefaultSystemTimeZone(), At(2023, 6, 1, 15)));
    EXPECT_EQ(-6 * 3600, OffsetAt(*MachineSystemTimeZone(), At(2023, 6, 1, 15)));
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Almaty"));
    EXPECT_EQ(5 * 3600, OffsetAt(*CreateDefaultSystemTimeZone(), At(2024, 7, 1, 6)));
    EXPECT_EQ(5 * 3600, OffsetAt(*MachineSystemTimeZone(), At(2024, 7, 1, 6)));
}
