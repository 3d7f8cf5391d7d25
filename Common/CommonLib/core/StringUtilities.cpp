#include "core/StringUtilities.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <boost/filesystem/detail/utf8_codecvt_facet.hpp>
#include <boost/filesystem/path.hpp>
#include <curl/curl.h>
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/ErrorLogFile.h"

using KorvaneStringUtilities::GetUTF16LEEncodingInfo;
using KorvaneStringUtilities::GetUTF32LEEncodingInfo;
using KorvaneStringUtilities::GetUTF8EncodingInfo;

namespace {

bool SameCharset(const TextEncodingInfoPtr& a, const TextEncodingInfoPtr& b) { return a->codePage == b->codePage; }

bool ConverterSucceeded(UErrorCode status) { return status == U_ZERO_ERROR || status == U_AMBIGUOUS_ALIAS_WARNING; }

// Closes the converter on every way out of a conversion.
class ConverterHandle {
public:
    ConverterHandle(const TextEncodingInfoPtr& charset, const char* caller) {
        if (!charset) throw std::runtime_error(std::string(caller) + " : no charset given.");
        UErrorCode status = U_ZERO_ERROR;
        m_converter = ucnv_open(charset->name.c_str(), &status);
        if (m_converter == nullptr || !ConverterSucceeded(status)) {
            if (m_converter != nullptr) ucnv_close(m_converter);
            throw std::runtime_error(std::string(caller) + " : ucnv_open failed with " + charset->name +
                                     ", invalid target converter.");
        }
    }
    ~ConverterHandle() { ucnv_close(m_converter); }
    ConverterHandle(const ConverterHandle&) = delete;
    ConverterHandle& operator=(const ConverterHandle&) = delete;
    UConverter* get() const { return m_converter; }

private:
    UConverter* m_converter;
};

// The next capacity after an overflow; false when it cannot grow any more.
template <typename Unit>
bool GrowCapacity(std::size_t& capacity) {
    const std::size_t most = std::numeric_limits<std::size_t>::max() / sizeof(Unit) / 2;
    if (capacity >= most) return false;
    capacity = capacity * 2 + 16;
    return true;
}

}  // namespace

namespace {

// ICU converts at most 2 GB of source and 1 G units of target per call; texts
// are fed in windows well below that, and the units come out in pieces of
// this many, so no size of text meets those bounds or needs a whole second
// buffer.
constexpr std::size_t kSourceWindowBytes = 64 * 1024 * 1024;
constexpr std::size_t kPieceUnits = 64 * 1024;

}  // namespace

bool MultiBytesToUTF16LEPieces(const char* data, std::size_t length, const TextEncodingInfoPtr& from,
                               const std::function<void(const char16_t*, std::size_t)>& sink) {
    if (length == 0 || data == nullptr) return true;
    std::u16string piece;
    if (from && SameCharset(from, GetUTF16LEEncodingInfo())) {
        // The bytes are the units already; they are copied out only because
        // the text need not lie on a 2-byte boundary.
        for (std::size_t at = 0; at + 1 < length; at += piece.size() * 2) {
            piece.resize(std::min(kPieceUnits, (length - at) / 2));
            std::memcpy(&piece[0], data + at, piece.size() * 2);
            sink(piece.data(), piece.size());
        }
        return true;
    }
    ConverterHandle converter(from, "MultiBytesToUTF16LEBytes");
    // Sized for what the text can make (a unit per byte, a few more for a
    // converter's own state; a fuller piece goes on as an overflow): a
    // whole piece, cleared, for every short name cost more than converting it.
    piece.resize(std::min(kPieceUnits, length + 16));
    UChar* const begin = reinterpret_cast<UChar*>(&piece[0]);
    const char* source = data;
    const char* const sourceEnd = data + length;
    for (;;) {
        const char* const window =
            static_cast<std::size_t>(sourceEnd - source) > kSourceWindowBytes ? source + kSourceWindowBytes : sourceEnd;
        const bool last = window == sourceEnd;
        UChar* target = begin;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(converter.get(), &target, begin + piece.size(), &source, window, nullptr, last, &status);
        if (target != begin) sink(piece.data(), static_cast<std::size_t>(target - begin));
        // A full piece is handed on and the conversion goes on where it
        // stopped; a window converted whole is followed by the next.
        if (status == U_BUFFER_OVERFLOW_ERROR) continue;
        if (!ConverterSucceeded(status)) {
            ReportErrorText("MultiBytesToUTF16LEBytes : ucnv_toUnicode failed; in_encoding = %s", from->name.c_str());
            return false;
        }
        if (last) return true;
    }
}

namespace {

// What one hand-out holds, and the UTF-16 units ICU carries between the two
// converters.
constexpr std::size_t kUTF8PieceBytes = 256 * 1024;
constexpr std::size_t kPivotUnits = 16 * 1024;

}  // namespace

PieceConversion MultiBytesToUTF8Pieces(const char* data, std::size_t length, const TextEncodingInfoPtr& from,
                                       const std::function<bool(const char*, std::size_t)>& sink) {
    if (length == 0 || data == nullptr) return PieceConversion::kWhole;
    ConverterHandle source(from, "MultiBytesToUTF8Pieces");
    ConverterHandle target(GetUTF8EncodingInfo(), "MultiBytesToUTF8Pieces");
    // Sized down for a short text (three bytes a source byte covers nearly
    // every charset; a fuller piece goes on as an overflow): most documents
    // are small, and clearing whole buffers for each cost more than the
    // conversion.
    std::vector<char> piece(std::min(kUTF8PieceBytes, std::min(length, kUTF8PieceBytes) * 3 + 64));
    std::vector<UChar> pivot(std::min(kPivotUnits, length + 16));
    UChar* pivotSource = pivot.data();
    UChar* pivotTarget = pivot.data();
    const char* at = data;
    const char* const end = data + length;
    bool reset = true;
    for (;;) {
        const char* const pieceEnd =
            static_cast<std::size_t>(end - at) > kUTF8PieceSourceBytes ? at + kUTF8PieceSourceBytes : end;
        const bool last = pieceEnd == end;
        // A full piece is handed out and the same source goes on where it
        // stopped; the converters keep their state from piece to piece.
        for (bool full = true; full;) {
            char* out = piece.data();
            UErrorCode status = U_ZERO_ERROR;
            ucnv_convertEx(target.get(), source.get(), &out, piece.data() + piece.size(), &at, pieceEnd, pivot.data(),
                           &pivotSource, &pivotTarget, pivot.data() + pivot.size(), reset, last, &status);
            reset = false;
            full = status == U_BUFFER_OVERFLOW_ERROR;
            if (!full && U_FAILURE(status)) {
                ReportErrorText("MultiBytesToUTF8Pieces : ucnv_convertEx failed; in_encoding = %s", from->name.c_str());
                return PieceConversion::kFailed;
            }
            if (!sink(piece.data(), static_cast<std::size_t>(out - piece.data()))) return PieceConversion::kStopped;
        }
        if (last) return PieceConversion::kWhole;
    }
}

// Room for the whole result at once: one unit per input byte, as no charset
// of the table makes more in practice, and one per 4 bytes of UTF-32 (wide
// text), which only text beyond the BMP exceeds; the string grows past it if
// need be.
std::u16string MultiBytesToUTF16LEBytes(const char* data, std::size_t length, const TextEncodingInfoPtr& from) {
    if (length == 0 || data == nullptr) return std::u16string();
    if (from && SameCharset(from, GetUTF16LEEncodingInfo())) {
        std::u16string units(length / 2, u'\0');
        std::memcpy(&units[0], data, units.size() * 2);
        return units;
    }
    std::u16string units;
    units.reserve(from && SameCharset(from, GetUTF32LEEncodingInfo()) ? length / 4 + 1 : length);
    if (!MultiBytesToUTF16LEPieces(data, length, from,
                                   [&units](const char16_t* piece, std::size_t count) { units.append(piece, count); }))
        return std::u16string();
    return units;
}

// Four bytes per UTF-16 unit covers the Unicode charsets; stateful charsets
// (UTF-7, ISO-2022) can need more for escape sequences, so the buffer also
// honours ICU's own worst case and grows on overflow rather than fail.
std::vector<char> UTF16LEBytesToMultiBytes(const char* data, std::size_t length, const TextEncodingInfoPtr& to) {
    if (length == 0 || data == nullptr) return std::vector<char>();
    if (to && SameCharset(to, GetUTF16LEEncodingInfo())) return std::vector<char>(data, data + length);
    ConverterHandle converter(to, "UTF16LEBytesToMultiBytes");
    const std::size_t unitCount = length / 2;
    if (unitCount == 0) return std::vector<char>();
    std::u16string units(unitCount, u'\0');
    std::memcpy(&units[0], data, unitCount * 2);
    std::size_t capacity = unitCount * 4;
    const std::size_t maxCharSize = static_cast<std::size_t>(ucnv_getMaxCharSize(converter.get()));
    if (unitCount < std::numeric_limits<std::size_t>::max() / 2 / maxCharSize)
        capacity = std::max(capacity, (unitCount + 10) * maxCharSize);
    std::vector<char> bytes(capacity);
    const UChar* source = reinterpret_cast<const UChar*>(units.data());
    const UChar* sourceEnd = source + unitCount;
    std::size_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    for (;;) {
        char* target = bytes.data() + written;
        char* targetEnd = bytes.data() + bytes.size();
        status = U_ZERO_ERROR;
        ucnv_fromUnicode(converter.get(), &target, targetEnd, &source, sourceEnd, nullptr, true, &status);
        written = target - bytes.data();
        if (status != U_BUFFER_OVERFLOW_ERROR || !GrowCapacity<char>(capacity)) break;
        bytes.resize(capacity);
    }
    if (!ConverterSucceeded(status)) {
        ReportErrorText("UTF16LEBytesToMultiBytes : ucnv_fromUnicode failed; out_encoding = %s", to->name.c_str());
        return std::vector<char>();
    }
    bytes.resize(written);
    return bytes;
}

std::wstring MultiBytesToWide(const std::vector<char>& bytes, const TextEncodingInfoPtr& from) {
    if (bytes.empty()) return std::wstring();
    if (from && SameCharset(from, GetUTF32LEEncodingInfo())) {
        std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
        if (!text.empty()) std::memcpy(&text[0], bytes.data(), text.size() * sizeof(wchar_t));
        return text;
    }
    std::u16string units = MultiBytesToUTF16LEBytes(bytes.data(), bytes.size(), from);
    return UTF16LEBytesToWide(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

std::vector<char> WideToMultiBytes(const std::wstring& text, const TextEncodingInfoPtr& to) {
    if (to && SameCharset(to, GetUTF32LEEncodingInfo())) {
        const char* bytes = reinterpret_cast<const char*>(text.data());
        return std::vector<char>(bytes, bytes + text.size() * sizeof(wchar_t));
    }
    std::vector<char> utf16 = WideToUTF16LEBytes(text);
    return UTF16LEBytesToMultiBytes(utf16.data(), utf16.size(), to);
}

std::vector<char> WideToUTF16LEBytes(const std::wstring& text) {
    if (text.empty()) return std::vector<char>();
    std::u16string units = MultiBytesToUTF16LEBytes(reinterpret_cast<const char*>(text.data()),
                                                    text.size() * sizeof(wchar_t), GetUTF32LEEncodingInfo());
    const char* bytes = reinterpret_cast<const char*>(units.data());
    return std::vector<char>(bytes, bytes + units.size() * 2);
}

std::wstring UTF16LEBytesToWide(const char* data, std::size_t length) {
    std::vector<char> bytes = UTF16LEBytesToMultiBytes(data, length, GetUTF32LEEncodingInfo());
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(&text[0], bytes.data(), text.size() * sizeof(wchar_t));
    return text;
}

std::string UTF16LEBytesToUTF8(const char* data, std::size_t length) {
    std::vector<char> bytes = UTF16LEBytesToMultiBytes(data, length, GetUTF8EncodingInfo());
    return std::string(bytes.begin(), bytes.end());
}

namespace {

// A wide character as the converters read it: a value that is no Unicode
// scalar value (a surrogate, anything past U+10FFFF) is U+FFFD.
std::uint32_t ScalarValueOf(wchar_t c) {
    const std::uint32_t value = static_cast<std::uint32_t>(c);
    return value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ? 0xFFFD : value;
}

std::size_t UTF8LengthOf(std::uint32_t value) { return value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4; }

char* PutUTF8(char* out, std::uint32_t value) {
    if (value < 0x80) {
        *out++ = static_cast<char>(value);
        return out;
    }
    const std::size_t length = UTF8LengthOf(value);
    static const unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (std::size_t i = length - 1; i > 0; --i, value >>= 6) out[i] = static_cast<char>(0x80 | (value & 0x3F));
    out[0] = static_cast<char>(kLead[length] | value);
    return out + length;
}

}  // namespace

std::size_t UTF8Length(wchar_t c) { return UTF8LengthOf(ScalarValueOf(c)); }

std::size_t UTF8Length(const std::wstring& text) {
    std::size_t length = 0;
    for (wchar_t c : text) length += UTF8Length(c);
    return length;
}

void AppendUTF8(std::string& out, std::uint32_t value) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(PutUTF8(bytes, value) - bytes));
}

// Encoded directly, not through the UTF-16 pivot: UTF-8 is only another
// form of the same code points, and every report line and every name goes
// through here; the brief report of a run through a hundred thousand folders
// holds tens of millions of characters, which the converters' copies took
// seconds over. What the converters would replace is replaced alike.
std::string WideToUTF8(const std::wstring& text) {
    std::string bytes(UTF8Length(text), '\0');
    char* out = &bytes[0];
    for (wchar_t c : text) out = PutUTF8(out, ScalarValueOf(c));
    return bytes;
}

// Straight from the string's bytes: a copy of them first would double the
// work for every archive value on its way to a name or summary.
std::wstring UTF8ToWide(const std::string& text) {
    if (text.empty()) return std::wstring();
    std::u16string units = MultiBytesToUTF16LEBytes(text.data(), text.size(), GetUTF8EncodingInfo());
    return UTF16LEBytesToWide(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

namespace {

// Well-formed UTF-8 by Unicode's rules (no overlong forms, no surrogates,
// nothing past U+10FFFF), which the converter below holds too.
bool IsWellFormedUTF8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (int32_t at = 0; at < length;) {
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) return false;
    }
    return length == static_cast<int32_t>(text.size());
}

}  // namespace

// Through the same converter as UTF8ToWide, so that every reader of the
// text sees the same replacements; text that is already well formed, nearly
// all that archives hold, is only scanned.
bool ReplaceMalformedUTF8(std::string& text) {
    if (IsWellFormedUTF8(text)) return false;
    const std::u16string units = MultiBytesToUTF16LEBytes(text.data(), text.size(), GetUTF8EncodingInfo());
    std::string wellFormed = UTF16LEBytesToUTF8(reinterpret_cast<const char*>(units.data()), units.size() * 2);
    // A converter that failed outright has said so and given nothing: no
    // reason to drop the text.
    if (wellFormed == text || wellFormed.empty()) return false;
    text.swap(wellFormed);
    return true;
}

namespace {

// Boost.Filesystem's own UTF-8 facet, not the environment's locale: names
// decode the same whatever LANG says, and malformed bytes throw.
const boost::filesystem::path::codecvt_type& PathCodecvtUTF8() {
    // Never destroyed: paths may still be converted while statics are torn down.
    static const boost::filesystem::path::codecvt_type* facet = new boost::filesystem::detail::utf8_codecvt_facet(1);
    return *facet;
}

}  // namespace

std::wstring StringToWString(const std::string& text) {
    if (text.empty()) return std::wstring();
    return boost::filesystem::path(text).wstring(PathCodecvtUTF8());
}

namespace {

bool IsASCII(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsASCII(const std::wstring& text) {
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return static_cast<std::uint32_t>(c) < 0x80; });
}

// The composed form of text held by ICU, or nothing when ICU cannot give it.
bool Compose(icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return false;
    if (nfc->isNormalized(text, status) && U_SUCCESS(status)) return false;
    status = U_ZERO_ERROR;
    icu::UnicodeString composed = nfc->normalize(text, status);
    if (U_FAILURE(status)) return false;
    text = composed;
    return true;
}

}  // namespace

std::string ComposedText(const std::string& utf8) {
    if (IsASCII(utf8) || !IsWellFormedUTF8(utf8)) return utf8;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    if (!Compose(text)) return utf8;
    std::string composed;
    return text.toUTF8String(composed);
}

std::wstring ComposedText(const std::wstring& text) {
    if (IsASCII(text) || text.size() > static_cast<size_t>(INT32_MAX)) return text;
    static_assert(sizeof(wchar_t) == sizeof(UChar32), "wide text is UTF-32");
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
    if (!Compose(unicode)) return text;
    std::wstring composed(static_cast<size_t>(unicode.countChar32()), L'\0');
    UErrorCode status = U_ZERO_ERROR;
    unicode.toUTF32(reinterpret_cast<UChar32*>(&composed[0]), static_cast<int32_t>(composed.size()), status);
    return U_SUCCESS(status) ? composed : text;
}

std::wstring PathComponentToWide(const std::string& component) {
    try {
        return StringToWString(component);
    } catch (const std::exception&) {
        return UTF8ToWide(component);
    }
}

namespace {

bool IsControlCharacter(std::uint32_t value) { return value < 0x20 || (value >= 0x7F && value <= 0x9F); }

// The embeddings, overrides and isolates reorder the text around them, so a
// subject could make a line read other than it is ("invoice \u202Etxt.exe").
bool IsBidiControl(std::uint32_t value) {
    return (value >= 0x202A && value <= 0x202E) || (value >= 0x2066 && value <= 0x2069);
}

// Editors and terminals break the line at the line and paragraph
// separators, so one in a subject could split a report line or begin a
// forged one.
bool IsLineSeparator(std::uint32_t value) { return value == 0x2028 || value == 0x2029; }

bool NeedsVisibleEscape(wchar_t c) {
    const std::uint32_t value = static_cast<std::uint32_t>(c);
    return IsControlCharacter(value) || IsBidiControl(value) || IsLineSeparator(value);
}

void AppendHexDigits(std::wstring& out, std::uint32_t value, int digits) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void AppendVisibleEscape(std::wstring& out, wchar_t c) {
    switch (c) {
        case L'\t': out += L"\\t"; return;
        case L'\r': out += L"\\r"; return;
        case L'\n': out += L"\\n"; return;
        default: break;
    }
    const std::uint32_t value = static_cast<std::uint32_t>(c);
    if (value < 0x80) {
        out += L"\\x";
        AppendHexDigits(out, value, 2);
    } else {
        out += L"\\u";
        AppendHexDigits(out, value, 4);
    }
}

// Text that is printable ASCII throughout (most error lines and names) needs
// no round trip through the converters.
bool IsPrintableASCII(const std::string& text) {
    for (char byte : text) {
        const unsigned char value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value >= 0x7F) return false;
    }
    return true;
}

}  // namespace

std::wstring EscapeControlCharacters(const std::wstring& text, bool keepCRLF) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (!NeedsVisibleEscape(c)) {
            out += c;
        } else if (keepCRLF && c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
            out += L"\r\n";
            ++i;
        } else {
            AppendVisibleEscape(out, c);
        }
    }
    return out;
}

std::string EscapeControlCharacters(const std::string& text, bool keepCRLF) {
    if (IsPrintableASCII(text)) return text;
    return WideToUTF8(EscapeControlCharacters(UTF8ToWide(text), keepCRLF));
}

std::string CutForReport(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t length = maxBytes;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return text.substr(0, length) + "...";
}

bool IsTextValueControl(char c) {
    const unsigned char value = static_cast<unsigned char>(c);
    return (value < 0x20 && c != '\t') || value == 0x7F;
}

bool HasUnwritableControls(const std::string& text) {
    for (char c : text)
        if (IsTextValueControl(c) && c != '\r' && c != '\n') return true;
    return false;
}

bool IsBlankText(const std::string& text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && !IsTextValueControl(c)) return false;
    return true;
}

namespace {

// The one escaping of vCard and iCalendar text values, folded after every
// foldEvery input bytes (0: never).
std::string EscapeTextValue(const std::string& value, std::size_t foldEvery) {
    std::string out;
    out.reserve(value.size() + value.size() / 8 + 8);
    std::size_t counter = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char byte = value[i];
        // A fold inside a UTF-8 sequence splits the character and readers then see
        // U+FFFD, so a due fold waits for the next character's first byte.
        const bool continuationByte = (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
        if (foldEvery != 0 && counter >= foldEvery && !continuationByte) {
            out += "\r\n ";
            counter = 0;
        }
        ++counter;
        // Every line break, the old Mac one (a lone CR) too, is one "\n": a
        // raw one would end the content line and start one of the value's.
        if (byte == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
        switch (byte) {
            case '\n':
            case '\r': out += "\\n"; break;
            case ',':
            case ';':
            case '\\':
                out += '\\';
                out += byte;
                break;
            default:
                // No text value holds the other controls, escaped or not.
                if (!IsTextValueControl(byte)) out += byte;
        }
    }
    return out;
}

}  // namespace

std::string EscapeAndFoldText(const std::string& value) { return EscapeTextValue(value, 75); }

std::string EscapeText(const std::string& value) { return EscapeTextValue(value, 0); }

// Every folder's id is escaped here, and a handle made and freed per call
// cost a dozen signal-handler system calls a folder. Since 7.82 libcurl
// escapes without a handle (it ignores the one given), so none is made.
#if LIBCURL_VERSION_NUM < 0x075200
#error "libcurl 7.82 or later is needed: URLEscape passes no handle to curl_easy_escape"
#endif

std::string URLEscape(const std::string& text) {
    if (text.empty()) return std::string();
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::string();
    std::string result;
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (escaped != nullptr) {
        result = escaped;
        curl_free(escaped);
    }
    return result;
}
