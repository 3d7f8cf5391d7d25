#include "olm/zip/OLMLocalHeaderWalk.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "core/Limits.h"
#include "olm/zip/OLMEntryEnd.h"
#include "olm/zip/OLMZipFormat.h"

using namespace OLMZip;

OLMFileProxy::LocalWalkEnd WhatEndsTheOLMWalk(const unsigned char* bytes, size_t got) {
    if (BeginsSignature(bytes, got, kLocalHeaderSignature)) return OLMFileProxy::LocalWalkEnd::kFileEnds;
    for (uint32_t directory : {kCentralHeaderSignature, kEndOfDirectorySignature, kZip64EndSignature})
        if (BeginsSignature(bytes, got, directory)) return OLMFileProxy::LocalWalkEnd::kDirectory;
    return OLMFileProxy::LocalWalkEnd::kNoHeader;
}

size_t OLMFileProxy::PeekAt(uint64_t position, size_t count, size_t readAhead, const unsigned char*& bytes) {
    return m_window.Peek(fileno(m_file), m_fileSize, position, count, readAhead, bytes);
}

bool OLMFileProxy::ReadLocalHeaderAt(uint64_t position, EntryLocation& entry, size_t readAhead, LocalWalkEnd* end) {
    if (!m_repairedHeaders.empty()) {
        const auto repaired = m_repairedHeaders.find(position);
        if (repaired != m_repairedHeaders.end()) {
            entry = repaired->second;
            return true;
        }
    }
    entry = EntryLocation();
    const unsigned char* fixed = nullptr;
    const size_t got = PeekAt(position, kLocalHeaderSize, readAhead, fixed);
    if (got < kLocalHeaderSize || LE32(fixed) != kLocalHeaderSignature) {
        if (end) *end = WhatEndsTheOLMWalk(fixed, got);
        return false;
    }
    // The whole header, read again from its start: one window holds it.
    const size_t wholeLength = kLocalHeaderSize + OLMLocalHeaderLengths(fixed).Variable();
    if (PeekAt(position, wholeLength, readAhead, fixed) < wholeLength) {
        if (end) *end = LocalWalkEnd::kFileEnds;  // only the end of the file cuts a read short
        return false;
    }
    TakeOLMLocalHeader(position, fixed, fixed + kLocalHeaderSize, entry);
    return true;
}

bool OLMFileProxy::FollowDescriptorEntry(EntryLocation& entry, LocalWalkEnd& how, uint64_t& where,
                                         EarlyEndingForm* early) {
    const uint64_t declaredCompressed = entry.compressedSize;
    const OLMEntryEnd found = FindOLMEntryEnd(fileno(m_file), m_fileSize, entry.dataStart, entry.method,
                                              IsEncrypted(entry), declaredCompressed, entry.uncompressedSize,
                                              !entry.name.empty() && entry.name.back() == '/', m_endSearch);
    WalkedEntry walked;
    walked.compressedSize = found.compressedSize;
    walked.uncompressedSize = found.uncompressedSize;
    walked.crc = found.crc;
    walked.crcKnown = found.crcKnown;
    // A header that gives its CRC despite bit 3, where no descriptor
    // follows the data: that CRC is the data's, and is checked.
    if (found.outcome == OLMEntryEnd::kFound && !found.crcKnown && entry.crc != 0 &&
        (declaredCompressed == 0 || declaredCompressed == found.compressedSize)) {
        walked.crc = entry.crc;
        walked.crcKnown = true;
    }
    walked.cutShort = found.outcome == OLMEntryEnd::kFileEnds;
    walked.endLost = found.outcome == OLMEntryEnd::kDamaged || found.outcome == OLMEntryEnd::kCancelled;
    // What could not be read whole is listed as holding at least one byte
    // more than was found, so that it is a file that fails its read, not an
    // empty one or a folder.
    if (walked.cutShort || walked.endLost) walked.uncompressedSize = std::max<uint64_t>(walked.uncompressedSize, 1);
    m_walked[entry.localHeader] = walked;
    ApplyWalkedEnd(entry);
    // No bytes before a descriptor found in the data: zero bytes at its
    // start read so, and what follows them may still be the entry's. An
    // empty entry's descriptor with its signature begins no file's data.
    if (early) {
        const bool endedEarly = found.outcome == OLMEntryEnd::kFound && found.scanned && found.compressedSize == 0;
        *early = !endedEarly                          ? EarlyEndingForm::kNone
                 : EndsAtSignedEmptyDescriptor(found) ? EarlyEndingForm::kSignedEmpty
                                                      : EarlyEndingForm::kUnproven;
    }
    switch (found.outcome) {
        case OLMEntryEnd::kFound: m_walkPosition = found.next; return true;
        case OLMEntryEnd::kFileEnds:
            how = LocalWalkEnd::kInsideEntry;
            where = m_fileSize;
            return false;
        case OLMEntryEnd::kDamaged:
            how = LocalWalkEnd::kEntryEndLost;
            where = found.damageAt;
            return false;
        case OLMEntryEnd::kCancelled:
            how = LocalWalkEnd::kCancelled;
            where = found.damageAt;
            return false;
        case OLMEntryEnd::kNoNextRecord: break;
    }
    how = LocalWalkEnd::kNoHeader;
    where = found.damageAt;
    return false;
}

void OLMFileProxy::ApplyWalkedEnd(EntryLocation& entry) const {
    if (!(entry.flags & kFlagDataDescriptor)) return;
    const auto walked = m_walked.find(entry.localHeader);
    if (walked == m_walked.end()) return;
    entry.compressedSize = walked->second.compressedSize;
    entry.uncompressedSize = walked->second.uncompressedSize;
    entry.crc = walked->second.crc;
    entry.crcKnown = walked->second.crcKnown;
    entry.cutShort = walked->second.cutShort;
    entry.endLost = walked->second.endLost;
}

// A directory met by the walk is the archive's when its records and end
// records follow one another up to the file's end, or the file ends among
// them (cut short inside the directory, nothing of the entries is lost), or
// when its records describe entries the walk passed, whatever is damaged
// among them or after them: bytes inserted or lost, an end record or
// locator damaged, two end records, zeros after the archive. An attachment
// that is itself a ZIP file holds a directory and an end record of its own,
// after which more of the archive follows, whose records describe the
// entries of that file, at its own offsets: a walk that reached it went
// astray inside an entry, and what follows is lost. After an entry that
// may have ended early, a directory that ends the file proves nothing: a
// copy cut right after (or inside) the directory of the ZIP file stored in
// that entry ends so too; only records that describe the entries walked
// make it the archive's, or, where the file ends inside its first record,
// what is left of that record describing the archive's first entry. After
// an empty entry's descriptor with its signature, which no file's data
// begins with, a directory that ends the file is the archive's, as after
// any other entry.
bool OLMFileProxy::IsArchiveDirectory(uint64_t position) {
    if (AnyUnprovenEarlyEnding())
        return RecordsDescribeWalkedEntries(position) || CutFirstRecordDescribesFirstEntry(position);
    return DirectoryEndsTheFile(position) || RecordsDescribeWalkedEntries(position);
}

// The records among the bytes from position up to the next local header
// (or the file's end): a damaged record, or a byte lost or inserted, leaves
// the records after it to be found by their signatures. They describe the
// entries the walk passed when one of them points to a header the walk
// passed that gives its name, and none points to an entry the walk did not
// pass (a header before position, of the record's name).
bool OLMFileProxy::RecordsDescribeWalkedEntries(uint64_t position) {
    bool described = false;
    // Damage may leave a long way to the next header: a cancel is heard.
    const uint64_t kBytesPerCancelCheck = 1 << 20;
    for (uint64_t at = position; m_fileSize - at >= kCentralHeaderSize; ++at) {
        if ((at - position) % kBytesPerCancelCheck == kBytesPerCancelCheck - 1 && m_endSearch.isCancelled &&
            m_endSearch.isCancelled())
            return false;
        const unsigned char* b = nullptr;
        PeekAt(at, 4, kWalkReadAhead, b);
        const uint32_t signature = LE32(b);
        if (signature == kLocalHeaderSignature) break;
        if (signature != kCentralHeaderSignature) continue;
        switch (WhatRecordDescribes(at, position)) {
            case RecordDescribes::kWalkedEntry: described = true; break;
            case RecordDescribes::kEntryNotWalked: return false;
            case RecordDescribes::kNothingKnown: break;
        }
    }
    return described;
}

OLMFileProxy::RecordDescribes OLMFileProxy::WhatRecordDescribes(uint64_t position, uint64_t walkEnd) {
    const unsigned char* b = nullptr;
    if (PeekAt(position, kCentralHeaderSize, kWalkReadAhead, b) < kCentralHeaderSize)
        return RecordDescribes::kNothingKnown;
    uint64_t compressed = LE32(b + 20);
    uint64_t uncompressed = LE32(b + 24);
    uint64_t offset = LE32(b + 42);
    const uint16_t nameLength = LE16(b + 28);
    const uint16_t extraLength = LE16(b + 30);
    const size_t variableLength = size_t(nameLength) + extraLength;
    const unsigned char* variable = nullptr;
    if (PeekAt(position + kCentralHeaderSize, variableLength, kWalkReadAhead, variable) < variableLength)
        return RecordDescribes::kNothingKnown;
    if (offset == 0xFFFFFFFFu && !ApplyZip64Sizes(variable + nameLength, extraLength, uncompressed == 0xFFFFFFFFu,
                                                  compressed == 0xFFFFFFFFu, uncompressed, compressed, true, &offset))
        return RecordDescribes::kNothingKnown;
    std::string name, storedName;
    TakeName(variable, nameLength, name, storedName);
    const auto walked = m_walkedHeaders.find(offset);
    if (walked != m_walkedHeaders.end())
        return walked->second == std::hash<std::string>()(storedName.empty() ? name : storedName)
                   ? RecordDescribes::kWalkedEntry
                   : RecordDescribes::kNothingKnown;
    // A header of the record's name where the walk did not stand (its
    // signature may be what is damaged): the walk passed over an entry.
    if (offset >= walkEnd || nameLength == 0) return RecordDescribes::kNothingKnown;
    const unsigned char* header = nullptr;
    const std::string stored(reinterpret_cast<const char*>(variable), nameLength);
    if (PeekAt(offset, kLocalHeaderSize + nameLength, kLocateReadAhead, header) < kLocalHeaderSize + nameLength ||
        LE16(header + 26) != nameLength || std::memcmp(header + kLocalHeaderSize, stored.data(), nameLength) != 0)
        return RecordDescribes::kNothingKnown;
    return RecordDescribes::kEntryNotWalked;
}

// The fields of a central record (APPNOTE 4.3.12) and of the local header
// (4.3.7) that give the same thing, by their places in each: the version
// needed, the flags, the method, the time and the date. A record cut before
// its CRC tells no entry from another of one writer; its CRC, sizes, name
// length, offset and name, as far as the file holds them, tell which entry
// it describes. A ZIP file stored in an entry describes its own first entry
// first, which lies after that entry's header, never the archive's first.
bool OLMFileProxy::CutFirstRecordDescribesFirstEntry(uint64_t position) {
    constexpr size_t kThroughCRC = 20;
    if (m_firstWalkedHeader == kNoEntry || m_fileSize - position < kThroughCRC) return false;
    const unsigned char* b = nullptr;
    const size_t got = PeekAt(position, kCentralHeaderSize + 0xFFFF, kWalkReadAhead, b);
    if (got < kThroughCRC) return false;
    const std::vector<unsigned char> record(b, b + got);
    if (got >= kCentralHeaderSize && got >= kCentralHeaderSize + OLMCentralRecordLengths(record.data()).Variable() +
                                                OLMCentralRecordLengths(record.data()).comment)
        return false;  // whole: RecordsDescribeWalkedEntries judges it
    EntryLocation first;
    if (!ReadLocalHeaderAt(m_firstWalkedHeader, first, kLocateReadAhead) || first.refused) return false;
    ApplyWalkedEnd(first);
    const unsigned char* local = nullptr;
    const size_t headerLength = kLocalHeaderSize + first.nameLength;
    if (PeekAt(m_firstWalkedHeader, headerLength, kLocateReadAhead, local) < headerLength) return false;
    for (const size_t field : {size_t(4), size_t(6), size_t(8), size_t(10), size_t(12)})
        if (LE16(&record[field + 2]) != LE16(local + field)) return false;
    if (!first.crcKnown || LE32(&record[16]) != first.crc) return false;
    // A 32-bit field escaped to Zip64 gives its value after the name.
    const auto agrees = [&](size_t at, uint64_t value) {
        return got < at + 4 || LE32(&record[at]) == 0xFFFFFFFFu || LE32(&record[at]) == (value & 0xFFFFFFFFu);
    };
    if (!agrees(20, first.compressedSize) || !agrees(24, first.uncompressedSize) || !agrees(42, m_firstWalkedHeader))
        return false;
    if (got >= 30 && LE16(&record[28]) != first.nameLength) return false;
    const size_t nameThere =
        got > kCentralHeaderSize ? std::min<size_t>(got - kCentralHeaderSize, first.nameLength) : 0;
    return std::memcmp(&record[kCentralHeaderSize], local + kLocalHeaderSize, nameThere) == 0;
}

bool OLMFileProxy::DirectoryEndsTheFile(uint64_t position) {
    while (position < m_fileSize) {
        const unsigned char* b = nullptr;
        const size_t got = PeekAt(position, kCentralHeaderSize, kWalkReadAhead, b);
        if (got < 4) return true;  // the file ends in a signature the walk took for one
        const uint32_t signature = LE32(b);
        uint64_t length = 0;
        if (signature == kCentralHeaderSignature) {
            if (got < kCentralHeaderSize) return true;
            length = kCentralHeaderSize + LE16(b + 28) + LE16(b + 30) + LE16(b + 32);
        } else if (signature == kZip64EndSignature) {
            if (got < 12) return true;
            length = LE64(b + 4);
            if (length > m_fileSize - position - 12) return true;
            length += 12;
        } else if (signature == kZip64LocatorSignature) {
            length = kZip64LocatorSize;
        } else if (signature == kEndOfDirectorySignature) {
            if (got < kEndRecordSize) return true;
            return position + kEndRecordSize + LE16(b + 20) >= m_fileSize;
        } else {
            return false;
        }
        position += length;
    }
    return true;
}

// Each entry is passed by the sizes its header gives or, written with a data
// descriptor, by where its data is found to end; the walk never looks for a
// header inside an entry's data. Walking after a faulty central directory,
// it lists only the entries no record described. Entries found after an
// ending that may be too early (see WalkStep) wait until the walk tells
// whether they lie inside that entry's data.
bool OLMFileProxy::ReadNextLocalHeader(OLMZipEntryInfo& info) {
    for (;;) {
        if (!m_walkQueue.empty()) {
            info = m_walkQueue.front();
            m_walkQueue.pop_front();
            return true;
        }
        // A walk that ended stays ended: listing again lists nothing more.
        if (m_localWalkEnded || m_endOfEntries) {
            m_endOfEntries = true;
            return false;
        }
        WalkStep();
    }
}

// Takes the walk one entry on, or to its end.
void OLMFileProxy::WalkStep() {
    const uint64_t here = m_walkPosition;
    if (here == m_centralStart) {
        EndOrResolveWalk(LocalWalkEnd::kDirectory, here, false);
        return;
    }
    EntryLocation entry;
    LocalWalkEnd end = LocalWalkEnd::kNoHeader;
    const bool read = ReadLocalHeaderAt(here, entry, kWalkReadAhead, &end);
    if (!read || entry.refused) {
        std::string damage;
        if (end != LocalWalkEnd::kFileEnds && RepairHeaderByFoundRecord(here, entry, damage)) {
            NoteRepairedHeader(entry, damage);
        } else if (!read) {
            if (end == LocalWalkEnd::kNoHeader && RereadLastEntryByRecord(here)) return;
            // Bytes that are no header may still be the archive's directory,
            // its first record damaged; one that is not the archive's lies
            // inside an entry.
            bool strayDirectory = false;
            if (end == LocalWalkEnd::kDirectory && !IsArchiveDirectory(here)) {
                end = LocalWalkEnd::kNoHeader;
                strayDirectory = true;
            } else if (end == LocalWalkEnd::kNoHeader && RecordsDescribeWalkedEntries(here)) {
                end = LocalWalkEnd::kDirectory;
            }
            EndOrResolveWalk(end, here, strayDirectory);
            return;
        } else {
            EndOrResolveWalk(LocalWalkEnd::kRefusedHeader, here, false);
            return;
        }
    }
    const std::string walkedName = entry.storedName.empty() ? entry.name : entry.storedName;
    if (m_firstWalkedHeader == kNoEntry) m_firstWalkedHeader = here;
    m_lastWalkedHeader = here;
    m_lastLocalEntry = walkedName;
    m_walkedHeaders[here] = std::hash<std::string>()(walkedName);
    // An entry a record of a faulty directory describes is passed by the
    // sizes that record gives, where its header defers them.
    const OLMClaimedHeaders::Sizes* claimed = m_gapWalk ? m_claimedHeaders.Find(here) : nullptr;
    const bool described = claimed != nullptr;
    if (described && (entry.flags & kFlagDataDescriptor)) {
        entry.compressedSize = claimed->compressed;
        entry.uncompressedSize = claimed->uncompressed;
    }
    LocalWalkEnd stop = LocalWalkEnd::kDirectory;
    uint64_t stopAt = m_fileSize;
    bool goesOn = true;
    EarlyEndingForm early = EarlyEndingForm::kNone;
    if (entry.flags & kFlagDataDescriptor) {
        goesOn = FollowDescriptorEntry(entry, stop, stopAt, &early);
        if (!goesOn && stop != LocalWalkEnd::kCancelled && ReadWalkedHeaderByRecord(here, entry)) {
            m_lastLocalEntry = OLMStoredName(entry);
            m_walkedHeaders[here] = std::hash<std::string>()(m_lastLocalEntry);
            goesOn = FollowDescriptorEntry(entry, stop, stopAt, &early);
        }
    } else if (entry.compressedSize > m_fileSize - std::min(m_fileSize, entry.dataStart)) {
        // A declared size beyond the file's end leaves nothing to walk
        // after this entry; the entry itself fails when it is read.
        goesOn = false;
        stop = LocalWalkEnd::kInsideEntry;
    } else {
        m_walkPosition = entry.dataStart + entry.compressedSize;
    }
    if (!described) {
        OLMZipEntryInfo info;
        info.name = entry.name;
        info.storedName = entry.storedName;
        info.offset = ToLocalEntryOffset(here);
        info.size = entry.uncompressedSize;
        info.encrypted = IsEncrypted(entry);
        // An entry whose data may run on past where it was taken to end
        // waits, with all after it, until the walk tells which end holds.
        if (early != EarlyEndingForm::kNone)
            m_earlyEndings.push_back(EarlyEnding{here, entry, m_walkTentative.size(),
                                                 entry.dataStart + entry.compressedSize,
                                                 early == EarlyEndingForm::kSignedEmpty});
        m_walkTentative.push_back(info);
        if (m_earlyEndings.empty()) CommitTentativeEntries();
    }
    if (!goesOn) EndOrResolveWalk(stop, stopAt, false);
}

// A walk that goes on after an entry's early ending up to the archive's own
// directory holds, and so do the entries it found: the directory says where
// the archive's entries lie. Anything else (the end of a file cut short,
// damage, a directory that is not the archive's) leaves open that the walk
// went into the entry's own data (a ZIP file stored in an attachment after
// zero bytes, which read as the data descriptor of an empty entry), and
// what was found there is never taken for the archive's entries: the entry
// runs on to the next place a descriptor gives its size, after which the
// walk goes on, or, where there is none, holds all that follows its early
// ending, and the loss is said. An entry that ended at an empty entry's
// descriptor with its signature, which begins no file's data, is empty
// where no descriptor further on gives its size: the walk after it holds up
// to where it was cut or broke off, as after any other entry. A directory
// that is not the archive's is that of a ZIP file inside an entry's data:
// of the first entry that ended early without that signature, else of the
// first that ended early.
void OLMFileProxy::EndOrResolveWalk(LocalWalkEnd how, uint64_t position, bool strayDirectory) {
    const bool brokeOff =
        how == LocalWalkEnd::kNoHeader || how == LocalWalkEnd::kRefusedHeader || how == LocalWalkEnd::kEntryEndLost;
    const bool cut = how == LocalWalkEnd::kFileEnds || how == LocalWalkEnd::kInsideEntry;
    if ((brokeOff || cut) && !m_earlyEndings.empty()) {
        size_t which = 0;
        const OLMEntryEnd later = FindLaterEnding(which);
        if (later.outcome == OLMEntryEnd::kFound) {
            // What the walk passed beyond the later ending is walked again.
            const uint64_t reached = cut ? m_fileSize : position;
            if (reached > later.next) m_rewalkedBytes += reached - later.next;
            const uint64_t bound =
                std::max(VelquistLimits::kMinRewalkBytes, m_fileSize * VelquistLimits::kRewalkFileMultiple);
            if (m_rewalkedBytes <= bound) {
                TakeLaterEnding(m_earlyEndings[which], later, cut ? 0 : position);
                return;
            }
            const EarlyEnding early = m_earlyEndings.front();
            KeepInsideEarlyEnding(early, false, later.next, EarlyEndingRead::kPastRewalkBound);
            EndLocalWalk(LocalWalkEnd::kRewalkBound, later.next);
            return;
        }
        if (later.outcome == OLMEntryEnd::kCancelled) {
            // A cancelled listing lists nothing it has not shown to hold.
            m_walkTentative.resize(m_earlyEndings.front().listed + 1);
            how = LocalWalkEnd::kCancelled;
        } else {
            const auto unproven = std::find_if(m_earlyEndings.begin(), m_earlyEndings.end(),
                                               [](const EarlyEnding& early) { return !early.signedEmpty; });
            if (strayDirectory || unproven != m_earlyEndings.end()) {
                const EarlyEnding early = unproven != m_earlyEndings.end() ? *unproven : m_earlyEndings.front();
                const bool toTheEnd = cut || strayDirectory;
                KeepInsideEarlyEnding(early, toTheEnd, position,
                                      strayDirectory ? EarlyEndingRead::kForeignDirectory
                                      : cut          ? EarlyEndingRead::kCutUnproven
                                                     : EarlyEndingRead::kBrokeOffUnproven);
                if (toTheEnd)
                    EndLocalWalk(LocalWalkEnd::kInsideEntry, m_fileSize);
                else
                    EndLocalWalk(LocalWalkEnd::kEntryEndLost, position);
                return;
            }
        }
    }
    CommitTentativeEntries();
    m_earlyEndings.clear();
    EndLocalWalk(how, position);
}

bool OLMFileProxy::AnyUnprovenEarlyEnding() const {
    return std::any_of(m_earlyEndings.begin(), m_earlyEndings.end(),
                       [](const EarlyEnding& early) { return !early.signedEmpty; });
}

void OLMFileProxy::CommitTentativeEntries() {
    for (OLMZipEntryInfo& info : m_walkTentative) {
        m_walkQueue.push_back(info);
        if (m_gapWalk) ++m_gapEntries;
    }
    m_walkTentative.clear();
}

OLMEntryEnd OLMFileProxy::FindLaterEnding(size_t& which) {
    std::vector<OLMSoughtEnd> sought;
    uint64_t from = ~0ull;
    for (const EarlyEnding& early : m_earlyEndings) {
        const OLMEntryLocation& entry = early.entry;
        sought.push_back(
            OLMSoughtEnd{entry.dataStart, early.endedAt + 1, entry.method == kMethodStored && !IsEncrypted(entry)});
        from = std::min(from, early.endedAt + 1);
    }
    from = std::max(from, m_laterEndingsSoughtTo);
    const OLMEntryEnd later = FindLaterOLMEntryEnd(fileno(m_file), m_fileSize, sought, from, m_endSearch, which);
    if (later.outcome == OLMEntryEnd::kFound)
        m_laterEndingsSoughtTo = sought[which].dataStart + later.compressedSize + 1;
    else if (later.outcome == OLMEntryEnd::kFileEnds)
        m_laterEndingsSoughtTo = m_fileSize;
    return later;
}

// The entry ends at its later ending: what the walk found after its early
// one is dropped, and the walk goes on from there. brokeOffAt is where the
// walk after the early ending broke off; 0 when it held as well (to the end
// of a file cut short), so that both endings hold.
void OLMFileProxy::TakeLaterEnding(const EarlyEnding& early, const OLMEntryEnd& later, uint64_t brokeOffAt) {
    const size_t inside = m_walkTentative.size() - early.listed - 1;
    WalkedEntry& walked = m_walked[early.header];
    walked.compressedSize = later.compressedSize;
    walked.uncompressedSize = later.uncompressedSize;
    walked.crc = later.crc;
    walked.crcKnown = later.crcKnown;
    m_walkTentative.resize(early.listed + 1);
    m_walkTentative.back().size = later.uncompressedSize;
    const EarlyEnding taken = early;
    while (!m_earlyEndings.empty() && m_earlyEndings.back().listed >= taken.listed) m_earlyEndings.pop_back();
    m_walkPosition = later.next;
    m_lastWalkedHeader = taken.header;
    m_lastLocalEntry = OLMStoredName(taken.entry);
    NoteEntryInsideEntry(taken.entry, inside,
                         brokeOffAt == 0 ? EarlyEndingRead::kToEitherEnding : EarlyEndingRead::kToLaterEnding,
                         later.compressedSize, brokeOffAt);
    if (m_earlyEndings.empty()) CommitTentativeEntries();
}

void OLMFileProxy::KeepInsideEarlyEnding(const EarlyEnding& early, bool cut, uint64_t position, EarlyEndingRead read) {
    WalkedEntry& walked = m_walked[early.header];
    const uint64_t end = cut ? m_fileSize : std::max(position, early.entry.dataStart);
    walked.compressedSize = walked.uncompressedSize =
        std::min(m_fileSize, end) - std::min(m_fileSize, early.entry.dataStart);
    walked.uncompressedSize = std::max<uint64_t>(walked.uncompressedSize, 1);
    walked.crcKnown = false;
    walked.cutShort = cut;
    walked.endLost = !cut;
    const size_t inside = m_walkTentative.size() - early.listed - 1;
    m_walkTentative.resize(early.listed + 1);
    m_walkTentative.back().size = walked.uncompressedSize;
    CommitTentativeEntries();
    m_earlyEndings.clear();
    m_lastLocalEntry = OLMStoredName(early.entry);
    NoteEntryInsideEntry(early.entry, inside, read, 0, position);
}
