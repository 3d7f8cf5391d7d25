// The archive reader's reading of a local header one byte of damage left
// unreadable or misplaced (its signature, its name length, the length of its
// extra field), by the central directory record that points to it: the
// record is whole, says where the header begins and what it holds, and the
// data, checked against the record's CRC, says where it begins.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "olm/zip/OLMEntryEnd.h"
#include "olm/zip/OLMFileProxy.h"
#include "olm/zip/OLMZipFormat.h"

using namespace OLMZip;

namespace {

// How many blocks of an extra field are followed to find where it may end:
// the fields writers leave hold one to three.
constexpr int kExtraBlocksFollowed = 8;

// Where an extra field that begins at extra (up to available bytes there) may
// end: after each of its first blocks, as far as they lie whole in the bytes.
std::vector<uint16_t> ExtraFieldEnds(const unsigned char* extra, size_t available) {
    std::vector<uint16_t> ends;
    size_t pos = 0;
    for (int block = 0; block < kExtraBlocksFollowed && available - pos >= 4; ++block) {
        const size_t length = LE16(extra + pos + 2);
        if (length > available - pos - 4 || pos + 4 + length > 0xFFFF) break;
        pos += 4 + length;
        ends.push_back(static_cast<uint16_t>(pos));
    }
    return ends;
}

// How many of the places an end stands after are decoded from, at most: a
// record's signature stands in few places, but a ZIP file stored in the data
// that follows holds many, and each costs a read of the whole entry.
constexpr int kDataStartsDecoded = 8;

void AddOnce(std::vector<uint16_t>& values, uint16_t value) {
    if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
}

}  // namespace

bool OLMFileProxy::ReadHeaderOfRecord(const EntryLocation& record, EntryLocation& local, std::string& damage) {
    damage.clear();
    const bool read = ReadLocalHeaderAt(record.localHeader, local, kWalkReadAhead);
    // A whole header, of a name as long as the record's (a name damaged
    // within is the archive store's to judge), that places the data where
    // it is, is taken as it reads.
    if (read && !local.refused && local.extraWhole && local.nameLength == record.nameLength &&
        PlacesDataRight(record, local))
        return true;
    EntryLocation repaired;
    if (!RepairHeaderByRecord(record, repaired, damage)) return read;
    local = repaired;
    return true;
}

bool OLMFileProxy::PeekDataEnd(uint64_t dataStart, uint64_t compressed, const unsigned char*& bytes, size_t& count,
                               bool& atFileEnd) {
    if (dataStart > m_fileSize || compressed > m_fileSize - dataStart) return false;
    const uint64_t end = dataStart + compressed;
    count = PeekAt(end, kOLMDataEndLook, kWalkReadAhead, bytes);
    atFileEnd = end + count == m_fileSize;
    return true;
}

bool OLMFileProxy::EndStandsAt(uint64_t dataStart, uint64_t compressed) {
    const unsigned char* bytes = nullptr;
    size_t count = 0;
    bool atFileEnd = false;
    return PeekDataEnd(dataStart, compressed, bytes, count, atFileEnd) &&
           OLMDataEndsBefore(bytes, count, atFileEnd, compressed);
}

// An extra field length damaged to another that still reads whole (to 0,
// where the field holds blocks) places the data among the field's bytes.
// What follows the data where the record's compressed size (or the
// header's own) ends it shows that it was placed right: one short read,
// most often inside the bytes read for the header. Only where neither does
// (bytes some writer left between entries, or damage) does the data decide,
// decoded whole to the record's or the header's description. Data of no
// bytes decodes whole anywhere: only its end shows where it lies.
bool OLMFileProxy::PlacesDataRight(const EntryLocation& record, const EntryLocation& local) {
    if (EndStandsAt(local.dataStart, record.compressedSize) ||
        (local.sizesKnown && EndStandsAt(local.dataStart, local.compressedSize)))
        return true;
    EntryLocation byRecord = record;
    byRecord.dataStart = local.dataStart;
    // Data that cannot be decoded at all cannot tell another place either.
    if (IsEncrypted(byRecord) || (byRecord.method != kMethodStored && byRecord.method != kMethodDeflated)) return true;
    return (byRecord.uncompressedSize != 0 && DecodesWhole(byRecord)) ||
           (local.sizesKnown && local.uncompressedSize != 0 && DecodesWhole(local));
}

bool OLMFileProxy::RepairHeaderByRecord(const EntryLocation& record, EntryLocation& local, std::string& damage) {
    const uint64_t at = record.localHeader;
    const unsigned char* bytes = nullptr;
    if (PeekAt(at, kLocalHeaderSize, kLocateReadAhead, bytes) < kLocalHeaderSize) return false;
    unsigned char fixed[kLocalHeaderSize];
    std::memcpy(fixed, bytes, kLocalHeaderSize);
    const OLMRecordLengths given = OLMLocalHeaderLengths(fixed);
    // The header is the record's only when the record's name follows its
    // fixed bytes: one damaged byte leaves the name or a length whole.
    const size_t look = kLocalHeaderSize + std::max<size_t>(record.nameLength, given.name) + 0xFFFF;
    const size_t got = PeekAt(at, look, kLocateReadAhead, bytes);
    if (got < kLocalHeaderSize + record.nameLength) return false;
    std::string name, storedName;
    TakeName(bytes + kLocalHeaderSize, record.nameLength, name, storedName);
    if (name != record.name || storedName != record.storedName) return false;
    std::vector<uint16_t> nameLengths{given.name};
    AddOnce(nameLengths, record.nameLength);
    // Each name length the header or the record gives, with each length of
    // the extra field it may have (the one given, where its blocks end, the
    // record's, none), those at which its blocks end exactly first, until the data
    // that follows fits the record: decoded whole, its CRC the record's.
    // Data of no bytes fits any place: there the next record (or the data
    // descriptor of no bytes) must follow.
    struct Candidate {
        uint16_t name, extra;
        bool exact;
    };
    std::vector<Candidate> candidates;
    for (uint16_t nameLength : nameLengths) {
        if (got < kLocalHeaderSize + nameLength) continue;
        const unsigned char* extra = bytes + kLocalHeaderSize + nameLength;
        const size_t available = got - kLocalHeaderSize - nameLength;
        std::vector<uint16_t> extraLengths{given.extra};
        for (uint16_t end : ExtraFieldEnds(extra, available)) AddOnce(extraLengths, end);
        AddOnce(extraLengths, record.extraLength);
        AddOnce(extraLengths, 0);
        for (uint16_t extraLength : extraLengths)
            candidates.push_back(
                Candidate{nameLength, extraLength, extraLength <= available && OLMExtraFieldWhole(extra, extraLength)});
    }
    std::stable_partition(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.exact; });
    EntryLocation trial = record;
    trial.localHeader = at;
    trial.sizesKnown = false;
    trial.refused = false;
    trial.extraWhole = true;
    const bool withDescriptor = (fixed[6] & kFlagDataDescriptor) != 0;
    const auto fits = [&](uint64_t dataStart) {
        trial.dataStart = dataStart;
        if (trial.dataStart > m_fileSize || trial.compressedSize > m_fileSize - trial.dataStart) return false;
        return trial.uncompressedSize != 0
                   ? DecodesWhole(trial)
                   : OLMEntryEndsAt(fileno(m_file), m_fileSize, trial.dataStart, trial.compressedSize, withDescriptor);
    };
    bool found = false;
    for (const Candidate& candidate : candidates) {
        if (!fits(at + kLocalHeaderSize + candidate.name + candidate.extra)) continue;
        trial.nameLength = candidate.name;
        trial.extraLength = candidate.extra;
        found = true;
        break;
    }
    // An extra field whose blocks do not show where it ends (padding, more
    // blocks than are followed, a block's length damaged too): any length it
    // may have, after which the data ends where an end stands.
    uint16_t extraLength = 0;
    if (!found && FindDataStartByItsEnd(record, at + kLocalHeaderSize + record.nameLength, fits, extraLength)) {
        trial.nameLength = record.nameLength;
        trial.extraLength = extraLength;
        found = true;
    }
    if (!found) return false;
    std::vector<const char*> damaged;
    if (LE32(fixed) != kLocalHeaderSignature) damaged.push_back("signature");
    if (trial.nameLength != given.name) damaged.push_back("name length");
    if (trial.extraLength != given.extra) damaged.push_back("extra field length");
    // A header whole after all (its name another of the record's length,
    // an extra field padded) is read as it reads.
    if (damaged.empty()) return false;
    damage.clear();
    for (size_t i = 0; i < damaged.size(); ++i)
        damage += std::string(i == 0 ? "" : i + 1 == damaged.size() ? " and " : ", ") + damaged[i];
    local = trial;
    m_repairedHeaders[at] = trial;
    return true;
}

bool OLMFileProxy::FindDataStartByItsEnd(const EntryLocation& record, uint64_t extraStart,
                                         const std::function<bool(uint64_t)>& fits, uint16_t& extraLength) {
    if (extraStart > m_fileSize || record.compressedSize > m_fileSize - extraStart) return false;
    // Where the data ends for each length from 0 to the largest, and what
    // follows there: one read of at most 64 KiB, in the damaged archive only.
    const uint64_t firstEnd = extraStart + record.compressedSize;
    std::vector<unsigned char> ends(
        static_cast<size_t>(std::min<uint64_t>(0xFFFF + kOLMDataEndLook, m_fileSize - firstEnd)));
    const size_t got = ReadAt(fileno(m_file), firstEnd, ends.data(), ends.size());
    const bool toFileEnd = firstEnd + got == m_fileSize;
    int tried = 0;
    for (size_t length = 0; length <= 0xFFFF && length <= got && tried < kDataStartsDecoded; ++length) {
        if (!OLMDataEndsBefore(ends.data() + length, got - length, toFileEnd, record.compressedSize)) continue;
        ++tried;
        if (fits(extraStart + length)) {
            extraLength = static_cast<uint16_t>(length);
            return true;
        }
    }
    return false;
}

bool OLMFileProxy::RepairHeaderByFoundRecord(uint64_t position, EntryLocation& entry, std::string& damage) {
    // After a faulty directory its records were each checked already.
    if (!m_localMode) return false;
    const EntryLocation* record = FoundRecordFor(position, position);
    return record && RepairHeaderByRecord(*record, entry, damage);
}

const OLMFileProxy::EntryLocation* OLMFileProxy::FoundRecordFor(uint64_t header, uint64_t searchFrom) {
    if (!m_recordsSearched) {
        m_recordsSearched = true;
        FindRecordsFrom(searchFrom);
    }
    const auto record = m_foundRecords.find(header);
    return record == m_foundRecords.end() ? nullptr : &record->second;
}

bool OLMFileProxy::RereadLastEntryByRecord(uint64_t position) {
    if (!m_localMode || m_lastWalkedHeader == kNoEntry || m_repairedHeaders.count(m_lastWalkedHeader)) return false;
    EntryLocation walked;
    // An entry passed by where its data was found to end (written with a
    // data descriptor) was placed by its data, not its header's lengths.
    if (!ReadLocalHeaderAt(m_lastWalkedHeader, walked, kLocateReadAhead) || (walked.flags & kFlagDataDescriptor))
        return false;
    const EntryLocation* record = FoundRecordFor(m_lastWalkedHeader, position);
    EntryLocation entry;
    std::string damage;
    // Listed already under the name its header gives: only a header whose
    // name the record gives too is read again.
    if (!record || !RepairHeaderByRecord(*record, entry, damage)) return false;
    if (OLMStoredName(entry) != OLMStoredName(walked) || entry.dataStart + entry.compressedSize == position) {
        m_repairedHeaders.erase(m_lastWalkedHeader);
        return false;
    }
    NoteRepairedHeader(entry, damage);
    m_walkPosition = entry.dataStart + entry.compressedSize;
    return true;
}

bool OLMFileProxy::ReadWalkedHeaderByRecord(uint64_t position, EntryLocation& entry) {
    if (!m_localMode || m_repairedHeaders.count(position)) return false;
    const EntryLocation* record = FoundRecordFor(position, position);
    EntryLocation repaired;
    std::string damage;
    // Not listed yet: a header whose name length is what was damaged is read
    // under the name its record gives, which stands where the header's name
    // begins.
    if (!record || !RepairHeaderByRecord(*record, repaired, damage)) return false;
    NoteRepairedHeader(repaired, damage);
    entry = repaired;
    return true;
}

// Every record's signature from position to the end of the file, once in
// the walk: the directory lies after the entries. A record pointing before
// itself is kept, the first for each header.
void OLMFileProxy::FindRecordsFrom(uint64_t position) {
    const size_t kPiece = 1 << 20;
    std::vector<unsigned char> piece(kPiece + 3);
    for (uint64_t at = position; at < m_fileSize;) {
        if (m_endSearch.isCancelled && m_endSearch.isCancelled()) return;
        const size_t got = ReadAt(fileno(m_file), at, piece.data(), piece.size());
        if (got < 4) return;
        for (size_t i = 0; i + 4 <= got; ++i) {
            if (piece[i] != 'P' || LE32(&piece[i]) != kCentralHeaderSignature) continue;
            const unsigned char* fixed = nullptr;
            if (PeekAt(at + i, kCentralHeaderSize, kLocateReadAhead, fixed) < kCentralHeaderSize) continue;
            unsigned char kept[kCentralHeaderSize];
            std::memcpy(kept, fixed, kCentralHeaderSize);
            const size_t variableLength = OLMCentralRecordLengths(kept).Variable();
            const unsigned char* variable = nullptr;
            if (PeekAt(at + i + kCentralHeaderSize, variableLength, kLocateReadAhead, variable) < variableLength)
                continue;
            EntryLocation record;
            if (TakeOLMCentralRecord(kept, variable, record) && record.localHeader < at + i)
                m_foundRecords.emplace(record.localHeader, record);
        }
        at += got - 3;
        if (got < piece.size()) return;
    }
}
