#pragma once
// The archive reader's walk of the central directory: where the directory
// lies, its records one after the other, each checked against the local
// header it points to. The walk itself is OLMFileProxy's (its members in
// OLMCentralDirectory.cpp); what is found here of the end records is here.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

// What the end records say of the central directory.
struct OLMDirectoryEnd {
    uint64_t count = 0;        // entries, as the end record counts them
    uint64_t size = 0;         // bytes
    uint64_t offset = 0;       // where the directory begins
    uint64_t end = 0;          // where it must end: where its end records begin
    bool byZip64 = false;      // the count came from a Zip64 end record (not wrapped)
    bool placedByEnd = false;  // the offset was escaped and is where the size puts it
};

// Finds the end records of the archive fd of fileSize bytes as the ZIP
// library does: the last end record within reach of the file's end (past it
// only a comment may lie), or the Zip64 end record when a locator stands
// right before it. False when there is none, or the directory it gives does
// not end where its end records begin, or begins with a local header.
bool FindOLMDirectoryEnd(int fd, uint64_t fileSize, OLMDirectoryEnd& found);

// The local headers the directory's records point to, each with the sizes
// its record gives: none is claimed twice, and a walk of the local headers
// after a faulty directory passes those it describes by these sizes.
// Records point to headers in the order the headers lie, nearly always: such
// claims are kept in that order, one vector, and only the others in a map.
class OLMClaimedHeaders {
public:
    struct Sizes {
        uint64_t compressed = 0;
        uint64_t uncompressed = 0;
    };
    void Reserve(size_t count) { m_inOrder.reserve(count); }
    // False when a record claimed header already.
    bool Claim(uint64_t header, const Sizes& sizes);
    const Sizes* Find(uint64_t header) const;

private:
    struct Claimed {
        uint64_t header;
        Sizes sizes;
    };
    std::vector<Claimed> m_inOrder;
    std::unordered_map<uint64_t, Sizes> m_outOfOrder;
};
