#include "core/WindowsTimeZoneTable.h"

void InitWindowsTimeZoneTable(std::vector<WindowsTimeZoneEntry>&) {}
const std::vector<WindowsTimeZoneEntry>& WindowsTimeZoneTable() {
  static const std::vector<WindowsTimeZoneEntry> table;
  return table;
}
bool LookupWindowsTimeZone(std::string, WindowsTimeZoneEntry&) { return false; }
