#include "olm/zip/OLMEntryEnd.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "olm/zip/OLMDeflateWalk.h"
#include "olm/zip/OLMZipFormat.h"

using namespace OLMZip;

namespace {

// Entry data is looked through in pieces read one after the other, the
// first small, as most entries are, each further one twice as large, up to
// the largest.
constexpr size_t kFirstPiece = 4096;
constexpr size_t kLargestPiece = 256 * 1024;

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
static_assert(kDescriptorLook == kOLMDataEndLook, "what follows an entry's data is looked at whole");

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
    bool signature = false;
    size_t length = 0;  // of the descriptor
    uint32_t crc = 0;   // it gives
    uint64_t uncompressed = 0;
    bool followed = false;  // the next record, or the file's end, comes right after it
};

// The descriptor the got bytes read begin (readToEnd: they run to the file's
// end) that gives these sizes (the uncompressed one only when given). Of the
// forms that fit, one after which the next record begins is taken.
DescriptorMatch MatchDescriptorIn(const unsigned char* bytes, size_t got, bool readToEnd, uint64_t compressed,
                                  const uint64_t* uncompressed, bool signatureOnly) {
    DescriptorMatch best;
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
        match.signature = form.signature;
        match.length = form.Length();
        match.crc = LE32(fields);
        match.uncompressed = uncompressed ? *uncompressed : givenUncompressed;
        match.followed = BeginsNextRecord(bytes + match.length, got - match.length, readToEnd);
        if (!best.found || (match.followed && !best.followed)) best = match;
    }
    return best;
}

// The descriptor at `at` that gives these sizes, as MatchDescriptorIn.
DescriptorMatch MatchDescriptorAt(int fd, uint64_t fileSize, uint64_t at, uint64_t compressed,
                                  const uint64_t* uncompressed, bool signatureOnly) {
    if (at > fileSize) return DescriptorMatch();
    unsigned char bytes[kDescriptorLook];
    const size_t got = ReadAt(fd, at, bytes, static_cast<size_t>(std::min<uint64_t>(sizeof bytes, fileSize - at)));
    return MatchDescriptorIn(bytes, got, at + got == fileSize, compressed, uncompressed, signatureOnly);
}

// Whether the file ends at `at` inside a descriptor with its signature that
// gives these sizes: every byte left there is the one such a descriptor has
// (its CRC, not known yet, aside). A copy cut there lost only what followed
// the entry, whose data is whole.
bool FileEndsInsideDescriptor(int fd, uint64_t fileSize, uint64_t at, uint64_t compressed, uint64_t uncompressed) {
    if (at > fileSize || fileSize - at >= kLongestDescriptor) return false;
    unsigned char bytes[kLongestDescriptor];
    const size_t got = ReadAt(fd, at, bytes, static_cast<size_t>(fileSize - at));
    if (got != fileSize - at || !BeginsSignature(bytes, got, kDataDescriptorSignature)) return false;
    for (const DescriptorForm& form : kDescriptorForms) {
        if (!form.signature || got >= form.Length()) continue;
        const size_t width = form.wide ? 8 : 4;
        bool fits = true;
        for (size_t i = 8; i < got && fits; ++i) {
            const size_t field = (i - 8) / width;  // 0 the compressed size, 1 the uncompressed one
            const uint64_t value = field == 0 ? compressed : uncompressed;
            fits = bytes[i] == static_cast<unsigned char>(value >> (8 * ((i - 8) % width)));
        }
        if (fits) return true;
    }
    return false;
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
    end.descriptorSigned = match.signature;
    return end;
}

// Sizes the local header gives despite bit 3: right when a descriptor of
// those sizes, or the next record, stands where they say the data ends.
bool EndOfDeclaredSizes(int fd, uint64_t fileSize, uint64_t dataStart, uint64_t compressed, uint64_t uncompressed,
                        OLMEntryEnd& end) {
    if (compressed > fileSize - std::min(fileSize, dataStart)) return false;
    const uint64_t at = dataStart + compressed;
    const DescriptorMatch match = MatchDescriptorAt(fd, fileSize, at, compressed, &uncompressed, false);
    if (match.found && match.followed) {
        end = FoundWithDescriptor(compressed, at, match);
        return true;
    }
    if (!NextRecordAt(fd, fileSize, at)) return false;
    end = Found(compressed, uncompressed, at);
    return true;
}

// A deflate stream ends itself: walked (its symbols decoded, nothing
// produced), it gives the compressed and uncompressed sizes the descriptor
// after it must give. Its CRC is checked when the entry is read.
OLMEntryEnd WalkDeflateToEnd(int fd, uint64_t fileSize, uint64_t dataStart, OLMEntryEndSearch& search) {
    const OLMDeflateWalk walk = WalkOLMDeflateStream(fd, dataStart, fileSize, search.buffer, search.isCancelled);
    OLMEntryEnd end;
    end.compressedSize = walk.consumed;
    end.uncompressedSize = walk.produced;
    end.damageAt = dataStart + walk.consumed;
    switch (walk.outcome) {
        case OLMDeflateWalk::kEnded: break;
        case OLMDeflateWalk::kInputEnds: end.outcome = OLMEntryEnd::kFileEnds; return end;
        case OLMDeflateWalk::kBroken: end.outcome = OLMEntryEnd::kDamaged; return end;
        case OLMDeflateWalk::kCancelled: end.outcome = OLMEntryEnd::kCancelled; return end;
    }
    const uint64_t at = dataStart + walk.consumed;
    const DescriptorMatch match = MatchDescriptorAt(fd, fileSize, at, walk.consumed, &walk.produced, false);
    // A descriptor of the right sizes ends the entry, whatever follows it:
    // what follows is where the walk goes on.
    if (match.found) return FoundWithDescriptor(walk.consumed, at, match);
    // Bit 3 set but no descriptor written: the next record follows at once.
    if (NextRecordAt(fd, fileSize, at)) return Found(walk.consumed, walk.produced, at);
    // The file cut inside the descriptor: the walk goes on at the file's end.
    if (FileEndsInsideDescriptor(fd, fileSize, at, walk.consumed, walk.produced))
        return Found(walk.consumed, walk.produced, fileSize);
    end.outcome = OLMEntryEnd::kNoNextRecord;
    return end;
}

// The entries a look through the data seeks the end of, found by where
// their data begins: a descriptor's size field, counted back from where it
// stands, gives that place (its low 32 bits, for the 32-bit forms). One
// entry is looked up by comparison; the many a walk may have taken to end
// early, by a map.
class SoughtEnds {
public:
    explicit SoughtEnds(const std::vector<OLMSoughtEnd>& sought) : m_sought(sought) {
        for (const OLMSoughtEnd& end : sought) m_anyTwice = m_anyTwice || end.sizesTwice;
        if (sought.size() > kCompared)
            for (size_t i = 0; i < sought.size(); ++i) m_byLowBits.emplace(Low(sought[i].dataStart), i);
    }
    bool AnyTwice() const { return m_anyTwice; }
    const OLMSoughtEnd& operator[](size_t i) const { return m_sought[i]; }

    // The entries whose data, begun `given` bytes (all 64 bits of them when
    // wide) before p, a descriptor of that form at p may end; each is
    // handed to take until it returns true.
    template <typename Take>
    bool Each(uint64_t p, uint64_t given, bool wide, bool withoutSignature, Take take) const {
        if (wide && given > p) return false;
        const uint32_t low = Low(p) - Low(given);
        const auto fits = [&](size_t i) {
            const OLMSoughtEnd& end = m_sought[i];
            return Low(end.dataStart) == low && end.dataStart <= p && p >= end.from &&
                   (!wide || p - end.dataStart == given) && (!withoutSignature || end.sizesTwice);
        };
        if (m_sought.size() <= kCompared) {
            for (size_t i = 0; i < m_sought.size(); ++i)
                if (fits(i) && take(i)) return true;
            return false;
        }
        const auto range = m_byLowBits.equal_range(low);
        for (auto it = range.first; it != range.second; ++it)
            if (fits(it->second) && take(it->second)) return true;
        return false;
    }

private:
    static constexpr size_t kCompared = 4;
    static uint32_t Low(uint64_t value) { return static_cast<uint32_t>(value); }
    const std::vector<OLMSoughtEnd>& m_sought;
    std::unordered_multimap<uint32_t, size_t> m_byLowBits;
    bool m_anyTwice = false;
};

// Stored data holds no end of its own: the end is the first place where a
// descriptor gives the size of the bytes before it and the next record, or
// the file's end, follows it. A CRC that matches is not enough: twelve zero
// bytes at the data's start are the descriptor of an empty entry (CRC 0,
// sizes 0), and data of zeros is common (disk images, placeholders). Nor is
// a CRC needed: sizes that count the bytes before them, followed by a
// record's signature, are found nowhere else, and the CRC given is checked
// when the entry is read (a wrong one fails that entry alone, where a search
// on for a matching one would read the rest of the file, once per entry).
// Descriptors of ZIP files inside the data give the sizes of their own
// entries, which begin later, so they never match. An entry whose size
// alone cannot be checked (encrypted, or of another method: its
// uncompressed size is not the size of its bytes) ends only at a descriptor
// with its signature. Without any followed descriptor, the first with its
// signature and the right sizes ends it (what follows is damaged, and the
// walk says so there); without that either the data runs to the file's end:
// the archive is cut short there, or the data is damaged. which receives the
// index of the entry sought that the ending found is of.
OLMEntryEnd ScanForDescriptor(int fd, uint64_t fileSize, uint64_t from, const SoughtEnds& sought,
                              OLMEntryEndSearch& search, size_t& which) {
    std::vector<unsigned char>& window = search.buffer;
    uint64_t windowStart = from;
    size_t windowLength = 0;
    size_t piece = 0;
    OLMEntryEnd fallback;
    bool haveFallback = false;
    size_t fallbackOf = 0;
    OLMEntryEnd found;
    // Where the look stands, for the check of each entry a descriptor there
    // may end (made once, not at every place).
    uint64_t p = from;
    const unsigned char* b = nullptr;
    bool signature = false;
    const auto take = [&](size_t i) {
        const uint64_t length = p - sought[i].dataStart;
        const bool twice = sought[i].sizesTwice;
        const DescriptorMatch match = MatchDescriptorAt(fd, fileSize, p, length, twice ? &length : nullptr, !twice);
        if (!match.found) return false;
        if (match.followed) {
            found = FoundWithDescriptor(length, p, match);
            which = i;
            return true;
        }
        if (!haveFallback && signature) {
            fallback = FoundWithDescriptor(length, p, match);
            fallbackOf = i;
            haveFallback = true;
        }
        return false;
    };
    for (; p <= fileSize && fileSize - p >= kShortestDescriptor; ++p) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kDescriptorLook, fileSize - p));
        if (p + want > windowStart + windowLength) {
            if (search.isCancelled && search.isCancelled()) {
                OLMEntryEnd end;
                end.outcome = OLMEntryEnd::kCancelled;
                end.damageAt = p;
                return end;
            }
            piece = std::min(piece == 0 ? kFirstPiece : piece * 2, kLargestPiece);
            const size_t length = std::max(piece, kDescriptorLook);
            if (window.size() < length) window.resize(length);
            windowStart = p;
            windowLength = ReadAt(fd, p, window.data(), static_cast<size_t>(std::min<uint64_t>(length, fileSize - p)));
            if (windowLength < want) break;  // a read error: nothing more can be looked at
        }
        b = window.data() + (p - windowStart);
        signature = LE32(b) == kDataDescriptorSignature;
        // The size fields first: most places fail there. Without its
        // signature a descriptor gives its two sizes alike, and their low
        // halves tell first.
        const uint32_t sizeAt4 = LE32(b + 4);
        const bool ended =
            (signature && (sought.Each(p, LE32(b + 8), false, false, take) ||
                           (want >= kLongestDescriptor && sought.Each(p, LE64(b + 8), true, false, take)))) ||
            (sought.AnyTwice() && ((sizeAt4 == LE32(b + 8) && sought.Each(p, sizeAt4, false, true, take)) ||
                                   (want >= kLongestDescriptor - 4 && sizeAt4 == LE32(b + 12) &&
                                    LE64(b + 4) == LE64(b + 12) && sought.Each(p, LE64(b + 4), true, true, take))));
        if (ended) {
            found.scanned = true;
            return found;
        }
    }
    if (haveFallback) {
        fallback.scanned = true;
        which = fallbackOf;
        return fallback;
    }
    OLMEntryEnd end;
    end.outcome = OLMEntryEnd::kFileEnds;
    end.damageAt = fileSize;
    return end;
}

}  // namespace

OLMEntryEnd FindOLMEntryEnd(int fd, uint64_t fileSize, uint64_t dataStart, uint16_t method, bool encrypted,
                            uint64_t declaredCompressed, uint64_t declaredUncompressed, bool folder,
                            OLMEntryEndSearch& search) {
    OLMEntryEnd end;
    // A folder's entry holds no data: the next record follows it, or its
    // descriptor of no bytes does. Any other entry whose header gives no
    // size is looked through, as its data may begin with a record of a ZIP
    // file inside it.
    if ((declaredCompressed > 0 || folder) &&
        EndOfDeclaredSizes(fd, fileSize, dataStart, declaredCompressed, declaredUncompressed, end))
        return end;
    if (method == kMethodDeflated && !encrypted) return WalkDeflateToEnd(fd, fileSize, dataStart, search);
    const std::vector<OLMSoughtEnd> sought{OLMSoughtEnd{dataStart, dataStart, method == kMethodStored && !encrypted}};
    size_t which = 0;
    end = ScanForDescriptor(fd, fileSize, dataStart, SoughtEnds(sought), search, which);
    // Cut short: what is there of the data is all it has.
    if (end.outcome == OLMEntryEnd::kFileEnds)
        end.compressedSize = end.uncompressedSize = fileSize - std::min(fileSize, dataStart);
    return end;
}

OLMEntryEnd FindLaterOLMEntryEnd(int fd, uint64_t fileSize, const std::vector<OLMSoughtEnd>& sought, uint64_t from,
                                 OLMEntryEndSearch& search, size_t& which) {
    return ScanForDescriptor(fd, fileSize, from, SoughtEnds(sought), search, which);
}

bool OLMEntryEndsAt(int fd, uint64_t fileSize, uint64_t dataStart, uint64_t compressed, bool withDescriptor) {
    if (!withDescriptor)
        return compressed <= fileSize - std::min(fileSize, dataStart) &&
               NextRecordAt(fd, fileSize, dataStart + compressed);
    OLMEntryEnd end;
    return EndOfDeclaredSizes(fd, fileSize, dataStart, compressed, 0, end);
}

bool OLMNextRecordBegins(const unsigned char* bytes, size_t count, bool atFileEnd) {
    return BeginsNextRecord(bytes, std::min<size_t>(count, 4), atFileEnd);
}

bool OLMDescriptorGivesSizes(const unsigned char* bytes, size_t count, bool atFileEnd, uint64_t compressed,
                             uint64_t uncompressed) {
    // Followed by the next record: a descriptor of 64-bit sizes read as one
    // of 32-bit sizes gives the high half of its compressed size (0) as the
    // uncompressed size, and then is followed by nothing.
    const DescriptorMatch match = MatchDescriptorIn(bytes, count, atFileEnd, compressed, &uncompressed, false);
    return match.found && match.followed;
}

bool OLMDataEndsBefore(const unsigned char* bytes, size_t count, bool atFileEnd, uint64_t compressed) {
    if (OLMNextRecordBegins(bytes, count, atFileEnd)) return true;
    const DescriptorMatch match = MatchDescriptorIn(bytes, count, atFileEnd, compressed, nullptr, false);
    return match.found && match.followed;
}

bool FindOLMDescriptorCRC(int fd, uint64_t fileSize, uint64_t at, uint64_t compressed, uint64_t uncompressed,
                          uint32_t& crc) {
    const DescriptorMatch match = MatchDescriptorAt(fd, fileSize, at, compressed, &uncompressed, false);
    if (match.found) crc = match.crc;
    return match.found;
}

// A streaming writer writes an empty entry as its local header and, right
// after it, its data descriptor (APPNOTE 4.3.9): the signature, which
// 4.3.9.3 leaves optional, the CRC-32 of no bytes (0), and sizes of 0, of 4
// bytes each or, in the Zip64 form, of 8. A stored entry's data may be any
// bytes, so no bytes prove that an entry is empty: what tells is which
// files' own bytes begin so. Twelve zero bytes begin many (disk images,
// sparse files, placeholders, the padding before a ZIP file that a disk
// image or a backup holds), so the form without the signature says nothing,
// and the walk after it waits for the archive's directory to show where the
// entry ended. The signature is ZIP's own, and no whole file begins with it
// followed by a CRC of 0: a ZIP file begins with a local header (4.3.6), the
// first segment of a split or spanned archive with this signature followed
// at once by its first local header (8.5.3), which read as a descriptor
// gives the CRC 0x04034b50, and an archive that needed one segment of them
// with 0x30304b50 (8.5.4). Only a piece of a ZIP file cut out right after an
// empty entry's header begins so. Such an ending still gives way to a
// descriptor further on that gives the entry's size, where the walk after
// it breaks off or runs into a cut: that one is read, as after the form
// without the signature.
bool EndsAtSignedEmptyDescriptor(const OLMEntryEnd& end) {
    return end.outcome == OLMEntryEnd::kFound && end.scanned && end.descriptorSigned && end.crcKnown && end.crc == 0 &&
           end.compressedSize == 0 && end.uncompressedSize == 0;
}
