#pragma once
// What the archive reader's units share of the ZIP format (PKWARE's APPNOTE):
// the record signatures, little-endian fields, and positioned reads of the
// archive's file.
#include <cerrno>
#include <cstddef>
#include <cstdint>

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

}  // namespace OLMZip
