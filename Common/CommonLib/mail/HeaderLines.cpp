#include "mail/HeaderLines.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gmime/gmime.h>

#include "core/StringUtilities.h"
#include "core/TransferEncodings.h"
#include "mail/GMimeStreamKVData.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// The longest word that fits on a header's first line after its name
// ("Reply-To: "), and so on any folded line.
constexpr std::size_t kLongestFoldableWord = kFoldedHeaderLineLength - 10;

bool HasUnfoldableWord(const std::string& text) {
    std::size_t run = 0;
    for (char c : text) {
        run = (c == ' ' || c == '\t') ? 0 : run + 1;
        if (run > kLongestFoldableWord) return true;
    }
    return false;
}

std::size_t LongestLine(const std::string& text) {
    std::size_t longest = 0, length = 0;
    for (char c : text) {
        if (c == '\n') {
            length = 0;
        } else if (c != '\r') {
            longest = std::max(longest, ++length);
        }
    }
    return longest;
}

std::string QuotedString(const std::string& value) {
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Whether the percent-encoded text holds, at `at`, the escape of a UTF-8
// continuation byte (0x80 to 0xBF), before which a character may not be cut.
bool IsEscapedContinuation(const std::string& escaped, std::size_t at) {
    if (at + 2 >= escaped.size() || escaped[at] != '%' || !IsHexDigit(escaped[at + 2])) return false;
    return std::strchr("89ABab", escaped[at + 1]) != nullptr;
}

// Where the piece of the percent-encoded text that starts at `at` ends: as
// far as `room` characters reach, never inside an escape or a character.
std::size_t EscapedPieceEnd(const std::string& escaped, std::size_t at, std::size_t room) {
    std::size_t end = at, cut = at;
    while (end < escaped.size()) {
        const std::size_t token = escaped[end] == '%' ? 3 : 1;
        if (end + token - at > room) break;
        end += token;
        if (!IsEscapedContinuation(escaped, end)) cut = end;
    }
    // The room always holds a whole character (at most 12 characters escaped).
    return cut > at ? cut : end;
}

}  // namespace

bool EncodeHeaderText(std::string& text) {
    if (!HeaderTextNeedsEncoding(text) && text.find("=?") == std::string::npos && !HasUnfoldableWord(text)) {
        return true;
    }
    text = EncodeHeaderWordsUTF8(text);
    return false;
}

std::string FoldHeaderLine(const std::string& line, bool lfOnly) {
    const char* lineEnd = lfOnly ? "\n" : "\r\n";
    if (line.size() <= kFoldedHeaderLineLength) return line + lineEnd;
    InitializeGMimeForEngine();
    char* folded = g_mime_utils_unstructured_header_fold(g_mime_parser_options_get_default(),
                                                         g_mime_format_options_get_default(), line.c_str());
    // GMime ends its lines in LF whatever the format options say.
    std::string text;
    for (const char* c = folded; c && *c; ++c) {
        if (*c == '\n') {
            text += lineEnd;
        } else if (*c != '\r') {
            text += *c;
        }
    }
    g_free(folded);
    if (text.empty() || text.back() != '\n') text += lineEnd;
    if (LongestLine(text) > kMaxHeaderLineLength) return std::string();
    return text;
}

std::string FoldStructuredHeaderLine(const std::string& line, bool lfOnly) {
    const char* lineEnd = lfOnly ? "\n" : "\r\n";
    if (line.size() <= kFoldedHeaderLineLength) return line + lineEnd;
    // Where a line may break: before a space outside quoted strings, but not
    // right after the header's name, as GMime's folder keeps it too.
    std::vector<std::size_t> breaks;
    bool quoted = false;
    const std::size_t value = line.find(':') + 2;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (quoted && line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ' ' && !quoted && i > value) {
            breaks.push_back(i);
        }
    }
    breaks.push_back(line.size());
    std::string text;
    std::size_t lineStart = 0, candidate = std::string::npos;
    for (std::size_t at : breaks) {
        if (at - lineStart > kFoldedHeaderLineLength && candidate != std::string::npos) {
            text += line.substr(lineStart, candidate - lineStart) + lineEnd;
            lineStart = candidate;
        }
        candidate = at;
    }
    text += line.substr(lineStart) + lineEnd;
    if (LongestLine(text) > kMaxHeaderLineLength) return std::string();
    return text;
}

// GMime's own parameter encoder is not used: it cuts UTF-8 characters in two
// between continuations (Python's email then reports undecodable bytes) and
// writes control characters raw inside quoted names.
std::string FormatContentDisposition(const std::string& disposition, const std::string& fileName, bool lfOnly) {
    const char* lineEnd = lfOnly ? "\n" : "\r\n";
    const std::string head = "Content-Disposition: " + disposition;
    if (fileName.empty()) return head + lineEnd;
    // Readers decode encoded words even inside a quoted name, so a name that
    // holds "=?" takes the RFC 2231 form too, which they return as it is.
    if (!HeaderTextNeedsEncoding(fileName) && fileName.find("=?") == std::string::npos) {
        const std::string line = head + "; filename= " + QuotedString(fileName);
        if (line.size() <= kFoldedHeaderLineLength) return line + lineEnd;
    }
    const std::string encoded = "utf-8''" + URLEscape(fileName);
    const std::string line = head + "; filename*=" + encoded;
    if (line.size() <= kFoldedHeaderLineLength) return line + lineEnd;
    std::string text = head + ";";
    std::size_t at = 0;
    for (int section = 0; at < encoded.size(); ++section) {
        const std::string label = " filename*" + std::to_string(section) + "*=";
        // Every line but the last ends in ";".
        const std::size_t end = EscapedPieceEnd(encoded, at, kFoldedHeaderLineLength - label.size() - 1);
        text += lineEnd + label + encoded.substr(at, end - at);
        at = end;
        if (at < encoded.size()) text += ";";
    }
    return text + lineEnd;
}

}  // namespace KorvaneMIMEEngineCommon
