#include "olm/zip/OLMZipRecords.h"

#include <algorithm>

#include "olm/zip/OLMZipFormat.h"

using namespace OLMZip;

OLMRecordLengths OLMLocalHeaderLengths(const unsigned char* fixed) {
    OLMRecordLengths lengths;
    lengths.name = LE16(fixed + 26);
    lengths.extra = LE16(fixed + 28);
    return lengths;
}

OLMRecordLengths OLMCentralRecordLengths(const unsigned char* fixed) {
    OLMRecordLengths lengths;
    lengths.name = LE16(fixed + 28);
    lengths.extra = LE16(fixed + 30);
    lengths.comment = LE16(fixed + 32);
    return lengths;
}

bool OLMExtraFieldWhole(const unsigned char* extra, size_t length) {
    size_t pos = 0;
    while (length - pos >= 4) {
        const size_t block = LE16(extra + pos + 2);
        if (block > length - pos - 4) return false;
        pos += 4 + block;
    }
    return pos == length;
}

void TakeOLMLocalHeader(uint64_t position, const unsigned char* fixed, const unsigned char* variable,
                        OLMEntryLocation& entry) {
    entry = OLMEntryLocation();
    entry.localHeader = position;
    entry.flags = LE16(fixed + 6);
    entry.method = LE16(fixed + 8);
    entry.crc = LE32(fixed + 14);
    const uint32_t compressed32 = LE32(fixed + 18);
    const uint32_t uncompressed32 = LE32(fixed + 22);
    const OLMRecordLengths lengths = OLMLocalHeaderLengths(fixed);
    entry.compressedSize = compressed32;
    entry.uncompressedSize = uncompressed32;
    entry.nameLength = lengths.name;
    entry.extraLength = lengths.extra;
    entry.extraWhole = OLMExtraFieldWhole(variable + lengths.name, lengths.extra);
    TakeName(variable, lengths.name, entry.name, entry.storedName);
    // A name that is there but starts with a NUL is the store's to judge;
    // only a missing name leaves nothing to walk by.
    if (lengths.name == 0) entry.refused = true;
    const bool deferred = (entry.flags & kFlagDataDescriptor) != 0;
    const bool needUncompressed = uncompressed32 == 0xFFFFFFFFu;
    const bool needCompressed = compressed32 == 0xFFFFFFFFu;
    bool sizesFound = true;
    if (needUncompressed || needCompressed) {
        sizesFound = ApplyZip64Sizes(variable + lengths.name, lengths.extra, needUncompressed, needCompressed,
                                     entry.uncompressedSize, entry.compressedSize);
        if (!sizesFound && !deferred) entry.refused = true;
        if (!sizesFound) entry.compressedSize = entry.uncompressedSize = 0;
    }
    // Sizes escaped to a Zip64 block the extra field does not hold leave
    // that field short of a block: its length was damaged (to 0, as a
    // streamed writer's Zip64 block of zeros would otherwise be read as
    // the start of its data).
    entry.extraWhole = entry.extraWhole && sizesFound;
    // Sizes deferred to a descriptor are only what the walk tries first. A
    // header of no CRC and no sizes at all is one whose writer deferred them
    // without saying so, as much as an empty entry's.
    entry.sizesKnown =
        !deferred && sizesFound && !(entry.crc == 0 && entry.compressedSize == 0 && entry.uncompressedSize == 0);
    entry.crcKnown = !deferred;
    if (!deferred && entry.compressedSize == 0) entry.compressedSize = entry.uncompressedSize;
    entry.dataStart = position + kLocalHeaderSize + lengths.Variable();
}

bool TakeOLMCentralRecord(const unsigned char* fixed, const unsigned char* variable, OLMEntryLocation& entry) {
    entry.flags = LE16(fixed + 8);
    entry.method = LE16(fixed + 10);
    entry.crc = LE32(fixed + 16);
    entry.crcKnown = true;
    const uint32_t compressed32 = LE32(fixed + 20);
    const uint32_t uncompressed32 = LE32(fixed + 24);
    const uint32_t offset32 = LE32(fixed + 42);
    const OLMRecordLengths lengths = OLMCentralRecordLengths(fixed);
    entry.compressedSize = compressed32;
    entry.uncompressedSize = uncompressed32;
    entry.localHeader = offset32;
    entry.nameLength = lengths.name;
    entry.extraLength = lengths.extra;
    TakeName(variable, lengths.name, entry.name, entry.storedName);
    const bool needUncompressed = uncompressed32 == 0xFFFFFFFFu;
    const bool needCompressed = compressed32 == 0xFFFFFFFFu;
    const bool needOffset = offset32 == 0xFFFFFFFFu;
    return !(needUncompressed || needCompressed || needOffset) ||
           ApplyZip64Sizes(variable + lengths.name, lengths.extra, needUncompressed, needCompressed,
                           entry.uncompressedSize, entry.compressedSize, needOffset, &entry.localHeader);
}

size_t OLMReadWindow::Peek(int fd, uint64_t fileSize, uint64_t position, size_t count, size_t readAhead,
                           const unsigned char*& bytes) {
    bytes = m_bytes.data();
    if (position >= fileSize || count == 0) return 0;
    const uint64_t there = std::min<uint64_t>(count, fileSize - position);
    if (position < m_start || position + there > m_start + m_length) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(count, readAhead), fileSize - position));
        if (m_bytes.size() < want) m_bytes.resize(want);
        m_start = position;
        m_length = ReadAt(fd, position, m_bytes.data(), want);
    }
    bytes = m_bytes.data() + (position - m_start);
    return static_cast<size_t>(std::min<uint64_t>(count, m_start + m_length - position));
}
