#pragma once
// Charset conversion and the small text helpers every layer uses.
//
// Three text forms: std::string (UTF-8, or bytes in a declared charset),
// std::wstring (UTF-32, one code point per element) and UTF-16LE bytes (what
// PST properties store). Every conversion is a chain of the two primitives
// below with UTF-16 as the pivot, but for WideToUTF8, which encodes the code
// points directly (alike, and without the pivot's copies). Malformed or
// unmappable input is replaced (U+FFFD for the Unicode charsets), never
// reported; a converter that fails outright writes one "ERROR: " line and
// yields an empty result; a charset that cannot be opened at all throws
// std::runtime_error.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "core/TextEncodingInfo.h"

typedef boost::shared_ptr<KorvaneStringUtilities::TextEncodingInfo> TextEncodingInfoPtr;

// Bytes in `from` to UTF-16 code units (UTF-16LE in memory on the target).
std::u16string MultiBytesToUTF16LEBytes(const char* data, std::size_t length, const TextEncodingInfoPtr& from);
// The same conversion handed out piece by piece, in order, as it is made,
// so that a large text can go where it belongs without a whole copy in
// between. False (after the error line) when the converter fails; the
// pieces handed out until then stand.
bool MultiBytesToUTF16LEPieces(const char* data, std::size_t length, const TextEncodingInfoPtr& from,
                               const std::function<void(const char16_t*, std::size_t)>& sink);

// How a conversion handed out in pieces ended: converted whole, stopped by
// its sink, or failed (after the error line).
enum class PieceConversion { kWhole, kStopped, kFailed };
// Source bytes converted between two hand-outs to UTF-8 at the least.
constexpr std::size_t kUTF8PieceSourceBytes = 1024 * 1024;
// Bytes in `from` to UTF-8, handed out piece by piece as they are made, with
// no UTF-16 copy of the text in between: a large document needs only the
// one UTF-8 buffer its caller builds. The source is fed kUTF8PieceSourceBytes
// at a time (a character cut by a piece's edge is carried into the next),
// and the sink is called after every piece of source, with what it made
// (perhaps nothing), and whenever the piece buffer is full; a piece may end
// within a UTF-8 sequence that the next one completes. The sink returns
// false to stop there, so a caller can stop at the first wrong piece or at
// a cancel. Malformed input is replaced as in every conversion.
PieceConversion MultiBytesToUTF8Pieces(const char* data, std::size_t length, const TextEncodingInfoPtr& from,
                                       const std::function<bool(const char*, std::size_t)>& sink);

// UTF-16LE bytes to bytes in `to`; an odd last byte is ignored (kept as is
// when `to` is UTF-16LE itself).
std::vector<char> UTF16LEBytesToMultiBytes(const char* data, std::size_t length, const TextEncodingInfoPtr& to);

std::wstring MultiBytesToWide(const std::vector<char>& bytes, const TextEncodingInfoPtr& from);
std::vector<char> WideToMultiBytes(const std::wstring& text, const TextEncodingInfoPtr& to);
std::vector<char> WideToUTF16LEBytes(const std::wstring& text);
std::wstring UTF16LEBytesToWide(const char* data, std::size_t length);
std::string UTF16LEBytesToUTF8(const char* data, std::size_t length);
std::string WideToUTF8(const std::wstring& text);
// The bytes WideToUTF8 writes for c (one that is no Unicode scalar value
// as U+FFFD).
std::size_t UTF8Length(wchar_t c);
std::size_t UTF8Length(const std::wstring& text);
// Appends the UTF-8 form of a Unicode scalar value.
void AppendUTF8(std::string& out, std::uint32_t value);
std::wstring UTF8ToWide(const std::string& text);

// Text that is to be UTF-8, made so: each sequence that is not UTF-8
// becomes U+FFFD, as UTF8ToWide reads it, and the rest stays byte for byte.
// Answers whether anything was replaced.
bool ReplaceMalformedUTF8(std::string& text);

// Text in Unicode's composed form (NFC): one spelling for what a Mac's disk
// and tools write decomposed ("u" and U+0308) and what others write
// composed ("\u00FC"), so that names from either compare equal. Text that is
// ASCII comes back as it is, at the cost of a scan; UTF-8 that is not well
// formed is left as it is, since its bytes are what names it.
std::string ComposedText(const std::string& utf8);
std::wstring ComposedText(const std::wstring& text);

// Strict UTF-8 decoding for paths and names: throws
// boost::system::system_error on malformed input instead of substituting.
std::wstring StringToWString(const std::string& text);
// A path or one of its components as a wide name for display and reports: a
// file name on disk may be any bytes, so bytes that are not UTF-8 are replaced
// rather than refused.
std::wstring PathComponentToWide(const std::string& component);

// vCard/iCalendar text value escaping: every line break (LF, CR LF or a
// lone CR) becomes "\n", ",", ";" and "\" are escaped, and the other
// control characters, which no text value holds (IsTextValueControl), are
// left out; with "\r\n " after every 75 input bytes. So no value from
// outside can end a content line, start one of its own, or make a reader
// drop the property.
std::string EscapeAndFoldText(const std::string& value);
// The same escaping without folds, for values compared as they are written
// (UIDs).
std::string EscapeText(const std::string& value);
// The control characters of RFC 5545 (and RFC 2426): C0 but TAB, and DEL.
bool IsTextValueControl(char c);
// Whether the escaping leaves anything of text out: a control character
// other than the line breaks.
bool HasUnwritableControls(const std::string& text);
// Whether text holds nothing but blanks and controls: written, such a value
// is none to readers (libical drops the property as empty), so writers
// leave it out.
bool IsBlankText(const std::string& text);

// Outside text (subjects, names, folder names) made safe to show to a
// person, in the report or on a terminal: every control character and the
// line and paragraph separators (U+2028, U+2029) become a visible escape, so
// that an archive can neither send escape sequences to a terminal nor start
// a line of its own, and so does every bidirectional embedding, override and
// isolate (U+202A-U+202E, U+2066-U+2069), so that it cannot make a line read
// backwards. TAB, CR and LF become "\t", "\r" and "\n"; the other C0
// controls and DEL "\x" and two hex digits ("\x1B", "\x07", "\x7F"); the C1
// controls (CSI among them), the separators and the bidirectional controls
// "\u" and four ("\u009B", "\u2028", "\u202E"). With keepCRLF a CR LF pair
// stays as it is: the line ends of a record that holds several lines.
// Everything else, backslashes and the rest of Unicode included, is left as
// it is, so text escaped once comes out of a second escaping unchanged.
std::wstring EscapeControlCharacters(const std::wstring& text, bool keepCRLF);
// The same for UTF-8 text (a formatted line, a path); bytes that are not
// UTF-8 become U+FFFD, since a lone byte 0x80-0x9F is a control to some
// terminals.
std::string EscapeControlCharacters(const std::string& text, bool keepCRLF);

// The first maxBytes bytes of UTF-8 text, cut back to a character's start
// and followed by "..." when the text is longer: a value from outside as a
// report line shows it (a name alone may run to megabytes; its start tells
// what it was).
std::string CutForReport(const std::string& text, std::size_t maxBytes);

// The ASCII digits, whatever the locale says digits are.
inline bool IsASCIIDigit(char c) { return c >= '0' && c <= '9'; }
// text after its leading blanks (spaces, tabs, CR, LF): values read from
// the archive's documents may stand between line breaks.
inline const char* SkipBlanks(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
    return text;
}

// Percent-escapes every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~"; an
// empty result is the only sign of failure.
std::string URLEscape(const std::string& text);
