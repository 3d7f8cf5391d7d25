#include "core/ErrorLogFile.h"

#include <cstdarg>

FILE* ErrorLogFile = stderr;

void ReportErrorLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(ErrorLogFile, format, args);
    va_end(args);
    std::fflush(ErrorLogFile);
}
