#pragma once
// The process-wide diagnostic stream. Engine components report internal
// errors and damaged input here, one line each, beginning "ERROR: " (damage
// read around without loss as the report words it) and naming the class and
// operation. Nothing written here reaches the conversion report.
#include <cstdio>

// Standard error, set during static initialisation before any engine code runs.
extern FILE* ErrorLogFile;

// The one way to report a damaged input or an internal failure. Writes
//   ERROR: <where> - <what>
// where `where` names the class and operation ("KVFileSystem : CreateFolder")
// or a free function ("MakeSafeFileName") and `what` is formatted by printf
// rules from `format` (no trailing newline). The whole line is written with
// its control and bidirectional characters visibly escaped
// (EscapeControlCharacters), so callers pass archive text as it is. The line
// is flushed at once, so a line written by one call arrives whole.
void ReportErrorLine(const char* where, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Damage a reader read around without losing anything, said as the report
// says it: the same line without "ERROR: " (ReportNoticeLine), or beginning
// "WARNING: " where what was read may not be what was stored
// (ReportWarningLine).
void ReportNoticeLine(const char* where, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void ReportWarningLine(const char* where, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// For the few diagnostics whose whole wording is fixed and that other tools
// may look for ("ERROR: Unable to create directory - %s"): writes "ERROR: ",
// the formatted text and a newline, flushed at once. Everything else goes
// through ReportErrorLine.
void ReportErrorText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
