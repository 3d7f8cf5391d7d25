#pragma once
// Fuzz entries of the core text readers: charset conversion (table code
// pages and charset names straight from the input) and the date parsers.
#include <stdexcept>
#include <string>

#include <boost/system/system_error.hpp>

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

// Input: text, NUL, zone id. Every date reader the archive and calendar
// readers use.
inline void FuzzDates(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> fields = SplitFields(data, size, 2);
    const std::string& text = fields[0];
    const std::string& zone = fields[1];
    time_t when = 0;
    TryParseISODateTime(text.c_str(), when);
    ParseISODateTime(text.c_str());
    time_t ical = ParseICalDateTime(text, zone);
    ParseICalDateTime(text, "");
    ParseICalDateTime(text, "UTC");
    char out[64];
    FormatICalDateTime(ical, out, sizeof out, nullptr, false);
    FormatMBOXFromLineDate(when, out, sizeof out);
    FormatVCardDate(when, out, sizeof out);
    UnixTimeToMinutesSince1601(when);
}

}  // namespace velquist_test
