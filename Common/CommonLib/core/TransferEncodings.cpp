#include "core/TransferEncodings.h"

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Longest quoted-printable line before its soft-break "=" (RFC 2045 allows 76
// characters including the "=").
constexpr std::size_t kQPMaxLineBeforeBreak = 75;

// True when the input from `at` reads zero or more ">" and then "From ". An
// encoded line must never begin so: mbox framing would quote it with one
// more ">", and a reader that does not unquote would decode that ">" too.
bool StartsFromLine(const std::string& in, std::size_t at) {
    while (at < in.size() && in[at] == '>') ++at;
    return in.compare(at, 5, "From ") == 0;
}

bool IsBase64WhiteSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Shared by the string and stream forms so both follow one set of rules.
// The output is staged in a small buffer: the sink gets a few large pieces,
// not one call per character.
template <typename Sink>
void QuotedPrintableEncodeTo(const std::string& in, Sink&& sink) {
    char staged[4096];
    std::size_t used = 0;
    auto put = [&](const char* p, std::size_t count) {
        if (count > sizeof staged - used) {
            sink(staged, used);
            used = 0;
        }
        std::memcpy(staged + used, p, count);
        used += count;
    };
    std::size_t lineLength = 0;
    const std::size_t n = in.size();
    auto softBreak = [&]() {
        put("=\r\n", 3);
        lineLength = 0;
    };
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        const bool last = (i + 1 == n);
        // CR LF is one line break; a lone CR still ends a line, so it is not lost.
        if (c == '\r') {
            if (!last && in[i + 1] == '\n') continue;
            c = '\n';
        }
        bool literal = ((c == ' ' || c == '\t') && !last) || (c >= 33 && c <= 126 && c != '=');
        // Its first byte is escaped instead, which decodes to the same text.
        const bool startsLine = lineLength == 0 || lineLength >= kQPMaxLineBeforeBreak;
        if (literal && startsLine && (c == 'F' || c == '>') && StartsFromLine(in, i)) literal = false;
        if (literal) {
            if (lineLength >= kQPMaxLineBeforeBreak) softBreak();
            const char ch = static_cast<char>(c);
            put(&ch, 1);
            ++lineLength;
            continue;
        }
        char escaped[6];
        std::size_t escapedLength = 0;
        if (c == '\n') {
            const char crlf[] = "=0D=0A";
            for (int k = 0; k < 6; ++k) escaped[k] = crlf[k];
            escapedLength = 6;
        } else {
            escaped[0] = '=';
            escaped[1] = kHexDigits[c >> 4];
            escaped[2] = kHexDigits[c & 0x0F];
            escapedLength = 3;
        }
        // An escape is never cut by a soft break, so break before it when the
        // line would otherwise grow past the limit.
        if (lineLength + escapedLength > kQPMaxLineBeforeBreak) softBreak();
        put(escaped, escapedLength);
        lineLength += escapedLength;
        if (!last && lineLength >= 72) softBreak();
    }
    if (used > 0) sink(staged, used);
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes in one line of 76 base64 characters.
constexpr std::size_t kBase64LineBytes = 57;
constexpr std::size_t kBase64LineChars = 76;

// The two characters of every 12-bit value, so three bytes take two lookups.
const char* Base64Pairs() {
    static const std::array<char, 2 * 4096> table = [] {
        std::array<char, 2 * 4096> pairs{};
        for (unsigned v = 0; v < 4096; ++v) {
            pairs[2 * v] = kAlphabet[v >> 6];
            pairs[2 * v + 1] = kAlphabet[v & 63];
        }
        return pairs;
    }();
    return table.data();
}

// Writes exactly Base64EncodedLength(length) characters at `out` (the caller
// made the room) and answers the end of what it wrote.
char* EncodeBase64Into(const unsigned char* in, std::size_t length, char* out) {
    const char* pairs = Base64Pairs();
    std::size_t i = 0;
    for (; length - i >= 3; i += 3) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        std::memcpy(out, pairs + 2 * (v >> 12), 2);
        std::memcpy(out + 2, pairs + 2 * (v & 0xFFF), 2);
        out += 4;
    }
    const std::size_t rest = length - i;
    if (rest == 0) return out;
    const unsigned v = (unsigned(in[i]) << 16) | (rest == 2 ? unsigned(in[i + 1]) << 8 : 0u);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
    return out + 4;
}

}  // namespace

int Base64DigitValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

const std::string Base64Alphabet = kAlphabet;

std::size_t Base64EncodedLength(std::size_t length) {
    const std::size_t groups = length / 3 + (length % 3 != 0 ? 1 : 0);
    if (groups > std::numeric_limits<std::size_t>::max() / 4) {
        throw std::length_error("base64 form too long");
    }
    return groups * 4;
}

std::string Base64Encode(const void* data, std::size_t length) {
    std::string out(Base64EncodedLength(length), '\0');
    if (!out.empty()) EncodeBase64Into(static_cast<const unsigned char*>(data), length, &out[0]);
    return out;
}

void Base64EncodeLines(const void* data, std::size_t length, const char* separator, std::string& out) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    const std::size_t separatorLength = std::strlen(separator);
    const std::size_t fullLines = length / kBase64LineBytes;
    const std::size_t lastLineChars = Base64EncodedLength(length % kBase64LineBytes);
    const std::size_t lineChars = kBase64LineChars + separatorLength;
    const std::size_t start = out.size();
    const std::size_t room = out.max_size() - start - lastLineChars;
    if (fullLines > room / lineChars) throw std::length_error("base64 form too long");
    out.resize(start + fullLines * lineChars + lastLineChars);
    char* at = &out[0] + start;
    for (std::size_t line = 0; line < fullLines; ++line) {
        at = EncodeBase64Into(bytes, kBase64LineBytes, at);
        std::memcpy(at, separator, separatorLength);
        at += separatorLength;
        bytes += kBase64LineBytes;
    }
    EncodeBase64Into(bytes, length % kBase64LineBytes, at);
}

std::size_t Base64Decode(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
    unsigned group[4];
    int collected = 0;
    for (std::uint8_t c : in) {
        if (c == '=') break;
        if (IsBase64WhiteSpace(c)) continue;
        const int value = Base64DigitValue(c);
        if (value < 0) break;
        group[collected++] = static_cast<unsigned>(value);
        if (collected == 4) {
            const unsigned v = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
            out.push_back(static_cast<std::uint8_t>(v >> 16));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
            out.push_back(static_cast<std::uint8_t>(v));
            collected = 0;
        }
    }
    if (collected >= 2) {
        for (int k = collected; k < 4; ++k) group[k] = 0;
        const unsigned v = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (collected == 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return out.size();
}

namespace {

// RFC 2047 allows 75 characters to an encoded word; 68 leave room for a
// header's name ("Reply-To: ") before the first word, so every line of a
// folded header stays within 78. 12 of them are "=?utf-8?B?" (or "?Q?") and
// "?=": a B word holds 42 bytes of text (56 base64 characters), a Q word 56
// characters of encoded text.
const char kBWordStart[] = "=?utf-8?B?";
const char kQWordStart[] = "=?utf-8?Q?";
constexpr std::size_t kBWordTextBytes = 42;
constexpr std::size_t kQWordEncodedChars = 56;

bool IsUTF8Continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The length of the character at `at`: a lead byte with the continuation
// bytes that follow it, at most four bytes, so a byte that is no UTF-8 at all
// is still a character of its own.
std::size_t CharacterLength(const std::string& text, std::size_t at) {
    std::size_t end = at + 1;
    while (end < text.size() && end - at < 4 && IsUTF8Continuation(static_cast<unsigned char>(text[end]))) ++end;
    return end - at;
}

// Q encoding with only the characters RFC 2047 allows in a display name as
// they are, so the same words serve subjects and names.
void AppendQEncoded(const char* bytes, std::size_t length, std::string& out) {
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const bool literal = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             (c != 0 && std::strchr("!*+-/", c) != nullptr);
        if (literal) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '_';
        } else {
            out += '=';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        }
    }
}

}  // namespace

bool HeaderTextNeedsEncoding(const std::string& text) {
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) return true;
    }
    return false;
}

std::string EncodeHeaderWordsUTF8(const std::string& text) {
    if (text.size() <= kBWordTextBytes) return kBWordStart + Base64Encode(text.data(), text.size()) + "?=";
    // Several words are Q-encoded: GMime decodes adjacent B words as one
    // base64 text, and the padding that ends a word cut between characters
    // would make it lose every word after it.
    std::string out;
    std::string word;
    std::string piece;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = CharacterLength(text, at);
        piece.clear();
        AppendQEncoded(text.data() + at, length, piece);
        // Whole characters only: readers decode each word on its own.
        if (!word.empty() && word.size() + piece.size() > kQWordEncodedChars) {
            out += (out.empty() ? "" : " ") + (kQWordStart + word) + "?=";
            word.clear();
        }
        word += piece;
        at += length;
    }
    out += (out.empty() ? "" : " ") + (kQWordStart + word) + "?=";
    return out;
}

bool EncodeHeaderWordUTF8(std::string& text) {
    if (!HeaderTextNeedsEncoding(text)) return true;
    text = EncodeHeaderWordsUTF8(text);
    return false;
}

void QuotedPrintableEncode(const std::string& in, std::string& out) {
    out.reserve(out.size() + in.size() * 2);
    QuotedPrintableEncodeTo(in, [&out](const char* p, std::size_t n) { out.append(p, n); });
}

void QuotedPrintableEncodeToStream(const std::string& in, std::ostream& out) {
    QuotedPrintableEncodeTo(in,
                            [&out](const char* p, std::size_t n) { out.write(p, static_cast<std::streamsize>(n)); });
}
