#include "core/ErrorLogFile.h"

#include <cstdarg>
#include <string>

FILE* ErrorLogFile = stderr;

namespace {

// Formats the whole line first and writes it with one call, so lines from
// several threads never interleave.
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

void ReportErrorText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine("ERROR: ", format, args);
    va_end(args);
}
