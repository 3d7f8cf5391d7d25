#pragma once
// Outlook names an appointment's zone by a Windows display text such as
// "(GMT-05:00) Eastern Time (US & Canada)"; this table maps those texts to the
// Windows identifier ICU understands (TimeZone::getIDForWindowsID).
#include <cstdint>
#include <string>
#include <vector>

struct WindowsTimeZoneEntry {
    // Windows time-zone index; 0 where the zone has none. Values with the high
    // bit set are stored as such.
    std::uint32_t index = 0;
    std::string windowsId;
    std::string displayName;
};

// The 172 rows in table order, built once on first use and never changed.
const std::vector<WindowsTimeZoneEntry>& WindowsTimeZoneTable();

// Fills `table` with the rows; WindowsTimeZoneTable() calls it once.
void InitWindowsTimeZoneTable(std::vector<WindowsTimeZoneEntry>& table);

// Finds the first row whose display name equals `text` ignoring ASCII case.
// The text is tried as given and then with "UTC" replaced by "GMT", so both
// the older and the newer wording find their zone. Leaves `out` alone and
// answers false when nothing matches.
bool LookupWindowsTimeZone(std::string text, WindowsTimeZoneEntry& out);
