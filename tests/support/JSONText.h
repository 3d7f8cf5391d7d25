#pragma once
// Text as a JSON string literal, for the generator descriptions tests write:
// quotes and backslashes escaped, control bytes as \u escapes, the rest (UTF-8
// included) as it is.
#include <cstdio>
#include <string>

namespace velquist_test {

inline std::string JSONText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace velquist_test
