#include <string>

#include <gtest/gtest.h>

#include "core/WindowsTimeZoneTable.h"

TEST(WindowsTimeZones, TableHas172RowsOf61InTheNewerWording) {
    const std::vector<WindowsTimeZoneEntry>& table = WindowsTimeZoneTable();
    ASSERT_EQ(172u, table.size());
    int newerWording = 0;
    for (const WindowsTimeZoneEntry& entry : table)
        if (entry.displayName.find("UTC") != std::string::npos) ++newerWording;
    EXPECT_EQ(61, newerWording);
    EXPECT_EQ("SA Western Standard Time", table.front().windowsId);
    EXPECT_EQ("(GMT+12:00) Petropavlovsk-Kamchatsky - Old", table.back().displayName);
    EXPECT_EQ(2147483730u, table.back().index);
    EXPECT_EQ("Azerbaijan Standard Time ", table[156].windowsId);
}

TEST(WindowsTimeZones, LookupFindsTheFirstRowOfEitherWording) {
    struct Case {
        const char* text;
        const char* windowsId;
        std::uint32_t index;
    };
    const Case cases[] = {
        {"(GMT-05:00) Eastern Time (US & Canada)", "Eastern Standard Time", 35},
        {"(UTC-05:00) Eastern Time (US & Canada)", "Eastern Standard Time", 35},
        {"(UTC-05:00) EASTERN time (us & canada)", "Eastern Standard Time", 35},
        {"(GMT-03:00) Buenos Aires", "Argentina Standard Time", 2147483724u},
        {"(UTC-03:00) Buenos Aires", "Argentina Standard Time", 2147483724u},
        {"(GMT) Coordinated Universal Time", "UTC", 2147483728u},
        // The rows in the newer wording are found as given.
        {"(UTC) Coordinated Universal Time", "UTC", 0},
        {"(UTC+02:00) Chisinau", "E. Europe Standard Time", 0},
        {"(utc-03:00) city of buenos aires", "Argentina Standard Time", 2147483724u},
        {"(UTC+12:45) Chatham Islands", "Chatham Islands Standard Time", 0},
        {"(GMT+05:45) Kathmandu", "Nepal Standard Time", 193},
        // A row in the newer wording is found in the older one too.
        {"(GMT+04:00) Baku", "Azerbaijan Standard Time", 0},
        {"(gmt+00:00) casablanca", "Morocco Standard Time", 2147483725u},
        // Windows' current names find the current id's row, which the table
        // marks " - New", before the retired id's row of the same older
        // name; the older name still finds the retired row.
        {"(UTC-06:00) Guadalajara, Mexico City, Monterrey", "Central Standard Time (Mexico)", 2147483715u},
        {"(UTC-07:00) Chihuahua, La Paz, Mazatlan", "Mountain Standard Time (Mexico)", 2147483716u},
        {"(GMT-06:00) Guadalajara, Mexico City, Monterrey", "Mexico Standard Time", 30},
        // With no current id's row of its name, the retired one.
        {"(UTC-03:30) Newfoundland", "Newfoundland and Labrador Standard Time", 60},
    };
    for (const Case& c : cases) {
        WindowsTimeZoneEntry out;
        ASSERT_TRUE(LookupWindowsTimeZone(c.text, out)) << c.text;
        EXPECT_EQ(c.windowsId, out.windowsId) << c.text;
        EXPECT_EQ(c.index, out.index) << c.text;
    }
}

TEST(WindowsTimeZones, EveryRowIsFoundByItsOwnDisplayName) {
    for (const WindowsTimeZoneEntry& entry : WindowsTimeZoneTable()) {
        WindowsTimeZoneEntry out;
        ASSERT_TRUE(LookupWindowsTimeZone(entry.displayName, out)) << entry.displayName;
        EXPECT_EQ(entry.displayName, out.displayName);
        if (entry.displayName != "(GMT-03:00) Buenos Aires") {
            EXPECT_EQ(entry.windowsId, out.windowsId);
        }
    }
}

TEST(WindowsTimeZones, UnknownTextsLeaveTheEntryAlone) {
    const char* texts[] = {
        "Eastern Standard Time",
        "",
        "(GMT-05:00) Eastern Time (US & Canada) ",
        "(utc-05:00) Eastern Time (US & Canada)",  // only upper-case UTC reads as GMT
        "(GMT-05:00) Eastern Time",
    };
    for (const char* text : texts) {
        WindowsTimeZoneEntry out;
        out.index = 7;
        out.windowsId = "kept";
        EXPECT_FALSE(LookupWindowsTimeZone(text, out)) << text;
        EXPECT_EQ(7u, out.index);
        EXPECT_EQ("kept", out.windowsId);
    }
}
