#include "olm/zip/OLMCentralDirectory.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/ErrorLogFile.h"
#include "olm/zip/OLMFileProxy.h"
#include "olm/zip/OLMZipFormat.h"

using namespace OLMZip;

namespace {

// Reads the name and extra field that follow a central header.
bool ReadNameAndExtra(FILE* file, uint16_t nameLength, uint16_t extraLength, std::string& name, std::string& storedName,
                      std::vector<unsigned char>& extra) {
    std::vector<unsigned char> raw(nameLength);
    extra.assign(extraLength, 0);
    if ((nameLength && fread(raw.data(), 1, nameLength, file) != nameLength) ||
        (extraLength && fread(extra.data(), 1, extraLength, file) != extraLength)) {
        return false;
    }
    TakeName(raw.data(), raw.size(), name, storedName);
    return true;
}

bool SeekFile(FILE* file, uint64_t position) { return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0; }

}  // namespace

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
    }
    if (given.offset > fileSize || given.size > fileSize - given.offset || given.offset + given.size != given.end)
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
    return true;
}

// One record after the other, up to the directory's end: the end record's
// count only serves to check what was found. Each record is checked against
// the local header it points to. A directory that is damaged, holds fewer
// records than its end record counts, or has records that point where no
// local header of their own is, no longer describes every entry: the local
// headers are then walked for those it does not describe.
bool OLMFileProxy::ReadNextCentralRecord(OLMZipEntryInfo& info) {
    while (!m_endOfEntries) {
        if (m_gapWalk) return ReadNextLocalHeader(info);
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
        bool own = parsed && ReadLocalHeaderAt(entry.localHeader, local, kWalkReadAhead);
        std::string disagreement;
        const std::string name = entry.storedName.empty() ? entry.name : entry.storedName;
        const std::string headerName = local.storedName.empty() ? local.name : local.storedName;
        const EntryLocation described = entry;
        if (own) {
            disagreement = CheckAgainstLocalHeader(entry, local);
            // A damaged name leaves the data's description alone: a record
            // whose name and data both differ from the header's points to
            // another entry's header. So does one whose header another
            // record points to already.
            own = (headerName == name || disagreement.empty()) &&
                  m_claimedHeaders
                      .emplace(entry.localHeader, ClaimedSizes{described.compressedSize, described.uncompressedSize})
                      .second;
        }
        if (!own) {
            NoteStrayRecord(entry, parsed);
            continue;
        }
        if (!disagreement.empty()) {
            // The local header is what the data was written with, but either
            // record may be the damaged one: the data decides, read by the
            // header's description and, should that fail, by the record's.
            EntryLocation byRecord = described;
            byRecord.dataStart = local.dataStart;
            const bool readByRecord = !DecodesWhole(entry) && DecodesWhole(byRecord);
            if (readByRecord) {
                m_readByRecord.insert(record);
                entry = byRecord;
            }
            const char* const by = readByRecord ? "central directory record" : "local header";
            ReportErrorLine("OLMFileProxy : GetNextEntry",
                            "entry \"%s\": the central directory and the local header disagree on its %s; "
                            "reading it by its %s",
                            entry.name.c_str(), disagreement.c_str(), by);
            AddNote(false, 0,
                    "The central directory record of the entry \"%s\" of the archive \"%s\" disagrees with its local "
                    "header on its %s: the entry was read by its %s%s.",
                    ShownEntryName(name).c_str(), m_path.c_str(), disagreement.c_str(), by,
                    readByRecord ? ", which its data fits" : "");
        }
        info.name = entry.name;
        info.storedName = entry.storedName;
        if (headerName != name) info.headerName = headerName;
        info.offset = ToEntryOffset(record);
        info.size = entry.uncompressedSize;
        info.encrypted = IsEncrypted(entry);
        return true;
    }
    return false;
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
    ReportErrorLine("OLMFileProxy : GetNextEntry",
                    "the central directory of \"%s\" %s; reading the entries it does not describe from their local "
                    "headers",
                    m_path.c_str(), m_directoryFault.c_str());
    m_gapWalk = true;
    m_walkPosition = 0;
}

void OLMFileProxy::NoteStrayRecord(const EntryLocation& entry, bool parsed) {
    const std::string name = ShownEntryName(entry.storedName.empty() ? entry.name : entry.storedName);
    ReportErrorLine("OLMFileProxy : GetNextEntry",
                    "the central directory record of entry \"%s\" points where no local header of its own is",
                    name.c_str());
    if (m_strayRecords++ > 0) return;
    m_firstStrayRecord = "that of the entry \"" + name + "\"";
    if (parsed) m_firstStrayRecord += ", to byte " + std::to_string(entry.localHeader);
}

// The central directory record at position (as the ZIP library reports it).
bool OLMFileProxy::ReadCentralRecord(uint64_t position, EntryLocation& entry, uint64_t* recordLength) {
    unsigned char fixed[kCentralHeaderSize];
    if (!SeekFile(m_file, position) || fread(fixed, 1, kCentralHeaderSize, m_file) != kCentralHeaderSize ||
        LE32(fixed) != kCentralHeaderSignature) {
        return false;
    }
    entry.flags = LE16(fixed + 8);
    entry.method = LE16(fixed + 10);
    entry.crc = LE32(fixed + 16);
    entry.crcKnown = true;
    uint32_t compressed32 = LE32(fixed + 20);
    uint32_t uncompressed32 = LE32(fixed + 24);
    uint16_t nameLength = LE16(fixed + 28);
    uint16_t extraLength = LE16(fixed + 30);
    uint32_t offset32 = LE32(fixed + 42);
    entry.compressedSize = compressed32;
    entry.uncompressedSize = uncompressed32;
    entry.localHeader = offset32;
    std::vector<unsigned char> extra;
    if (!ReadNameAndExtra(m_file, nameLength, extraLength, entry.name, entry.storedName, extra)) return false;
    if (recordLength) *recordLength = kCentralHeaderSize + nameLength + extraLength + LE16(fixed + 32);
    bool needUncompressed = uncompressed32 == 0xFFFFFFFFu;
    bool needCompressed = compressed32 == 0xFFFFFFFFu;
    bool needOffset = offset32 == 0xFFFFFFFFu;
    if ((needUncompressed || needCompressed || needOffset) &&
        !ApplyZip64Sizes(extra.data(), extra.size(), needUncompressed, needCompressed, entry.uncompressedSize,
                         entry.compressedSize, needOffset, &entry.localHeader)) {
        return false;
    }
    return true;
}

std::string OLMFileProxy::CheckAgainstLocalHeader(EntryLocation& entry, const EntryLocation& local) {
    std::vector<const char*> differ;
    if (local.method != entry.method) differ.push_back("compression method");
    if ((local.flags ^ entry.flags) & kEncryptionFlags) differ.push_back("encryption");
    if (local.sizesKnown &&
        (local.compressedSize != entry.compressedSize || local.uncompressedSize != entry.uncompressedSize))
        differ.push_back("sizes");
    if (local.sizesKnown && local.crc != entry.crc) differ.push_back("CRC");
    entry.dataStart = local.dataStart;
    if (differ.empty()) return std::string();
    entry.method = local.method;
    entry.flags = static_cast<uint16_t>((entry.flags & ~kEncryptionFlags) | (local.flags & kEncryptionFlags));
    if (local.sizesKnown) {
        entry.compressedSize = local.compressedSize;
        entry.uncompressedSize = local.uncompressedSize;
        entry.crc = local.crc;
    }
    std::string words = differ[0];
    for (size_t i = 1; i < differ.size(); ++i)
        words += std::string(i + 1 == differ.size() ? " and " : ", ") + differ[i];
    return words;
}
