#include "olm/zip/OLMCentralDirectory.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "core/ErrorLogFile.h"
#include "core/Limits.h"
#include "olm/zip/OLMEntryEnd.h"
#include "olm/zip/OLMFileProxy.h"
#include "olm/zip/OLMZipFormat.h"

using namespace OLMZip;

bool OLMClaimedHeaders::Claim(uint64_t header, const Sizes& sizes) {
    if (!m_outOfOrder.empty() && m_outOfOrder.count(header)) return false;
    if (m_inOrder.empty() || header > m_inOrder.back().header) {
        m_inOrder.push_back(Claimed{header, sizes});
        return true;
    }
    if (Find(header)) return false;
    return m_outOfOrder.emplace(header, sizes).second;
}

const OLMClaimedHeaders::Sizes* OLMClaimedHeaders::Find(uint64_t header) const {
    const auto at = std::lower_bound(m_inOrder.begin(), m_inOrder.end(), header,
                                     [](const Claimed& claimed, uint64_t value) { return claimed.header < value; });
    if (at != m_inOrder.end() && at->header == header) return &at->sizes;
    const auto other = m_outOfOrder.find(header);
    return other == m_outOfOrder.end() ? nullptr : &other->second;
}

// Info-ZIP writing Zip64 archives to a pipe (`zip -fz -`) escapes the end
// record's directory offset to a Zip64 end record it then leaves out. The
// directory still ends where the end record begins, so its size places it,
// where its first record must stand.
static void PlaceEscapedDirectoryByItsEnd(int fd, OLMDirectoryEnd& given) {
    constexpr uint64_t kEscaped = 0xFFFFFFFF;
    if (given.offset != kEscaped || given.size > given.end) return;
    unsigned char first[4];
    if (ReadAt(fd, given.end - given.size, first, sizeof first) != sizeof first ||
        LE32(first) != kCentralHeaderSignature)
        return;
    given.offset = given.end - given.size;
    given.placedByEnd = true;
}

// The directory must end where its end records begin: the end record of an
// archive cut short may be one of an attachment that is itself a ZIP file (a
// document, a spreadsheet), whose directory lies elsewhere in it, and through
// which this archive's own entries would all be lost.
bool FindOLMDirectoryEnd(int fd, uint64_t fileSize, OLMDirectoryEnd& found) {
    if (fileSize < kEndRecordSize) return false;
    const uint64_t reach = std::min<uint64_t>(fileSize, kEndRecordSize + kLargestComment);
    const uint64_t tailStart = fileSize - reach;
    std::vector<unsigned char> tail(static_cast<size_t>(reach));
    if (ReadAt(fd, tailStart, tail.data(), tail.size()) != tail.size()) return false;
    size_t at = tail.size() - kEndRecordSize + 1;
    do {
        if (at-- == 0) return false;
    } while (LE32(&tail[at]) != kEndOfDirectorySignature);
    const unsigned char* end = &tail[at];
    const uint64_t endPosition = tailStart + at;
    OLMDirectoryEnd given;
    given.count = LE16(end + 10);
    given.size = LE32(end + 12);
    given.offset = LE32(end + 16);
    given.end = endPosition;
    unsigned char locator[kZip64LocatorSize];
    unsigned char record[kZip64EndRecordSize];
    if (endPosition >= kZip64LocatorSize &&
        ReadAt(fd, endPosition - kZip64LocatorSize, locator, sizeof locator) == sizeof locator &&
        LE32(locator) == kZip64LocatorSignature &&
        ReadAt(fd, LE64(locator + 8), record, sizeof record) == sizeof record && LE32(record) == kZip64EndSignature) {
        given.count = LE64(record + 32);
        given.size = LE64(record + 40);
        given.offset = LE64(record + 48);
        given.end = LE64(locator + 8);
        given.byZip64 = true;
    } else {
        PlaceEscapedDirectoryByItsEnd(fd, given);
    }
    if (given.offset > fileSize || given.size > fileSize - given.offset || given.offset + given.size != given.end)
        return false;
    // A damaged offset that puts the directory where an entry begins would
    // have the walk of the local headers stop there, as at the directory,
    // and lose every entry from there on.
    unsigned char first[4];
    if (given.size >= sizeof first && ReadAt(fd, given.offset, first, sizeof first) == sizeof first &&
        LE32(first) == kLocalHeaderSignature)
        return false;
    found = given;
    return true;
}

bool OLMFileProxy::LocateCentralDirectory() {
    OLMDirectoryEnd found;
    if (!FindOLMDirectoryEnd(fileno(m_file), m_fileSize, found)) return false;
    m_centralStart = found.offset;
    m_nextCentralRecord = found.offset;
    m_centralEnd = found.offset + found.size;
    m_declaredEntries = found.count;
    m_declaredByZip64 = found.byZip64;
    m_directoryPlacedByEnd = found.placedByEnd;
    // Every record takes 46 bytes at least: a count beyond that is no count.
    // The size is only a claim too, up to the whole file's.
    m_claimedHeaders.Reserve(static_cast<size_t>(std::min<uint64_t>(
        {found.count, found.size / kCentralHeaderSize, VelquistLimits::kMaxDirectoryRecordsReserved})));
    return true;
}

// One record after the other, up to the directory's end: the end record's
// count only serves to check what was found. Each record is checked against
// the local header it points to. A directory that is damaged, holds fewer
// records than its end record counts, or has records that point where no
// local header of their own is, no longer describes every entry: the local
// headers are then walked for those it does not describe.
bool OLMFileProxy::ReadNextCentralRecord(OLMZipEntryInfo& info) {
    for (;;) {
        // The walk that lists what the directory does not describe lists
        // the entries it found up to its end, those it holds back included
        // once it has ended.
        if (m_gapWalk) return ReadNextLocalHeader(info);
        if (m_endOfEntries) return false;
        if (m_centralEnd - m_nextCentralRecord < kCentralHeaderSize) {
            EndCentralWalk(false);
            continue;
        }
        EntryLocation entry;
        uint64_t length = 0;
        const bool parsed = ReadCentralRecord(m_nextCentralRecord, entry, &length);
        // A record that is not there, or runs past the directory, ends the
        // walk of the records; one whose Zip64 sizes cannot be found only
        // cannot be located.
        if (length == 0 || length > m_centralEnd - m_nextCentralRecord) {
            EndCentralWalk(true);
            continue;
        }
        m_nextCentralRecord += length;
        ++m_entriesFound;
        const uint64_t record = m_nextCentralRecord - length;
        EntryLocation local;
        std::string headerDamage;
        bool own = parsed && ReadHeaderOfRecord(entry, local, headerDamage);
        std::string disagreement;
        const bool sameName = OLMStoredName(local) == OLMStoredName(entry);
        const OLMClaimedHeaders::Sizes described{entry.compressedSize, entry.uncompressedSize};
        // The record as it describes the entry, kept only where its header
        // disagrees with it.
        EntryLocation byRecord;
        if (own) {
            if (HeaderSaysEmpty(entry, local)) local.sizesKnown = true;
            disagreement = DescribeDisagreement(entry, local);
            if (!disagreement.empty()) byRecord = entry;
            TakeLocalDescription(entry, local, !disagreement.empty());
            // A damaged name leaves the data's description alone: a record
            // whose name and data both differ from the header's points to
            // another entry's header. So does one whose header another
            // record points to already.
            own = (sameName || disagreement.empty()) && m_claimedHeaders.Claim(entry.localHeader, described);
        }
        if (!own) {
            NoteStrayRecord(entry, parsed);
            continue;
        }
        if (!headerDamage.empty()) NoteRepairedHeader(entry, headerDamage);
        if (!disagreement.empty()) {
            // The local header is what the data was written with, but either
            // record may be the damaged one: the data decides, read by the
            // header's description and, should that fail, by the record's.
            byRecord.dataStart = local.dataStart;
            const bool readByRecord = FirstTheDataFits({&entry, &byRecord}) == &byRecord;
            if (readByRecord) {
                m_readByRecord.insert(record);
                entry = byRecord;
            }
            const char* const by = readByRecord ? "central directory record" : "local header";
            ReportNoticeLine("OLMFileProxy : GetNextEntry",
                             "entry \"%s\": the central directory and the local header disagree on its %s; "
                             "reading it by its %s",
                             entry.name.c_str(), disagreement.c_str(), by);
            AddNote(false, 0,
                    "The central directory record of the entry \"%s\" of the archive \"%s\" disagrees with its local "
                    "header on its %s: the entry was read by its %s%s.",
                    ShownEntryName(OLMStoredName(entry)).c_str(), m_path.c_str(), disagreement.c_str(), by,
                    readByRecord ? ", which its data fits" : "");
        }
        // What the store makes of an entry hangs on its size (an empty
        // attachment file is not read at all): a streamed entry whose
        // record's sizes do not end its data is listed by the sizes its data
        // decides, which its reads take too.
        if ((local.flags & kFlagDataDescriptor) && !local.sizesKnown) TakeSizesTheDataGives(record, local, entry);
        if (!sameName) info.headerName = OLMStoredName(local);
        info.name = std::move(entry.name);
        info.storedName = std::move(entry.storedName);
        info.offset = ToEntryOffset(record);
        info.size = entry.uncompressedSize;
        info.encrypted = IsEncrypted(entry);
        return true;
    }
}

// Whatever is wrong, the records read so far stay listed; the walk of the
// local headers then lists the entries none of them described.
void OLMFileProxy::EndCentralWalk(bool damaged) {
    if (m_centralWalkEnded) {
        if (!m_gapWalk) m_endOfEntries = true;
        return;
    }
    m_centralWalkEnded = true;
    const auto found = static_cast<unsigned long long>(m_entriesFound);
    const auto declared = static_cast<unsigned long long>(m_declaredEntries);
    // Without Zip64 the end record's 16-bit count holds the low bits of the
    // true one: past 65,535 entries that is no damage.
    const bool wrapped =
        !m_declaredByZip64 && m_entriesFound > m_declaredEntries && (m_entriesFound & 0xFFFF) == m_declaredEntries;
    std::vector<std::string> faults;
    if (damaged)
        faults.push_back("is damaged at byte " + std::to_string(m_nextCentralRecord) + ", after " +
                         std::to_string(found) + (found == 1 ? " record" : " records"));
    if (m_strayRecords == 1)
        faults.push_back("has a record that points where no local header of its own is (" + m_firstStrayRecord + ")");
    else if (m_strayRecords > 1)
        faults.push_back("has " + std::to_string(m_strayRecords) +
                         " records that point where no local header of their own is (the first " + m_firstStrayRecord +
                         ")");
    if (!damaged && m_entriesFound != m_declaredEntries && !wrapped)
        faults.push_back("holds " + std::to_string(found) + (found == 1 ? " record" : " records") +
                         " where its end record counts " + std::to_string(declared));
    if (faults.empty()) {
        m_endOfEntries = true;
        if (m_entriesFound != m_declaredEntries)
            AddNote(false, 0,
                    "The end record of the archive \"%s\" counts %llu entries, but its central directory holds %llu: "
                    "all %llu were read.",
                    m_path.c_str(), declared, found, found);
        return;
    }
    m_directoryFault = faults[0];
    for (size_t i = 1; i < faults.size(); ++i)
        m_directoryFault += (i + 1 == faults.size() ? ", and " : ", ") + faults[i];
    ReportNoticeLine("OLMFileProxy : GetNextEntry",
                     "the central directory of \"%s\" %s; reading the entries it does not describe from their local "
                     "headers",
                     m_path.c_str(), m_directoryFault.c_str());
    m_gapWalk = true;
    m_walkPosition = 0;
}

// Either record may be the damaged one, and the data decides: the record's
// CRC stands unless the data fits the descriptor's alone. Only a read whose
// data does not fit the record's asks, so listing reads no descriptor.
bool OLMFileProxy::DescriptorGivesCRC(uint64_t record, const EntryLocation& entry, uint32_t dataCRC) {
    uint32_t given = 0;
    if (entry.dataStart > m_fileSize || entry.compressedSize > m_fileSize - entry.dataStart ||
        !FindOLMDescriptorCRC(fileno(m_file), m_fileSize, entry.dataStart + entry.compressedSize, entry.compressedSize,
                              entry.uncompressedSize, given) ||
        given != dataCRC)
        return false;
    m_descriptorCRCs[record] = given;
    NoteReadByData(entry, "CRC", true);
    return true;
}

// The record's sizes are taken as they are where they end the data at a
// descriptor of both of them, or at the next record where nothing else is
// left to say (stored data's two sizes are one; a local header may give both
// despite bit 3): one short read, no decoding. Only where they do not is the
// data's own end found (a deflate stream walked, stored data looked through
// for the descriptor that counts it), once for each record, and the entry
// read by the sizes found there where its data fits them, by the record's
// otherwise: a byte of a record's sizes damaged no longer fails an entry all
// of whose bytes were written.
void OLMFileProxy::TakeSizesTheDataGives(uint64_t record, const EntryLocation& header, EntryLocation& entry) {
    const auto judged = m_sizesByData.find(record);
    if (judged != m_sizesByData.end()) {
        entry.compressedSize = judged->second.compressed;
        entry.uncompressedSize = judged->second.uncompressed;
        return;
    }
    if (IsEncrypted(entry) || (entry.method != kMethodStored && entry.method != kMethodDeflated) ||
        entry.dataStart > m_fileSize)
        return;
    if (RecordSizesEndTheData(header, entry)) return;
    const uint64_t compressed = entry.compressedSize;
    const uint64_t uncompressed = entry.uncompressedSize;
    m_sizesByData[record] = OLMClaimedHeaders::Sizes{compressed, uncompressed};
    const OLMEntryEnd end =
        FindOLMEntryEnd(fileno(m_file), m_fileSize, entry.dataStart, entry.method, false, 0, 0, false, m_endSearch);
    if (end.outcome != OLMEntryEnd::kFound ||
        (end.compressedSize == compressed && end.uncompressedSize == uncompressed))
        return;
    EntryLocation byData = entry;
    byData.compressedSize = end.compressedSize;
    byData.uncompressedSize = end.uncompressedSize;
    if (FirstTheDataFits({&byData, &entry}) != &byData) return;
    entry = byData;
    m_sizesByData[record] = OLMClaimedHeaders::Sizes{end.compressedSize, end.uncompressedSize};
    NoteReadByData(entry, "sizes", end.crcKnown);
}

bool OLMFileProxy::RecordSizesEndTheData(const EntryLocation& header, const EntryLocation& entry) {
    const uint64_t compressed = entry.compressedSize;
    const uint64_t uncompressed = entry.uncompressedSize;
    const unsigned char* bytes = nullptr;
    size_t count = 0;
    bool atFileEnd = false;
    if (!PeekDataEnd(entry.dataStart, compressed, bytes, count, atFileEnd)) return false;
    const bool bothSaid = entry.method == kMethodStored
                              ? compressed == uncompressed
                              : header.compressedSize == compressed && header.uncompressedSize == uncompressed;
    return OLMDescriptorGivesSizes(bytes, count, atFileEnd, compressed, uncompressed) ||
           (bothSaid && OLMNextRecordBegins(bytes, count, atFileEnd));
}

void OLMFileProxy::NoteReadByData(const EntryLocation& entry, const char* field, bool byDescriptor) {
    const std::string name = ShownEntryName(OLMStoredName(entry));
    const std::string witness = byDescriptor ? "the data descriptor after its data" : "where its data ends";
    const std::string by = byDescriptor ? "by its data descriptor" : "to where its data ends";
    ReportNoticeLine("OLMFileProxy : ReadEntryData",
                     "entry \"%s\": the central directory and %s disagree on its %s; reading it %s", name.c_str(),
                     byDescriptor ? "the data descriptor" : "where its data ends", field, by.c_str());
    m_readNotes.push_back(
        OLMArchiveNote{"The central directory record of the entry \"" + name + "\" of the archive \"" + m_path +
                       "\" disagrees with " + witness + " on its " + field + ": the entry was read " + by +
                       (byDescriptor ? ", which its data fits." : ", where the next record begins.")});
}

void OLMFileProxy::AddDescriptorWitness(OLMEntryDecoder& decoder, uint64_t record, const EntryLocation& entry) {
    if (record == kNoEntry) return;
    decoder.SetCRCWitness(
        [this, record, entry](uint32_t dataCRC) { return DescriptorGivesCRC(record, entry, dataCRC); });
}

void OLMFileProxy::NoteStrayRecord(const EntryLocation& entry, bool parsed) {
    const std::string name = ShownEntryName(entry.storedName.empty() ? entry.name : entry.storedName);
    ReportNoticeLine("OLMFileProxy : GetNextEntry",
                     "the central directory record of entry \"%s\" points where no local header of its own is",
                     name.c_str());
    if (m_strayRecords++ > 0) return;
    m_firstStrayRecord = "that of the entry \"" + name + "\"";
    if (parsed) m_firstStrayRecord += ", to byte " + std::to_string(entry.localHeader);
}

// The central directory record at position (as the ZIP library reports it).
bool OLMFileProxy::ReadCentralRecord(uint64_t position, EntryLocation& entry, uint64_t* recordLength) {
    const int fd = fileno(m_file);
    const unsigned char* record = nullptr;
    if (m_directoryWindow.Peek(fd, m_fileSize, position, kCentralHeaderSize, kDirectoryReadAhead, record) <
            kCentralHeaderSize ||
        LE32(record) != kCentralHeaderSignature)
        return false;
    const OLMRecordLengths lengths = OLMCentralRecordLengths(record);
    const size_t wholeLength = kCentralHeaderSize + lengths.Variable();
    if (m_directoryWindow.Peek(fd, m_fileSize, position, wholeLength, kDirectoryReadAhead, record) < wholeLength)
        return false;
    if (recordLength) *recordLength = wholeLength + lengths.comment;
    return TakeOLMCentralRecord(record, record + kCentralHeaderSize, entry);
}

// A local header of no sizes and no CRC that does not defer them to a
// descriptor says its entry is empty, or comes from a writer that deferred
// them without saying so: only the data tells which. Its data is empty
// where the next record follows the header; a record that describes bytes
// there is damaged where the data does not fit it (a damaged uncompressed
// size of an empty file: stored with two sizes, or nothing to inflate).
// Data that is not empty is never decoded for this: of such a writer's
// entries, only an empty one is looked at twice.
bool OLMFileProxy::HeaderSaysEmpty(const EntryLocation& record, const EntryLocation& local) {
    if (local.sizesKnown || local.refused || !local.extraWhole || (local.flags & kFlagDataDescriptor) ||
        local.crc != 0 || local.compressedSize != 0 || local.uncompressedSize != 0)
        return false;
    if ((record.compressedSize == 0 && record.uncompressedSize == 0 && record.crc == 0) ||
        !EndStandsAt(local.dataStart, 0))
        return false;
    EntryLocation byRecord = record;
    byRecord.dataStart = local.dataStart;
    return !DecodesWhole(byRecord);
}

namespace {

// What a local header describes of its entry's data beside its record, each
// field with its words and whether the two give it otherwise.
struct ComparedField {
    bool differs;
    const char* words;
};

std::array<ComparedField, 4> CompareDescriptions(const OLMEntryLocation& entry, const OLMEntryLocation& local) {
    return {{{local.method != entry.method, "compression method"},
             {((local.flags ^ entry.flags) & kEncryptionFlags) != 0, "encryption"},
             {local.sizesKnown &&
                  (local.compressedSize != entry.compressedSize || local.uncompressedSize != entry.uncompressedSize),
              "sizes"},
             {local.sizesKnown && local.crc != entry.crc, "CRC"}}};
}

}  // namespace

std::string OLMFileProxy::DescribeDisagreement(const EntryLocation& entry, const EntryLocation& local) {
    std::vector<const char*> differ;
    for (const ComparedField& field : CompareDescriptions(entry, local))
        if (field.differs) differ.push_back(field.words);
    if (differ.empty()) return std::string();
    std::string words = differ[0];
    for (size_t i = 1; i < differ.size(); ++i)
        words += std::string(i + 1 == differ.size() ? " and " : ", ") + differ[i];
    return words;
}

bool OLMFileProxy::Disagree(const EntryLocation& entry, const EntryLocation& local) {
    for (const ComparedField& field : CompareDescriptions(entry, local))
        if (field.differs) return true;
    return false;
}

void OLMFileProxy::TakeLocalDescription(EntryLocation& entry, const EntryLocation& local, bool disagreeing) {
    entry.dataStart = local.dataStart;
    if (!disagreeing) return;
    entry.method = local.method;
    entry.flags = static_cast<uint16_t>((entry.flags & ~kEncryptionFlags) | (local.flags & kEncryptionFlags));
    if (local.sizesKnown) {
        entry.compressedSize = local.compressedSize;
        entry.uncompressedSize = local.uncompressedSize;
        entry.crc = local.crc;
    }
}
