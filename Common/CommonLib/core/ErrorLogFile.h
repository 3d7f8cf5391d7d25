#pragma once
// The process-wide diagnostic stream. Engine components report internal
// errors and damaged input here, one line each, beginning "ERROR: " and naming
// the class or function. Nothing written here reaches the conversion report.
#include <cstdio>

// Standard error, set during static initialisation before any engine code runs.
extern FILE* ErrorLogFile;

// The one way to report a damaged input or an internal failure: formats one
// line (printf rules) onto ErrorLogFile and flushes it at once, so a line
// written by one call arrives whole. The caller supplies "ERROR: ..." and the
// trailing "\n" exactly as the message should read.
void ReportErrorLine(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
