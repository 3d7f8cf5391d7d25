#include "olm/OLMEntryEnd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "olm/OLMZipFormat.h"

using namespace OLMZip;

namespace {

// Entry data is read in pieces this large.
constexpr size_t kPiece = 256 * 1024;

// The forms a descriptor takes: with or without its signature (APPNOTE
// 4.3.9.3 leaves it optional, and older writers leave it out), with 32-bit
// or, for Zip64 entries, 64-bit sizes.
struct DescriptorForm {
    bool signature;
    bool wide;
    size_t Length() const { return (signature ? 4 : 0) + 4 + (wide ? 16 : 8); }
};
const DescriptorForm kDescriptorForms[] = {{true, false}, {true, true}, {false, false}, {false, true}};
constexpr size_t kShortestDescriptor = 12;
constexpr size_t kLongestDescriptor = 24;
// A descriptor and the first bytes of what follows it.
constexpr size_t kDescriptorLook = kLongestDescriptor + 4;

bool SizeMatches(uint64_t field, uint64_t size, const DescriptorForm& form) {
    return form.wide ? field == size : field == (size & 0xFFFFFFFFu);
}

// Whether the count bytes read there (fewer than four only at the file's
// end, atFileEnd) are where a walk goes on: another local header, the central
// directory or its end records, or the end of the file.
bool BeginsNextRecord(const unsigned char* bytes, size_t count, bool atFileEnd) {
    if (count == 0) return atFileEnd;
    for (uint32_t signature :
         {kLocalHeaderSignature, kCentralHeaderSignature, kEndOfDirectorySignature, kZip64EndSignature})
        if (BeginsSignature(bytes, count, signature)) return true;
    return false;
}

struct DescriptorMatch {
    bool found = false;
    size_t length = 0;  // of the descriptor
    uint32_t crc = 0;   // it gives
    uint64_t uncompressed = 0;
    bool crcMatches = false;  // it gives the CRC it was checked against
    bool followed = false;    // the next record, or the file's end, comes right after it
};

// The descriptor at `at` that gives these sizes (the uncompressed one only
// when given) and, when crc is given, the CRC it gives compared with it.
// Of the forms that fit, the one whose CRC matches and after which the next
// record begins is taken.
DescriptorMatch MatchDescriptorAt(int fd, uint64_t fileSize, uint64_t at, uint64_t compressed,
                                  const uint64_t* uncompressed, const uint32_t* crc, bool signatureOnly) {
    DescriptorMatch best;
    if (at > fileSize) return best;
    unsigned char bytes[kDescriptorLook];
    const size_t got = ReadAt(fd, at, bytes, static_cast<size_t>(std::min<uint64_t>(sizeof bytes, fileSize - at)));
    const bool readToEnd = at + got == fileSize;
    int bestRank = -1;
    for (const DescriptorForm& form : kDescriptorForms) {
        if ((signatureOnly && !form.signature) || got < form.Length()) continue;
        const unsigned char* fields = bytes;
        if (form.signature) {
            if (LE32(bytes) != kDataDescriptorSignature) continue;
            fields += 4;
        }
        const uint64_t givenCompressed = form.wide ? LE64(fields + 4) : LE32(fields + 4);
        const uint64_t givenUncompressed = form.wide ? LE64(fields + 12) : LE32(fields + 8);
        if (!SizeMatches(givenCompressed, compressed, form) ||
            (uncompressed && !SizeMatches(givenUncompressed, *uncompressed, form)))
            continue;
        DescriptorMatch match;
        match.found = true;
        match.length = form.Length();
        match.crc = LE32(fields);
        match.uncompressed = uncompressed ? *uncompressed : givenUncompressed;
        match.crcMatches = crc && match.crc == *crc;
        match.followed = BeginsNextRecord(bytes + match.length, got - match.length, readToEnd);
        const int rank = (match.crcMatches ? 2 : 0) + (match.followed ? 1 : 0);
        if (rank > bestRank) {
            bestRank = rank;
            best = match;
        }
    }
    return best;
}

bool NextRecordAt(int fd, uint64_t fileSize, uint64_t at) {
    if (at > fileSize) return false;
    unsigned char bytes[4];
    const size_t got = ReadAt(fd, at, bytes, static_cast<size_t>(std::min<uint64_t>(sizeof bytes, fileSize - at)));
    return BeginsNextRecord(bytes, got, at + got == fileSize);
}

OLMEntryEnd Found(uint64_t compressed, uint64_t uncompressed, uint64_t next) {
    OLMEntryEnd end;
    end.outcome = OLMEntryEnd::kFound;
    end.compressedSize = compressed;
    end.uncompressedSize = uncompressed;
    end.next = next;
    return end;
}

OLMEntryEnd FoundWithDescriptor(uint64_t compressed, uint64_t at, const DescriptorMatch& match) {
    OLMEntryEnd end = Found(compressed, match.uncompressed, at + match.length);
    end.crc = match.crc;
    end.crcKnown = true;
    return end;
}

// Sizes the local header gives despite bit 3: right when a descriptor of
// those sizes, or the next record, stands where they say the data ends.
bool EndOfDeclaredSizes(int fd, uint64_t fileSize, uint64_t dataStart, uint64_t compressed, uint64_t uncompressed,
                        OLMEntryEnd& end) {
    if (compressed > fileSize - std::min(fileSize, dataStart)) return false;
    const uint64_t at = dataStart + compressed;
    const DescriptorMatch match = MatchDescriptorAt(fd, fileSize, at, compressed, &uncompressed, nullptr, false);
    if (match.found && match.followed) {
        end = FoundWithDescriptor(compressed, at, match);
        return true;
    }
    if (!NextRecordAt(fd, fileSize, at)) return false;
    end = Found(compressed, uncompressed, at);
    return true;
}

// A deflate stream ends itself: inflated (the bytes are only counted and
// checked), it gives the compressed and uncompressed sizes and the CRC the
// descriptor after it must give.
OLMEntryEnd InflateToEnd(int fd, uint64_t fileSize, uint64_t dataStart) {
    OLMEntryEnd end;
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        end.outcome = OLMEntryEnd::kDamaged;
        end.damageAt = dataStart;
        return end;
    }
    std::vector<unsigned char> in(kPiece), out(kPiece);
    uint64_t readTo = dataStart;
    uint64_t produced = 0;
    uLong crc = crc32_z(0L, Z_NULL, 0);
    int rc = Z_OK;
    bool inputEnded = false;
    for (;;) {
        if (zs.avail_in == 0) {
            const size_t got =
                ReadAt(fd, readTo, in.data(), static_cast<size_t>(std::min<uint64_t>(kPiece, fileSize - readTo)));
            if (got == 0) {
                inputEnded = true;
                break;
            }
            readTo += got;
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(got);
        }
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        const size_t made = out.size() - zs.avail_out;
        crc = crc32_z(crc, out.data(), made);
        produced += made;
        if (rc == Z_STREAM_END) break;
        // No progress with input left and room to write: the stream is broken.
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || (rc == Z_BUF_ERROR && made == 0 && zs.avail_in > 0)) break;
    }
    const uint64_t consumed = readTo - zs.avail_in - dataStart;
    inflateEnd(&zs);
    end.compressedSize = consumed;
    end.uncompressedSize = produced;
    if (rc != Z_STREAM_END) {
        end.outcome = inputEnded ? OLMEntryEnd::kFileEnds : OLMEntryEnd::kDamaged;
        end.damageAt = dataStart + consumed;
        return end;
    }
    const uint64_t at = dataStart + consumed;
    const uint32_t dataCRC = static_cast<uint32_t>(crc);
    const DescriptorMatch match = MatchDescriptorAt(fd, fileSize, at, consumed, &produced, &dataCRC, false);
    // A descriptor of the right sizes but another CRC still ends the entry,
    // whose read then fails on its CRC.
    if (match.found && (match.crcMatches || match.followed)) return FoundWithDescriptor(consumed, at, match);
    // Bit 3 set but no descriptor written: the next record follows at once.
    if (NextRecordAt(fd, fileSize, at)) return Found(consumed, produced, at);
    end.outcome = OLMEntryEnd::kNoNextRecord;
    end.damageAt = at;
    return end;
}

// Stored data holds no end of its own: the end is the first place where a
// descriptor gives the size, and (checkCRC) the CRC, of the bytes before it.
// Descriptors of ZIP files inside the data give the sizes of their own
// entries, which begin later, so they never match. An entry whose bytes
// cannot be checked (encrypted, or of another method) ends only at a
// descriptor with its signature after which the next record begins. Without
// any, the data runs to the file's end: the archive is cut short there, or
// the data is damaged; a descriptor with its signature and the right size
// but another CRC, before the next record, then still ends it (its read
// fails on its CRC).
OLMEntryEnd ScanForDescriptor(int fd, uint64_t fileSize, uint64_t dataStart, bool checkCRC) {
    std::vector<unsigned char> window(kPiece + kDescriptorLook);
    uint64_t windowStart = dataStart;
    size_t windowLength = 0;
    uLong crc = crc32_z(0L, Z_NULL, 0);
    uint64_t crcTo = dataStart;  // crc holds the bytes from dataStart up to here
    const auto crcUpTo = [&](uint64_t to) {
        crc = crc32_z(crc, window.data() + (crcTo - windowStart), static_cast<size_t>(to - crcTo));
        crcTo = to;
    };
    OLMEntryEnd fallback;
    bool haveFallback = false;
    for (uint64_t p = dataStart; p <= fileSize && fileSize - p >= kShortestDescriptor; ++p) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kDescriptorLook, fileSize - p));
        if (p + want > windowStart + windowLength) {
            if (checkCRC && windowLength > 0) crcUpTo(p);
            windowStart = p;
            windowLength =
                ReadAt(fd, p, window.data(), static_cast<size_t>(std::min<uint64_t>(window.size(), fileSize - p)));
            if (windowLength < want) break;  // a read error: nothing more can be looked at
        }
        const unsigned char* b = window.data() + (p - windowStart);
        const uint64_t length = p - dataStart;
        const uint32_t low = static_cast<uint32_t>(length);
        // The size fields first: most places fail there, before any CRC.
        bool candidate = LE32(b) == kDataDescriptorSignature &&
                         (LE32(b + 8) == low || (want >= kLongestDescriptor && LE64(b + 8) == length));
        if (checkCRC && !candidate)
            candidate = (LE32(b + 4) == low && LE32(b + 8) == low) ||
                        (want >= kLongestDescriptor - 4 && LE64(b + 4) == length && LE64(b + 12) == length);
        if (!candidate) continue;
        if (!checkCRC) {
            const DescriptorMatch match = MatchDescriptorAt(fd, fileSize, p, length, nullptr, nullptr, true);
            if (match.found && match.followed) return FoundWithDescriptor(length, p, match);
            continue;
        }
        crcUpTo(p);
        const uint32_t dataCRC = static_cast<uint32_t>(crc);
        const DescriptorMatch match = MatchDescriptorAt(fd, fileSize, p, length, &length, &dataCRC, false);
        if (!match.found) continue;
        if (match.crcMatches) return FoundWithDescriptor(length, p, match);
        if (!haveFallback && match.followed && LE32(b) == kDataDescriptorSignature) {
            fallback = FoundWithDescriptor(length, p, match);
            haveFallback = true;
        }
    }
    if (haveFallback) return fallback;
    OLMEntryEnd end;
    end.outcome = OLMEntryEnd::kFileEnds;
    end.compressedSize = fileSize - std::min(fileSize, dataStart);
    end.uncompressedSize = end.compressedSize;
    end.damageAt = fileSize;
    return end;
}

}  // namespace

OLMEntryEnd FindOLMEntryEnd(int fd, uint64_t fileSize, uint64_t dataStart, uint16_t method, bool encrypted,
                            uint64_t declaredCompressed, uint64_t declaredUncompressed) {
    OLMEntryEnd end;
    if (declaredCompressed > 0 &&
        EndOfDeclaredSizes(fd, fileSize, dataStart, declaredCompressed, declaredUncompressed, end))
        return end;
    if (method == kMethodDeflated && !encrypted) return InflateToEnd(fd, fileSize, dataStart);
    return ScanForDescriptor(fd, fileSize, dataStart, method == kMethodStored && !encrypted);
}
