#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>

#include "core/DateTimeUtilities.h"
#include "core/SystemTimeZones.h"

namespace {

const time_t k20140113 = 1389571200;      // 2014-01-13 00:00:00 UTC, a Monday
const time_t k20140713Noon = 1405252800;  // 2014-07-13 12:00:00 UTC

std::unique_ptr<icu::TimeZone> Zone(const char* id) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(id));
}

// The host's zone and locale as a test wants them, for the C library and for ICU
// (which reads the environment only once per process).
void UseHostZone(const char* id) {
    setenv("TZ", id, 1);
    tzset();
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(id));
}

void UseHostLocale(const char* posixName, const char* icuName) {
    setenv("LANG", posixName, 1);
    setenv("LC_ALL", posixName, 1);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(icuName), status);
    ASSERT_TRUE(U_SUCCESS(status)) << icuName;
}

struct Host {
    const char* zone;
    const char* posixLocale;
    const char* icuLocale;
};

class Dates : public ::testing::Test {
protected:
    void SetUp() override { UseHost({"UTC", "C", "en_US"}); }
    void TearDown() override { UseHost({"UTC", "C", "en_US"}); }
    void UseHost(const Host& h) {
        UseHostZone(h.zone);
        UseHostLocale(h.posixLocale, h.icuLocale);
    }
};

std::string ICal(time_t when, const icu::TimeZone* zone, bool dateOnly) {
    char out[32];
    std::memset(out, 'X', sizeof(out));
    EXPECT_TRUE(FormatICalDateTime(when, out, sizeof(out), zone, dateOnly));
    return out;
}

std::string MboxDate(time_t when, const icu::TimeZone* zone) {
    char out[64];
    EXPECT_TRUE(FormatMBOXFromLineDate(when, out, sizeof(out), zone));
    return out;
}

std::string VCardDate(time_t when) {
    char out[32];
    EXPECT_TRUE(FormatVCardDate(when, out, sizeof(out)));
    return out;
}

}  // namespace

// What other programs parse must not change with the user's language: no
// German day names, no Buddhist year 2557, no Thai or Arabic digits.
TEST_F(Dates, MachineReadableDatesIgnoreTheLocale) {
    const char* locales[][2] = {
        {"C", "en_US"},           {"de_DE.UTF-8", "de_DE"},
        {"th_TH.UTF-8", "th_TH"}, {"th_TH.UTF-8", "th_TH@calendar=buddhist;numbers=thai"},
        {"ar_EG.UTF-8", "ar_EG"}, {"ja_JP.UTF-8", "ja_JP@calendar=japanese"},
    };
    struct Expected {
        const char* zone;
        const char* rfc822;
        const char* vcard;
        time_t buildDate;  // "Jan 13 2014" read as local midnight
    };
    const Expected zones[] = {
        {"UTC", "Mon, 13 Jan 2014 00:00:00 +0000", "2014-01-13", k20140113},
        {"America/New_York", "Sun, 12 Jan 2014 19:00:00 -0500", "2014-01-12", k20140113 + 5 * 3600},
    };
    std::unique_ptr<icu::TimeZone> gmt = Zone("GMT");
    std::unique_ptr<icu::TimeZone> newYork = Zone("America/New_York");
    for (const Expected& z : zones) {
        for (const auto& locale : locales) {
            UseHost({z.zone, locale[0], locale[1]});
            SCOPED_TRACE(std::string(z.zone) + " " + locale[1]);
            EXPECT_EQ("Mon Jan 13 00:00:00 2014", MboxDate(k20140113, gmt.get()));
            EXPECT_EQ("Sun Jan 12 19:00:00 2014", MboxDate(k20140113, newYork.get()));
            EXPECT_EQ("Thu Jan 01 00:00:00 1970", MboxDate(0, gmt.get()));
            EXPECT_EQ(z.vcard, VCardDate(k20140113));
            EXPECT_EQ(z.rfc822, FormatRFC822Date(k20140113));
            EXPECT_EQ("Thu, 01 Jan 1970 00:00:00 +0000", FormatRFC822Date(0, gmt.get()));
            EXPECT_EQ("20140113T000000Z", ICal(k20140113, gmt.get(), false));
            EXPECT_EQ(z.buildDate, ParseDateWithPattern("Jan 13 2014", "MMM dd yyyy"));
            EXPECT_EQ(k20140113, ParseICalDateTime("20140113T000000Z", ""));
        }
    }
}

// The display date is for people and follows their language.
TEST_F(Dates, DisplayDateFollowsTheLocale) {
    std::unique_ptr<icu::TimeZone> gmt = Zone("GMT");
    EXPECT_EQ(L"Mon, 13 Jan 2014 12:00 AM +0000", FormatDisplayDate(k20140113, gmt.get(), true));
    EXPECT_EQ(L"Mon, 13 Jan 2014 12:00 AM", FormatDisplayDate(k20140113, gmt.get(), false));
    UseHost({"America/New_York", "de_DE.UTF-8", "de_DE"});
    const std::wstring german = FormatDisplayDate(k20140113, nullptr, true);
    EXPECT_EQ(0u, german.find(L"So.,")) << "Sunday in German, in the host's zone";
    EXPECT_NE(std::wstring::npos, german.find(L"-0500"));
}

TEST_F(Dates, ICalendarValueForms) {
    std::unique_ptr<icu::TimeZone> utc = Zone("UTC");
    std::unique_ptr<icu::TimeZone> newYork = Zone("America/New_York");
    std::unique_ptr<icu::TimeZone> london = Zone("Europe/London");
    std::unique_ptr<icu::TimeZone> fixedMinus5 = Zone("Etc/GMT+5");
    EXPECT_EQ("20140113T000000Z", ICal(k20140113, utc.get(), false));
    EXPECT_EQ("20140113", ICal(k20140113, utc.get(), true));
    EXPECT_EQ("20140112T190000", ICal(k20140113, newYork.get(), false));
    EXPECT_EQ("20140112", ICal(k20140113, newYork.get(), true));
    EXPECT_EQ("20140113T000000", ICal(k20140113, london.get(), false)) << "offset 0 but daylight time";
    EXPECT_EQ("20140112T190000", ICal(k20140113, fixedMinus5.get(), false));
    EXPECT_EQ("20140113T000000", ICal(k20140113, nullptr, false)) << "no zone given: never Z";
    UseHostZone("America/New_York");
    EXPECT_EQ("20140112T190000", ICal(k20140113, nullptr, false));

    char out[32];
    EXPECT_TRUE(
        FormatICalDateTimeFromMinutes(UnixTimeToMinutesSince1601(k20140113), out, sizeof(out), utc.get(), false));
    EXPECT_STREQ("20140113T000000Z", out);

    // The last second of 9999 in UTC is already the year 10000 in Sydney: no
    // DATE or DATE-TIME holds it.
    const time_t last = 253402300799;
    std::unique_ptr<icu::TimeZone> sydney = Zone("Australia/Sydney");
    EXPECT_EQ("99991231T235959Z", ICal(last, utc.get(), false));
    EXPECT_EQ("99991231T165959", ICal(last, Zone("America/Denver").get(), false));
    for (bool dateOnly : {false, true}) {
        std::memset(out, 'X', sizeof(out));
        EXPECT_FALSE(FormatICalDateTime(last, out, sizeof(out), sydney.get(), dateOnly));
        EXPECT_STREQ("", out);
    }
}

// A zone is written in UTC ("Z") only when its clocks show UTC's at every
// time: one at UTC's offset today that was not always has its wall clock
// written, which with a "Z" was another instant: Sao Tome at +01:00 in
// 2018, Accra at +00:30 in 1945, and Dublin's summer of the zone database
// (which gives its summer hour as standard time, its winter as a negative
// saving) in every December a calendar was converted in.
TEST_F(Dates, ZonesAtUTCsOffsetOnlyNowAreWrittenByTheirWallClocks) {
    const struct {
        const char* zone;
        time_t when;
        const char* value;
    } cases[] = {
        {"Africa/Sao_Tome", 1530446400, "20180701T130000"},  // 2018-07-01 12:00 UTC
        {"Africa/Accra", -787665600, "19450115T123000"},     // 1945-01-15 12:00 UTC
        {"Europe/Dublin", 1625140800, "20210701T130000"},    // 2021-07-01 12:00 UTC
        {"Europe/Dublin", k20140113, "20140113T000000"},
        {"Africa/Abidjan", k20140713Noon, "20140713T120000"},  // its local mean time until 1912
        {"Etc/UTC", k20140713Noon, "20140713T120000Z"},
        {"UTC", k20140713Noon, "20140713T120000Z"},
        {"GMT", -787665600, "19450115T120000Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        EXPECT_EQ(c.value, ICal(c.when, CreateSystemTimeZone(c.zone).get(), false));
    }
}

// A buffer too small gets an empty text, never a cut or unterminated one, and
// nothing is written past its end.
// Zones are told apart by their rules, not only their IDs: zones built from
// an archive's own time-zone records may share one ID.
TEST_F(Dates, ZonesOfOneIDWithOtherRulesGiveTheirOwnTimes) {
    icu::SimpleTimeZone plusOne(3600 * 1000, "Archive Zone");
    icu::SimpleTimeZone plusTwo(2 * 3600 * 1000, "Archive Zone");
    EXPECT_EQ("20140113T010000", ICal(k20140113, &plusOne, false));
    EXPECT_EQ("20140113T020000", ICal(k20140113, &plusTwo, false));
    EXPECT_EQ("Mon, 13 Jan 2014 01:00:00 +0100", FormatRFC822Date(k20140113, &plusOne));
    EXPECT_EQ("Mon, 13 Jan 2014 02:00:00 +0200", FormatRFC822Date(k20140113, &plusTwo));
}

TEST_F(Dates, FormattersNeverWritePastTheBuffer) {
    std::unique_ptr<icu::TimeZone> utc = Zone("UTC");
    char out[40];
    std::memset(out, 'X', sizeof(out));
    EXPECT_FALSE(FormatICalDateTime(k20140113, out, 16, utc.get(), false));
    EXPECT_EQ('\0', out[0]);
    EXPECT_EQ('X', out[1]);
    EXPECT_TRUE(FormatICalDateTime(k20140113, out, 17, utc.get(), false));
    EXPECT_STREQ("20140113T000000Z", out);

    std::memset(out, 'X', sizeof(out));
    EXPECT_FALSE(FormatMBOXFromLineDate(k20140113, out, 24, utc.get()));
    EXPECT_EQ('\0', out[0]);
    EXPECT_EQ('X', out[23]);
    EXPECT_TRUE(FormatMBOXFromLineDate(k20140113, out, 25, utc.get()));
    EXPECT_STREQ("Mon Jan 13 00:00:00 2014", out);

    std::memset(out, 'X', sizeof(out));
    EXPECT_FALSE(FormatVCardDate(k20140113, out, 10));
    EXPECT_EQ('\0', out[0]);
    EXPECT_FALSE(FormatVCardDate(k20140113, out, 0));
    EXPECT_FALSE(FormatVCardDate(k20140113, nullptr, 32));
    EXPECT_EQ('\0', out[0]);
    EXPECT_EQ('X', out[1]);
}

TEST_F(Dates, ParseICalDateTime) {
    UseHostZone("America/New_York");
    const time_t newYorkMidnight = k20140113 + 5 * 3600;
    struct Case {
        const char* text;
        const char* tzid;
        time_t expected;
    };
    const Case cases[] = {
        {"20140113T000000Z", "", k20140113},
        {"20140113T000000Z", "Europe/Berlin", k20140113},
        {"20140113", "", newYorkMidnight},
        {"20140113T000000", "", newYorkMidnight},
        {"20140113T000000", "Eastern Standard Time", newYorkMidnight},  // Windows name: default zone
        {"20140113T000000", "No/Such_Zone", newYorkMidnight},
        {"20140113T000000", "Europe/Berlin", k20140113 - 3600},
        {"20140113T000000", "UTC", k20140113},
        {"20140113T000000Zjunk", "", k20140113},
        {"2014011", "", 0},
        {"201401130", "", 0},
        {"20140113T00000", "", 0},
        {"20140113X000000", "", 0},
        {"abcdefgh", "", 0},
        {"", "", 0},
        // No such day or time: a failure, not the day it would roll over to.
        {"20210230", "", 0},
        {"20211345T999999Z", "", 0},
        {"20210228T246000", "UTC", 0},
        // The years the ISO reader takes, as written and in UTC: year 0000
        // would come back as 0001, and 1600 in no output at all.
        {"16010101T000000Z", "", -kSecondsFrom1601To1970},
        {"16010101", "UTC", -kSecondsFrom1601To1970},
        {"99991231T235959Z", "", 253402300799},
        {"00000101", "", 0},
        {"00000101T000000Z", "", 0},
        {"00000101", "UTC", 0},
        {"16001231T235959Z", "", 0},
        {"16001231T230000", "Pacific/Honolulu", 0},
        {"16010101T000000", "Europe/Berlin", 0},
        {"99991231T230000", "America/Los_Angeles", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, ParseICalDateTime(c.text, c.tzid)) << c.text << " " << c.tzid;
}

// A date without an offset is UTC whatever the host's zone; one with an
// offset names its instant through it.
TEST_F(Dates, ParseISODateTimeIsUTCUnlessItNamesAnOffset) {
    UseHostZone("America/New_York");
    struct Case {
        const char* text;
        time_t expected;
    };
    const time_t hour = 3600;
    const Case cases[] = {
        {"2014-01-13T00:00:00.000Z", k20140113},
        {"2014-01-13T00:00:00z", k20140113},
        {"2014-01-13T00:00:00+05:00", k20140113 - 5 * hour},
        {"2014-01-13T00:00:00.5+05:00", k20140113 - 5 * hour},
        {"2014-01-13T00:00:00-0530", k20140113 + 5 * hour + 30 * 60},
        {"2014-01-13T00:00:00+09", k20140113 - 9 * hour},
        {"2014-01-13T10+01:00", k20140113 + 9 * hour},
        {"2014-01-13T00:00:00-00:00", k20140113},
        {"2024-01-01T00:00:00+14:00", 1704067200 - 14 * hour},
        {"2024-01-01T00:00:00-12:00", 1704067200 + 12 * hour},
        // The offset moves the instant over a day, a month, a year.
        {"2014-01-01T01:00:00+02:00", 1388534400 - hour},
        {"9999-12-31T23:00:00+01:00", 253402300799 - 3599 - hour},
        {"1601-01-01T00:00:00-01:00", -kSecondsFrom1601To1970 + hour},
        {"2014-01-13T10:20:30", k20140113 + 10 * 3600 + 20 * 60 + 30},
        {"2014-01-13T10", k20140113 + 10 * 3600},
        {"1970-01-01T00:00:00Z", 0},
        {"1601-01-01T00:00:00", -kSecondsFrom1601To1970},
        {"2020-02-29T23:59:59", 1583020799},
        {"9999-12-31T23:59:59", 253402300799},
        // A space for the T, as ISO 8601 allows by agreement: the time is
        // read, not dropped; blanks around the value are no part of it.
        {"2014-01-13 10:20:30", k20140113 + 10 * 3600 + 20 * 60 + 30},
        {"2014-01-13 10:20:30+05:00", k20140113 + 5 * 3600 + 20 * 60 + 30},
        {"2014-01-13 10", k20140113 + 10 * 3600},
        {" 2014-01-13T10:20:30Z\r\n", k20140113 + 10 * 3600 + 20 * 60 + 30},
    };
    for (const Case& c : cases) {
        time_t parsed = -1;
        EXPECT_TRUE(TryParseISODateTime(c.text, parsed)) << c.text;
        EXPECT_EQ(c.expected, parsed) << c.text;
        EXPECT_EQ(c.expected, ParseISODateTime(c.text)) << c.text;
        EXPECT_EQ(ISODateForm::kInstant, ISODateFormOf(c.text)) << c.text;
    }
}

// A date alone names a day and no instant: read as an instant it would be
// midnight in UTC, the evening before west of it. Only the day reading
// takes it, as the day written (an offset after it moves nothing).
TEST_F(Dates, ADateAloneIsADayAndNoInstant) {
    UseHostZone("America/Denver");
    const char* days[] = {"2014-01-13", "2014-1-13", "2014-01-13+05:00", "\t2014-01-13 ", "2014-01-13Z"};
    for (const char* text : days) {
        time_t parsed = 12345;
        EXPECT_FALSE(TryParseISODateTime(text, parsed)) << text;
        EXPECT_EQ(12345, parsed) << text;
        EXPECT_EQ(0, ParseISODateTime(text)) << text;
        EXPECT_TRUE(TryParseISODateTime(text, parsed, ISODateReading::kDayAsWritten)) << text;
        EXPECT_EQ(k20140113, parsed) << text;
        EXPECT_EQ(ISODateForm::kDay, ISODateFormOf(text)) << text;
    }
    for (const char* text : {"2014-01-32", "2014-01-13T", "9999-12-31T23:30:00-01:00", ""})
        EXPECT_EQ(ISODateForm::kNoDate, ISODateFormOf(text)) << text;
}

// Empty, unparsable, negative, out-of-range and impossible values are no
// date: none of them may come back as some other date.
TEST_F(Dates, ParseISODateTimeRefusesWhatIsNoDate) {
    const char* broken[] = {
        "",
        "garbage",
        "2014",
        "2014-01",
        "2014-01-",
        "T10:00:00",
        "14/01/2014",
        "-0001-01-01T00:00:00",
        "0000-01-01T00:00:00",
        "1600-12-31T23:59:59",
        "1E300",
        "1.5E3",
        "2021-13-45T99:99:99",
        "2021-02-30T00:00:00",
        "2021-02-29",
        "2014-01-32",
        "2014-00-13",
        "2014-01-00",
        "2014-01-13T24:00:00",
        "2014-01-13T23:60:00",
        "2014-01-13T23:59:60",
        "2014-+1-13",
        "2014- 1-13",
        "20140-01-13",
        "2014-01-131",
        "2014-01-13T10:20:301",
        "10000-01-01T00:00:00",
        // Offsets no zone uses, or no offset after the sign.
        "2014-01-13T00:00:00+14:01",
        "2014-01-13T00:00:00-15:00",
        "2014-01-13T00:00:00+05:60",
        "2014-01-13T00:00:00+5",
        "2014-01-13T00:00:00+05:0",
        "2014-01-13T00:00:00+05:000",
        "2014-01-13T00:00:00+",
        "2014-01-13T00:00:00-ab",
        // Inside the span as written, outside it once the offset is applied.
        "1601-01-01T00:00:00+01:00",
        "9999-12-31T23:30:00-01:00",
        // Text that does not read as a date to its end: never its first part.
        "2021-03-03T0&:00:00",
        "2021-03-03T09:00:00junk",
        "2021-03-03T09:00:00Z junk",
        "2021-03-03T09:00:00.",
        "2021-03-03T09.5",
        "2021-03-03T",
        "2021-03-03T09:",
        "2021-03-03T09:00:",
        "2021-03-03X09:00:00",
        "2021-03-03  09:00:00",
        "2021-03-03 junk",
        "2021-03-03junk",
        "2021-03-03+05:00junk",
        // An hour, minute or second cut short: read as far as it goes, each
        // would be another time (00:00, 09:04, 09:45:05).
        "2021-03-03T0",
        "2021-03-03T9:00:00",
        "2021-03-03T09:4",
        "2021-03-03T09:4:00",
        "2021-03-03T09:45:5",
        "2021-03-03T09:45:5.5",
        "2021-03-03T09:45:5Z",
        "2021-03-03 9:45:50",
        "2021-03-03T009:45:50",
    };
    for (const char* text : broken) {
        time_t parsed = 12345;
        EXPECT_FALSE(TryParseISODateTime(text, parsed)) << text;
        EXPECT_EQ(12345, parsed) << text;
        EXPECT_EQ(0, ParseISODateTime(text)) << text;
    }
    EXPECT_EQ(0, ParseISODateTime(nullptr));
}

TEST_F(Dates, WindowsMinutes) {
    struct Case {
        time_t seconds;
        std::uint32_t minutes;
    };
    const Case toMinutes[] = {{0, 194074560u},
                              {59, 194074560u},
                              {60, 194074561u},
                              {-1, 194074559u},
                              {k20140113, 194074560u + 1389571200 / 60}};
    for (const Case& c : toMinutes) EXPECT_EQ(c.minutes, UnixTimeToMinutesSince1601(c.seconds)) << c.seconds;
    EXPECT_EQ(0, MinutesSince1601ToUnixTime(194074560u));
    EXPECT_EQ(-kSecondsFrom1601To1970, MinutesSince1601ToUnixTime(0));
    EXPECT_EQ(4294967295LL * 60 - kSecondsFrom1601To1970, MinutesSince1601ToUnixTime(0xFFFFFFFFu))
        << "computed in 64 bits";
    EXPECT_EQ(k20140113, MinutesSince1601ToUnixTime(UnixTimeToMinutesSince1601(k20140113)));
}

TEST_F(Dates, UTCToZoneLocalTime) {
    std::unique_ptr<icu::TimeZone> newYork = Zone("America/New_York");
    EXPECT_EQ(1405234800, UTCToZoneLocalTime(k20140713Noon, newYork.get(), false));
    EXPECT_EQ(1405238400, UTCToZoneLocalTime(k20140713Noon, newYork.get(), true));
    EXPECT_EQ(k20140713Noon, UTCToZoneLocalTime(k20140713Noon, nullptr, true));
    UseHostZone("America/New_York");
    EXPECT_EQ(1405238400, UTCToZoneLocalTime(k20140713Noon, nullptr, true));
    EXPECT_EQ(k20140113 - 5 * 3600, UTCToZoneLocalTime(k20140113, nullptr, true));
}
