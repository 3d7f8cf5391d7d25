#pragma once
// The archive reader's walk of the central directory: where the directory
// lies, its records one after the other, each checked against the local
// header it points to. The walk itself is OLMFileProxy's (its members in
// OLMCentralDirectory.cpp); what is found here of the end records is here.
#include <cstdint>

// What the end records say of the central directory.
struct OLMDirectoryEnd {
    uint64_t count = 0;    // entries, as the end record counts them
    uint64_t size = 0;     // bytes
    uint64_t offset = 0;   // where the directory begins
    uint64_t end = 0;      // where it must end: where its end records begin
    bool byZip64 = false;  // the count came from a Zip64 end record (not wrapped)
};

// Finds the end records of the archive fd of fileSize bytes as the ZIP
// library does: the last end record within reach of the file's end (past it
// only a comment may lie), or the Zip64 end record when a locator stands
// right before it. False when there is none, or the directory it gives does
// not end where its end records begin.
bool FindOLMDirectoryEnd(int fd, uint64_t fileSize, OLMDirectoryEnd& found);
