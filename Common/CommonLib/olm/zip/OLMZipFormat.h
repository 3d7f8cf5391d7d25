#pragma once
// What the archive reader's units share of the ZIP format (PKWARE's APPNOTE):
// the record signatures, little-endian fields, and positioned reads of the
// archive's file.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include <unistd.h>

namespace OLMZip {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndOfDirectorySignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kMethodWinZipAES = 99;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndRecordSize = 56;
constexpr size_t kLargestComment = 0xFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kEncryptionFlags = kFlagEncrypted | kFlagStrongEncryption;

inline uint16_t LE16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t LE32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t LE64(const unsigned char* p) { return uint64_t(LE32(p)) | (uint64_t(LE32(p + 4)) << 32); }

// Whether the count bytes there (all of them, up to four) begin signature:
// a file cut inside a record's first bytes still shows what it began.
inline bool BeginsSignature(const unsigned char* bytes, size_t count, uint32_t signature) {
    for (size_t i = 0; i < count && i < 4; ++i)
        if (bytes[i] != static_cast<unsigned char>(signature >> (8 * i))) return false;
    return true;
}

// Up to count bytes at position; fewer only at the end of the file or on an
// error. Positioned, so it needs no seek and moves no stdio position.
inline size_t ReadAt(int fd, uint64_t position, unsigned char* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// A header's name as read. Both lengths are 16-bit, so reading them whole is
// bounded; a long name is a real entry, not damage. NUL bytes that end the
// name are padding some writers leave in a fixed-size field, not part of it:
// kept, they would hide an attachment its message names, and make "Inbox/" a
// folder "Inbox/__". A name of NUL bytes alone has nothing they pad, and
// stays as stored. Within the name it ends at a NUL, should one be stored;
// the whole stored name is then kept as well, to name the entry by.
inline void TakeName(const unsigned char* bytes, size_t length, std::string& name, std::string& storedName) {
    const char* const begin = reinterpret_cast<const char*>(bytes);
    const char* end = begin + length;
    while (end != begin && end[-1] == '\0') --end;
    if (end == begin) end = begin + length;
    const char* const nul = std::find(begin, end, '\0');
    name.assign(begin, nul);
    storedName.clear();
    if (nul != end) storedName.assign(begin, end);
}

// Takes the 64-bit sizes escaped as 0xFFFFFFFF from the Zip64 extended
// information block; each block's length is checked inside the field.
inline bool ApplyZip64Sizes(const unsigned char* extra, size_t length, bool needUncompressed, bool needCompressed,
                            uint64_t& uncompressed, uint64_t& compressed, bool needOffset = false,
                            uint64_t* offset = nullptr) {
    size_t pos = 0;
    while (length - pos >= 4) {
        uint16_t id = LE16(extra + pos);
        uint16_t blockLength = LE16(extra + pos + 2);
        pos += 4;
        if (blockLength > length - pos) return false;
        if (id == kZip64ExtraId) {
            size_t at = pos;
            size_t end = pos + blockLength;
            if (needUncompressed) {
                if (end - at < 8) return false;
                uncompressed = LE64(extra + at);
                at += 8;
            }
            if (needCompressed) {
                if (end - at < 8) return false;
                compressed = LE64(extra + at);
                at += 8;
            }
            if (needOffset && offset) {
                if (end - at < 8) return false;
                *offset = LE64(extra + at);
            }
            return true;
        }
        pos += blockLength;
    }
    return false;
}

}  // namespace OLMZip
