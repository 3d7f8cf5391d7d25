#pragma once
// The engine's one implementation of the MIME transfer encodings: base64,
// quoted-printable and the RFC 2047 encoded word. Every writer (messages,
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

// Leaves a header text that is plain ASCII on one line untouched (true);
// otherwise replaces it by one "=?utf-8?B?...?=" word of all its bytes
// (false). Only bytes up to the first NUL are looked at. The word is never
// split, so a reader always gets the text back in one piece.
bool EncodeHeaderWordUTF8(std::string& text);

// Quoted-printable for text bodies: every line break (LF, CR LF or a lone CR)
// becomes "=0D=0A", so the encoded body is one logical line whose soft breaks
// are always "=\r\n"; output lines never exceed 76 characters, and none
// begins with "From " (or ">From ", ">>From ", ...), so mbox framing never has
// to quote encoded text. Appends to `out`.
void QuotedPrintableEncode(const std::string& in, std::string& out);
void QuotedPrintableEncodeToStream(const std::string& in, std::ostream& out);
