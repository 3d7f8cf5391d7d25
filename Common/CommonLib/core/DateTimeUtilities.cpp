#include "core/DateTimeUtilities.h"

std::string FormatRFC822Date(const time_t&, const icu::TimeZone*) { return {}; }
std::wstring FormatDisplayDate(const time_t&, const icu::TimeZone*, bool) { return {}; }
bool FormatICalDateTime(const time_t&, char*, std::int32_t, const icu::TimeZone*, bool) { return false; }
bool FormatICalDateTimeFromMinutes(const std::uint32_t&, char*, std::int32_t, const icu::TimeZone*, bool) { return false; }
time_t ParseICalDateTime(const std::string&, const std::string&) { return 0; }
bool FormatMBOXFromLineDate(const time_t&, char*, std::int32_t, const icu::TimeZone*) { return false; }
bool FormatVCardDate(const time_t&, char*, std::int32_t) { return false; }
time_t ParseDateWithPattern(const std::string&, const std::string&) { return 0; }
bool TryParseISODateTime(const char*, time_t&) { return false; }
time_t ParseISODateTime(const char*) { return 0; }
time_t MinutesSince1601ToUnixTime(std::uint32_t m) { return static_cast<time_t>(m) * 60 - kSecondsFrom1601To1970; }
std::uint32_t UnixTimeToMinutesSince1601(time_t s) { return static_cast<std::uint32_t>((s + kSecondsFrom1601To1970) / 60); }
time_t UTCToZoneLocalTime(time_t s, const icu::TimeZone*, bool) { return s; }
