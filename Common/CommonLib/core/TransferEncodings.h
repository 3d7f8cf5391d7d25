#pragma once
// The engine's one implementation of the MIME transfer encodings: base64,
// quoted-printable and the RFC 2047 encoded words. Every writer (messages,
// vCards, the PST builder's decoder) uses these; none keeps a copy of its own.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// The standard alphabet of RFC 4648.
extern const std::string Base64Alphabet;

// The value (0-63) of one character of that alphabet; -1 for any other byte.
int Base64DigitValue(unsigned char c);

// Base64 with "=" padding and no line breaks; empty input gives "".
std::string Base64Encode(const void* data, std::size_t length);

// Characters in the base64 form of `length` bytes, padding included. Throws
// std::length_error when that count does not fit in a size_t.
std::size_t Base64EncodedLength(std::size_t length);

// Appends the base64 form of `length` bytes to `out` in lines of 76
// characters, `separator` after each full line (a last, shorter line gets
// none). The room is made once, from the exact length, before writing.
void Base64EncodeLines(const void* data, std::size_t length, const char* separator, std::string& out);

// Appends the decoded bytes to `out` and answers its new size. White space
// anywhere in the input (folded lines, spaces) is skipped; decoding ends at
// the first "=" or at any other byte outside the alphabet.
std::size_t Base64Decode(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out);

// Whether a header text must be written as encoded words: it holds bytes
// outside printable ASCII (control characters, line breaks, UTF-8).
bool HeaderTextNeedsEncoding(const std::string& text);

// The text as RFC 2047 encoded words of UTF-8, each at most 68 characters:
// one "=?utf-8?B?...?=" word when the text fits in one, otherwise
// "=?utf-8?Q?...?=" words cut between characters and separated by one space.
// Readers drop the space between two encoded words, so the text reads back
// exactly; the spaces are where a header line may be folded.
std::string EncodeHeaderWordsUTF8(const std::string& text);

// Leaves a header text of printable ASCII untouched (true); otherwise
// replaces it by its encoded words (false), so no control character or line
// break ever reaches a header raw.
bool EncodeHeaderWordUTF8(std::string& text);

// Quoted-printable for text bodies: every line break (LF, CR LF or a lone CR)
// becomes "=0D=0A", so the encoded body is one logical line whose soft breaks
// are always "=\r\n"; output lines never exceed 76 characters, and none
// begins with "From " (or ">From ", ">>From ", ...), so mbox framing never has
// to quote encoded text. Appends to `out`.
void QuotedPrintableEncode(const std::string& in, std::string& out);
void QuotedPrintableEncodeToStream(const std::string& in, std::ostream& out);
