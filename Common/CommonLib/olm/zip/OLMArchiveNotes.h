#pragma once
// The archive reader's report notes: what it found wrong with the archive
// while it opened or listed it, worded for the conversion report.
#include <cstdint>
#include <string>

// Something the reader found wrong with the archive while it opened or listed
// it, for the conversion report (the lines on standard error come and go with
// the run; the report stays with the output).
struct OLMArchiveNote {
    std::string text;          // UTF-8; names the archive
    bool entriesLost = false;  // some entries could not be read at all
    uint64_t lostCount = 0;    // how many, when that is known
    // Nothing was lost, but what was read may not be what was stored.
    bool warning = false;
};

// An entry's stored name as notes and report lines show it: its first 200
// bytes (a path alone may run to megabytes; its start tells where it lay),
// with each NUL byte shown as "\0".
std::string ShownEntryName(const std::string& storedName);
