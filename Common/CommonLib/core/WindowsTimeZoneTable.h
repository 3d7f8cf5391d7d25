#pragma once
// Outlook names an appointment's zone by a Windows display text such as
// "(GMT-05:00) Eastern Time (US & Canada)"; this table maps those texts to the
// Windows identifier, and that to the zone of the place it names: by ICU's
// Windows mapping (TimeZone::getIDForWindowsID), which knows only the ids
// Windows has now and the place each stands for now, and for the few rows
// it cannot place, by the zone they stood for.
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
// The text is tried as given and then with "UTC" read as "GMT" in the text
// and in the rows, so both the older and the newer wording of a zone find
// it. A text in the newer ("(UTC") wording is first looked for among the
// rows of current ids, where a name Windows once marked " - New" (beside
// its retired namesake) is also found without the mark, as Windows names
// it now: "(UTC-06:00) Guadalajara, Mexico City, Monterrey" is Central
// Standard Time (Mexico), not the retired Mexico Standard Time. Leaves
// `out` alone and answers false when nothing matches.
bool LookupWindowsTimeZone(std::string text, WindowsTimeZoneEntry& out);

// The zone (an id of the zone database, such as "America/Mexico_City") of
// the place a row names: its Windows id's by ICU's mapping, or the zone
// the row stood for where the id is retired or now stands for another
// place. Blanks around the id are no part of it. Empty for none.
std::string ZoneIdOfWindowsZone(const WindowsTimeZoneEntry& entry);

// The zone a Windows id ("Eastern Standard Time") stands for: ICU's
// mapping, else the zone a retired id stood for. Empty for none.
std::string ZoneIdOfWindowsId(const std::string& windowsId);
