#pragma once
// The records an archive entry is described by, shared by the reader's
// units: where an entry's data lies and what it must turn into, and the
// fields of the two records that say so, its local header and its central
// directory record (APPNOTE 4.3.7 and 4.3.12), taken from their bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where an entry's data lies and what it must turn into.
struct OLMEntryLocation {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    bool crcKnown = false;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localHeader = 0;  // file position of the local header
    uint64_t dataStart = 0;    // file position of the entry's data
    std::string name;
    std::string storedName;  // when the stored name holds a NUL byte
    bool refused = false;
    // A local header's sizes and CRC are the data's (not deferred to a
    // data descriptor, and found when escaped to Zip64).
    bool sizesKnown = false;
    // Written with a data descriptor, and the walk found the archive
    // ends inside its data, or its data cannot be decoded to its end.
    bool cutShort = false;
    bool endLost = false;
    // The lengths of the name and extra field the record gives, and whether
    // the extra field's blocks end where its length says and hold the Zip64
    // block its escaped sizes point to (a length damaged by a byte leaves a
    // block cut, bytes after the last, or no block at all).
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    bool extraWhole = true;
};

// The lengths that follow a record's fixed part, as the record gives them.
struct OLMRecordLengths {
    uint16_t name = 0;
    uint16_t extra = 0;
    uint16_t comment = 0;  // central directory records only
    size_t Variable() const { return size_t(name) + extra; }
};

// The fixed 30 bytes of a local header (its signature not looked at).
OLMRecordLengths OLMLocalHeaderLengths(const unsigned char* fixed);
// The fixed 46 bytes of a central directory record.
OLMRecordLengths OLMCentralRecordLengths(const unsigned char* fixed);

// The local header at position: its fixed bytes and the name and extra
// field that follow them (lengths as the fixed bytes give them). Fields
// that cannot be accepted mark it refused.
void TakeOLMLocalHeader(uint64_t position, const unsigned char* fixed, const unsigned char* variable,
                        OLMEntryLocation& entry);
// A central directory record: its fixed bytes and the name and extra field
// that follow them. False when its Zip64 sizes or offset cannot be found.
bool TakeOLMCentralRecord(const unsigned char* fixed, const unsigned char* variable, OLMEntryLocation& entry);

// Whether the extra field's blocks (each a 2-byte id, a 2-byte length and
// that many bytes) end where its length ends.
bool OLMExtraFieldWhole(const unsigned char* extra, size_t length);

// The stored name an entry is known by: the whole of it when it holds a NUL
// byte.
inline const std::string& OLMStoredName(const OLMEntryLocation& entry) {
    return entry.storedName.empty() ? entry.name : entry.storedName;
}

// Bytes of the archive's file read through one window, moved only when a
// read runs past it: the walks read many small records one after the other
// (a page of the directory holds dozens of records).
class OLMReadWindow {
public:
    // Up to count bytes at position in the file fd of fileSize bytes (fewer
    // only at its end, or on an error), the window moved there reading at
    // least readAhead bytes when it must move. bytes stays valid until the
    // next call.
    size_t Peek(int fd, uint64_t fileSize, uint64_t position, size_t count, size_t readAhead,
                const unsigned char*& bytes);

private:
    std::vector<unsigned char> m_bytes;
    uint64_t m_start = 0;
    size_t m_length = 0;
};
