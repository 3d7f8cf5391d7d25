#include "core/TransferEncodings.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Longest quoted-printable line before its soft-break "=" (RFC 2045 allows 76
// characters including the "=").
constexpr std::size_t kQPMaxLineBeforeBreak = 75;

bool IsBase64WhiteSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Shared by the string and stream forms so both follow one set of rules.
template <typename Sink>
void QuotedPrintableEncodeTo(const std::string& in, Sink&& put) {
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
    const bool literal = ((c == ' ' || c == '\t') && !last) ||
                         (c >= 33 && c <= 126 && c != '=');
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

const std::string Base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const void* data, std::size_t length) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  if (length == 0) return out;
  out.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += Base64Alphabet[(v >> 18) & 63];
    out += Base64Alphabet[(v >> 12) & 63];
    out += Base64Alphabet[(v >> 6) & 63];
    out += Base64Alphabet[v & 63];
  }
  const std::size_t rest = length - i;
  if (rest == 1) {
    const unsigned v = bytes[i] << 16;
    out += Base64Alphabet[(v >> 18) & 63];
    out += Base64Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += Base64Alphabet[(v >> 18) & 63];
    out += Base64Alphabet[(v >> 12) & 63];
    out += Base64Alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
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

bool EncodeHeaderWordUTF8(std::string& text) {
  bool needsEncoding = false;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    if (c >= 0x80 || c == '\r' || c == '\n') {
      needsEncoding = true;
      break;
    }
  }
  if (!needsEncoding) return true;
  text = "=?utf-8?B?" + Base64Encode(text.data(), text.size()) + "?=";
  return false;
}

void QuotedPrintableEncode(const std::string& in, std::string& out) {
  out.reserve(out.size() + in.size() * 2);
  QuotedPrintableEncodeTo(in, [&out](const char* p, std::size_t n) { out.append(p, n); });
}

void QuotedPrintableEncodeToStream(const std::string& in, std::ostream& out) {
  QuotedPrintableEncodeTo(in, [&out](const char* p, std::size_t n) {
    out.write(p, static_cast<std::streamsize>(n));
  });
}
