#include "core/ErrorLogFile.h"

#include <cstdarg>
#include <exception>
#include <string>

#include "core/StringUtilities.h"

FILE* ErrorLogFile = stderr;

namespace {

// Without the charset converters (they cannot be opened) nothing but
// printable ASCII is let through.
std::string Shown(const std::string& line) {
    try {
        return EscapeControlCharacters(line, false);
    } catch (const std::exception&) {
        std::string shown = line;
        for (char& byte : shown)
            if (byte < 0x20 || byte > 0x7E) byte = '?';
        return shown;
    }
}

// Formats the whole line first and writes it with one call, so lines from
// several threads never interleave. Lines quote archive text (names,
// subjects, dates), and standard error is usually a terminal: the line is
// escaped here, where no caller can pass it by, and one escaped by its
// caller already comes out the same.
void WriteLine(const std::string& prefix, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line = prefix;
    if (length > 0) {
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(&text[0], text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
        line += text;
    }
    line = Shown(line);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), ErrorLogFile);
    std::fflush(ErrorLogFile);
}

}  // namespace

void ReportErrorLine(const char* where, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(std::string("ERROR: ") + (where ? where : "") + " - ", format, args);
    va_end(args);
}

void ReportNoticeLine(const char* where, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(std::string(where ? where : "") + " - ", format, args);
    va_end(args);
}

void ReportWarningLine(const char* where, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(std::string("WARNING: ") + (where ? where : "") + " - ", format, args);
    va_end(args);
}

void ReportErrorText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine("ERROR: ", format, args);
    va_end(args);
}
