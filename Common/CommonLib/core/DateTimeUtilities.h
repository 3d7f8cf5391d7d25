#pragma once
// Every date text the engine writes or reads, and the conversions between
// Unix seconds and Windows minutes since 1601.
//
// Instants are time_t seconds since 1970 UTC. A zone argument is borrowed from
// the caller; null stands for the machine's zone (the C library's local
// time, or a default zone set by hand: core/SystemTimeZones.h). Texts that other
// programs parse (RFC 822 dates, iCalendar values, the mbox "From " date, vCard
// dates, pattern parsing) are Gregorian with English names and ASCII digits
// whatever the process locale; only the display date follows the locale.
#include <cstdint>
#include <ctime>
#include <string>

#include <unicode/timezone.h>

#include "core/WindowsTimeZoneTable.h"

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;

// "Thu, 01 Jan 1970 00:00:00 +0000".
std::string FormatRFC822Date(const time_t& when, const icu::TimeZone* zone = nullptr);

// "Thu, 01 Jan 1970 12:00 AM" in the process locale, " +0000" appended when
// withZone; empty when the text would reach 128 UTF-16 units.
std::wstring FormatDisplayDate(const time_t& when, const icu::TimeZone* zone, bool withZone);

// iCalendar DATE ("yyyyMMdd") or DATE-TIME; the "Z" form only for zones fixed at
// offset 0. Writes a NUL-terminated text into out and answers true, or writes
// "" (when there is room for it) and answers false when it does not fit or
// its year in the zone has more than four digits.
bool FormatICalDateTime(const time_t& when, char* out, std::int32_t outCapacity, const icu::TimeZone* zone,
                        bool dateOnly);
// The wall clock of when in zone as an iCalendar DATE-TIME ("yyyyMMddTHHmmss"),
// never the "Z" form, as the onsets of a VTIMEZONE are written; same NUL/fit
// rule as FormatICalDateTime.
bool FormatICalWallClock(const time_t& when, char* out, std::int32_t outCapacity, const icu::TimeZone* zone);
bool FormatICalDateTimeFromMinutes(const std::uint32_t& minutes, char* out, std::int32_t outCapacity,
                                   const icu::TimeZone* zone, bool dateOnly);

// "yyyyMMdd" or "yyyyMMddTHHmmss[Z]" read in the TZID's zone (UTC for "Z", the
// machine's zone when the TZID is empty or names no known zone:
// CreateSystemTimeZone); 0 on failure, which
// includes a date or time that does not exist (20210230) and a year outside
// the span the outputs hold (Limits.h), as written or in UTC, as for
// TryParseISODateTime.
time_t ParseICalDateTime(const std::string& text, const std::string& tzid);

// "Thu Jan 01 00:00:00 1970"; same NUL/fit rule as FormatICalDateTime.
bool FormatMBOXFromLineDate(const time_t& when, char* out, std::int32_t outCapacity,
                            const icu::TimeZone* zone = nullptr);

// "1970-01-01" in the zone (null: the default zone); same NUL/fit rule as
// FormatICalDateTime.
bool FormatVCardDate(const time_t& when, char* out, std::int32_t outCapacity, const icu::TimeZone* zone = nullptr);

// Parses with an ICU pattern (English names, default zone); 0 on failure.
time_t ParseDateWithPattern(const std::string& text, const std::string& pattern);

// "yyyy-mm-ddThh:mm:ss" (or a space for the "T") with an optional fraction
// (dropped) and zone designator after the time: "Z" or none is UTC,
// "+hh:mm", "+hhmm" or "+hh" (or "-") is taken off to give UTC. Missing
// minutes and seconds count as 0; blanks around the value are allowed. A
// date without a time ("2021-03-03") names a day, no instant: kInstant
// refuses it, kDayAsWritten reads it. A failure
// (false / 0): text that does not read as such a value to its end
// ("2021-03-03T0&:00:00", a time after two spaces), an hour, minute or
// second of other than two digits ("2021-03-03T09:4"), fewer than the three
// date fields, a sign before them, a year outside the span the outputs hold
// (Limits.h) before or after the offset, fields that do not read back as
// written (month 13, 30 February, 24:00), or a sign after the time without
// an offset real zones use (at most 14:00, minutes below 60): such a value
// is no date and never becomes another one, nor its first part.
// kDayAsWritten leaves the offset aside and reads the fields as UTC, as a
// value without one is: for values that name a day (birthdays,
// anniversaries), which an offset must not move to the day before or after.
enum class ISODateReading { kInstant, kDayAsWritten };
bool TryParseISODateTime(const char* text, time_t& out, ISODateReading reading = ISODateReading::kInstant);
time_t ParseISODateTime(const char* text);

// What such a text names: an instant (a date and a time, as kInstant reads
// it), a day (a date alone, as kDayAsWritten reads it), or neither; when,
// if given, is set to that instant or day.
enum class ISODateForm { kNoDate, kDay, kInstant };
ISODateForm ISODateFormOf(const char* text, time_t* when = nullptr);

time_t MinutesSince1601ToUnixTime(std::uint32_t minutes);
std::uint32_t UnixTimeToMinutesSince1601(time_t seconds);

// The UTC instant shifted by the zone's raw offset, plus its daylight offset
// when addDst; null zone means the default zone.
time_t UTCToZoneLocalTime(time_t seconds, const icu::TimeZone* zone, bool addDst);

// True when the wall clock zone shows at when names that instant alone: not
// a local time its clocks show twice (the hour repeated when they go back)
// nor one they skip. Such a time in a zone's wall clock is placed an hour
// off by one reader or another; null zone means the default zone.
bool WallClockNamesOneInstant(time_t when, const icu::TimeZone* zone);
