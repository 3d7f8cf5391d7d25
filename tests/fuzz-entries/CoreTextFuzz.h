#pragma once
// Fuzz entries of the core text readers: charset conversion (table code
// pages and charset names straight from the input) and the date parsers.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>

#include <boost/system/system_error.hpp>
#include <unicode/timezone.h>

#include "core/DateTimeUtilities.h"
#include "core/StringUtilities.h"
#include "core/TextEncodingInfo.h"
#include "fuzz-entries/FuzzSupport.h"

namespace velquist_test {

inline void ConvertBothWays(const std::string& text, const TextEncodingInfoPtr& encoding) {
    MultiBytesToUTF16LEBytes(text.data(), text.size(), encoding);
    UTF16LEBytesToMultiBytes(text.data(), text.size(), encoding);
    MultiBytesToWide(std::vector<char>(text.begin(), text.end()), encoding);
    WideToMultiBytes(UTF8ToWide(text), encoding);
}

// Input: charset name, NUL, text. The name picks a table code page (by its
// first byte) and is also opened as it stands, as a name from a MIME header
// or an RTF font table would be.
inline void FuzzCharsets(const std::uint8_t* data, std::size_t size) {
    using namespace KorvaneStringUtilities;
    std::vector<std::string> fields = SplitFields(data, size, 2);
    const std::string& name = fields[0];
    const std::string& text = fields[1];
    std::size_t row = name.empty() ? 0 : static_cast<unsigned char>(name[0]) % (kTextEncodingTableRows - 1);
    // Callers convert only through code pages ICU could open when the map was
    // built; the others throw by contract.
    TextEncodingInfoPtr table = GetTextEncodingInfo(TextEncodingTable[row].codePage);
    if (table && table->supported) ConvertBothWays(text, table);
    try {
        ConvertBothWays(text, TextEncodingInfoPtr(new TextEncodingInfo(0, 0, name, name, 1)));
    } catch (const std::runtime_error&) {
        // A charset ICU cannot open is refused with this exception by contract.
    }
    UTF16LEBytesToUTF8(text.data(), text.size());
    UTF16LEBytesToWide(text.data(), text.size());
    WideToUTF8(UTF8ToWide(text));
    WideToUTF16LEBytes(UTF8ToWide(text));
    EscapeAndFoldText(text);
    URLEscape(text);
    try {
        StringToWString(text);
    } catch (const boost::system::system_error&) {
        // Malformed UTF-8 in a name is refused with this exception by contract.
    }
}

// The text up to the zone offset it names after the time (after a "T" or
// the space that may stand for it), if any.
inline std::string WithoutZoneOffset(const std::string& text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return text;
    const std::size_t time = text.find_first_of("T ", start);
    if (time == std::string::npos) return text;
    return text.substr(0, text.find_first_of("+-", time));
}

// A date taken by a parser must be the date written: its fields, formatted
// again, give the text's own (no roll-over from 30 February to March). A
// text with an offset is that date at most 14 hours away.
inline void CheckISOReadsBack(const std::string& text, time_t when) {
    time_t local = 0;
    if (!TryParseISODateTime(WithoutZoneOffset(text).c_str(), local) || local - when > 14 * 3600 ||
        when - local > 14 * 3600)
        std::abort();
    struct tm parts;
    if (gmtime_r(&local, &parts) == nullptr) std::abort();
    char again[64];
    std::snprintf(again, sizeof again, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    time_t back = 0;
    if (!TryParseISODateTime(again, back) || back != local) std::abort();
    int year = 0, month = 0, day = 0;
    const char* start = text.c_str() + text.find_first_not_of(" \t\r\n");
    if (std::sscanf(start, "%4d-%2d-%2d", &year, &month, &day) != 3 || year != parts.tm_year + 1900 ||
        month != parts.tm_mon + 1 || day != parts.tm_mday)
        std::abort();
}

inline void CheckICalReadsBack(const std::string& text, time_t when) {
    if (when == 0) return;  // failure, or the epoch itself
    const bool dateOnly = text.size() == 8;
    char again[32];
    if (!FormatICalDateTime(when, again, sizeof again, icu::TimeZone::getGMT(), dateOnly)) std::abort();
    if (text.compare(0, dateOnly ? 8 : 15, again, dateOnly ? 8 : 15) != 0) std::abort();
}

// Input: text, NUL, zone id. Every date reader the archive and calendar
// readers use.
inline void FuzzDates(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> fields = SplitFields(data, size, 2);
    const std::string& text = fields[0];
    const std::string& zone = fields[1];
    time_t when = 0;
    if (TryParseISODateTime(text.c_str(), when)) CheckISOReadsBack(text, when);
    ParseISODateTime(text.c_str());
    time_t ical = ParseICalDateTime(text, zone);
    ParseICalDateTime(text, "");
    CheckICalReadsBack(text, ParseICalDateTime(text, "UTC"));
    char out[64];
    FormatICalDateTime(ical, out, sizeof out, nullptr, false);
    FormatMBOXFromLineDate(when, out, sizeof out);
    FormatVCardDate(when, out, sizeof out);
    UnixTimeToMinutesSince1601(when);
}

}  // namespace velquist_test
