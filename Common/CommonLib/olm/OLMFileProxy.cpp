#include "olm/OLMFileProxy.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "core/ErrorLogFile.h"
#include "core/Limits.h"
#include "core/RunFolder.h"
#include "core/StringUtilities.h"
#include "olm/OLMEntryEnd.h"
#include "olm/OLMZipFormat.h"

using namespace OLMZip;

namespace {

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
constexpr uint16_t kMethodWinZipAES = 99;

// Entry offsets handed out are the position of the central record (or of the
// local header) plus one, so that 0 keeps meaning "no entry" wherever an
// offset is looked up. An entry listed from its local header carries the top
// bit: a damaged directory's archive lists some entries each way.
constexpr uint64_t kLocalHeaderEntry = 1ull << 63;
uint64_t ToEntryOffset(uint64_t position) { return position + 1; }
uint64_t ToLocalEntryOffset(uint64_t position) { return kLocalHeaderEntry | (position + 1); }
bool FromEntryOffset(uint64_t entryOffset, uint64_t& position, bool& local) {
    local = (entryOffset & kLocalHeaderEntry) != 0;
    const uint64_t at = entryOffset & ~kLocalHeaderEntry;
    if (at == 0 || entryOffset == ~0ull) return false;
    position = at - 1;
    return true;
}

// A header's name as read. Both lengths are 16-bit, so reading them whole is
// bounded; a long name is a real entry, not damage. NUL bytes that end the
// name are padding some writers leave in a fixed-size field, not part of it:
// kept, they would hide an attachment its message names, and make "Inbox/" a
// folder "Inbox/__". A name of NUL bytes alone has nothing they pad, and
// stays as stored. Within the name it ends at a NUL, should one be stored;
// the whole stored name is then kept as well, to name the entry by.
void TakeName(const unsigned char* bytes, size_t length, std::string& name, std::string& storedName) {
    std::string raw(reinterpret_cast<const char*>(bytes), length);
    const auto padding = std::find_if(raw.rbegin(), raw.rend(), [](char c) { return c != '\0'; });
    if (padding != raw.rend()) raw.erase(padding.base(), raw.end());
    const auto nul = std::find(raw.begin(), raw.end(), '\0');
    name.assign(raw.begin(), nul);
    storedName.clear();
    if (nul != raw.end()) storedName = raw;
}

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

// Takes the 64-bit sizes escaped as 0xFFFFFFFF from the Zip64 extended
// information block; each block's length is checked inside the field.
bool ApplyZip64Sizes(const unsigned char* extra, size_t length, bool needUncompressed, bool needCompressed,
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

bool SeekFile(FILE* file, uint64_t position) { return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0; }

// Entry data is read in pieces this large, each with one positioned read: a
// writer asking for a few kilobytes at a time then costs one system call per
// piece instead of a seek and a read per request.
constexpr size_t kEntryReadPiece = 256 * 1024;

// How far a header read reads ahead: the walks pass many small headers one
// after the other (a page holds dozens of folder entries); an entry located
// for its read needs its own header only.
constexpr size_t kWalkReadAhead = 4096;
constexpr size_t kLocateReadAhead = 512;

// What stands where the walk of local headers looks for the next one, from
// the got bytes read there. Bytes that may still be the start of a local
// header the file's end cut off are taken as that: a loss said for nothing
// costs a look, one missed costs items.
OLMFileProxy::LocalWalkEnd WhatEndsTheWalk(const unsigned char* bytes, size_t got) {
    if (BeginsSignature(bytes, got, kLocalHeaderSignature)) return OLMFileProxy::LocalWalkEnd::kFileEnds;
    for (uint32_t directory : {kCentralHeaderSignature, kEndOfDirectorySignature, kZip64EndSignature})
        if (BeginsSignature(bytes, got, directory)) return OLMFileProxy::LocalWalkEnd::kDirectory;
    return OLMFileProxy::LocalWalkEnd::kNoHeader;
}

const char kNotAZipArchive[] = "it is not a ZIP archive, or one too damaged to read";

// What a path that is no regular file is, as the end of "cannot be read as
// an archive: ...".
const char* NotAFileReason(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "it is a named pipe";
    if (S_ISCHR(mode)) return "it is a character device";
    if (S_ISBLK(mode)) return "it is a block device";
    if (S_ISSOCK(mode)) return "it is a socket";
    return "it is not a regular file";
}

std::string OpenFailureReason(int error, const std::string& path) {
    if (error == ENOENT) return "it does not exist";
    if (error == EACCES) return "permission to read it is denied";
    // A socket cannot be opened at all, so there is no descriptor to ask
    // what it is; its name is asked instead, only to word the refusal.
    struct stat st;
    if (error == ENXIO && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return NotAFileReason(st.st_mode);
    return std::strerror(error);
}

// The ZIP library reads the archive through the descriptor opened and
// checked here, never by its name: what it judges is the file the reader
// goes on to read, whatever has been put at the path meanwhile.
struct ZipLibrarySource {
    int fd;
    uint64_t size;
};

struct ZipLibraryCursor {
    int fd;
    uint64_t size;
    uint64_t position;
};

voidpf ZCALLBACK OpenForZipLibrary(voidpf opaque, const void*, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    const ZipLibrarySource* source = static_cast<const ZipLibrarySource*>(opaque);
    return new ZipLibraryCursor{source->fd, source->size, 0};
}

uLong ZCALLBACK ReadForZipLibrary(voidpf, voidpf stream, void* buffer, uLong count) {
    ZipLibraryCursor* cursor = static_cast<ZipLibraryCursor*>(stream);
    const size_t got = ReadAt(cursor->fd, cursor->position, static_cast<unsigned char*>(buffer), count);
    cursor->position += got;
    return static_cast<uLong>(got);
}

uLong ZCALLBACK WriteForZipLibrary(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellForZipLibrary(voidpf, voidpf stream) { return static_cast<ZipLibraryCursor*>(stream)->position; }

long ZCALLBACK SeekForZipLibrary(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    ZipLibraryCursor* cursor = static_cast<ZipLibraryCursor*>(stream);
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: cursor->position = offset; return 0;
        case ZLIB_FILEFUNC_SEEK_CUR: cursor->position += offset; return 0;
        case ZLIB_FILEFUNC_SEEK_END: cursor->position = cursor->size + offset; return 0;
        default: return -1;
    }
}

int ZCALLBACK CloseForZipLibrary(voidpf, voidpf stream) {
    delete static_cast<ZipLibraryCursor*>(stream);
    return 0;
}

int ZCALLBACK ErrorForZipLibrary(voidpf, voidpf) { return 0; }

// Whether the ZIP library accepts the archive's central directory, read
// through fd; global receives what the library found.
bool ZipLibraryAccepts(int fd, uint64_t size, const std::string& path, unz_global_info64& global) {
    ZipLibrarySource source{fd, size};
    zlib_filefunc64_def functions;
    functions.zopen64_file = OpenForZipLibrary;
    functions.zread_file = ReadForZipLibrary;
    functions.zwrite_file = WriteForZipLibrary;
    functions.ztell64_file = TellForZipLibrary;
    functions.zseek64_file = SeekForZipLibrary;
    functions.zclose_file = CloseForZipLibrary;
    functions.zerror_file = ErrorForZipLibrary;
    functions.opaque = &source;
    // The name only goes to OpenForZipLibrary, which opens nothing by it.
    unzFile zip = unzOpen2_64(path.c_str(), &functions);
    const bool accepted = zip && unzGetGlobalInfo64(zip, &global) == UNZ_OK;
    if (zip) unzClose(zip);
    return accepted;
}

}  // namespace

OLMFileProxy::OLMFileProxy(const std::string& path) : m_path(path) {}

OLMFileProxy::~OLMFileProxy() {
    if (m_file) fclose(m_file);
}

bool OLMFileProxy::Open() {
    if (m_opened) return true;
    m_unreadableReason.clear();
    if (!OpenRegularFile()) return false;
    // The library is asked only whether the archive has a central directory
    // it accepts. The directory is walked here, record by record from its
    // offset to its end: the library trusts the end record's entry count,
    // which is 16 bits wide and wraps past 65,535 entries without Zip64.
    // A directory that can be found but that the library refuses still
    // tells where the local headers end.
    const bool located = LocateCentralDirectory();
    if (located && ZipLibraryAccepts(fileno(m_file), m_fileSize, m_path, m_globalInfo)) {
        m_localMode = false;
        m_opened = true;
        return true;
    }
    // Without a central directory only the local headers are left; a file
    // that does not even start with one is not a ZIP archive at all.
    // An archive without entries starts with its end records, which the ZIP
    // library refuses too; the walk then simply finds nothing.
    unsigned char signature[4];
    uint32_t first = SeekFile(m_file, 0) && fread(signature, 1, 4, m_file) == 4 ? LE32(signature) : 0;
    if (first != kLocalHeaderSignature && first != kEndOfDirectorySignature && first != kZip64EndSignature) {
        ReportErrorLine("OLMFileProxy : Open", "\"%s\" is not a ZIP archive", m_path.c_str());
        m_unreadableReason = kNotAZipArchive;
        fclose(m_file);
        m_file = nullptr;
        return false;
    }
    m_walkPosition = 0;
    if (first == kLocalHeaderSignature) {
        ReportErrorLine("OLMFileProxy : Open",
                        "the central directory of \"%s\" is unreadable; "
                        "reading its entries from their local headers",
                        m_path.c_str());
        AddNote(false, 0,
                "The central directory of the archive \"%s\" is damaged or missing: its entries were read from "
                "their local headers.",
                m_path.c_str());
    }
    m_localMode = true;
    m_opened = true;
    return true;
}

// Opened without waiting, since opening a named pipe for reading waits until
// something writes to it, and taken only when the descriptor is a regular
// file (a link to one is followed). The one look at what was opened both
// decides and words the refusal, so nothing put at the path meanwhile is
// read unchecked; the caller says the refusal, with the path.
bool OLMFileProxy::OpenRegularFile() {
    KVFileSystem::FileDescriptor fd(::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        m_unreadableReason = OpenFailureReason(errno, m_path);
        return false;
    }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) {
        m_unreadableReason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        m_unreadableReason = NotAFileReason(st.st_mode);
        return false;
    }
    // Reads of a regular file do not wait anyway; the flag goes so that no
    // reader of the descriptor has to allow for it.
    const int flags = fcntl(fd.Get(), F_GETFL);
    if (flags != -1) fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    m_file = fdopen(fd.Get(), "rb");
    if (!m_file) {
        m_unreadableReason = std::strerror(errno);
        return false;
    }
    fd.Release();
    m_fileSize = static_cast<uint64_t>(st.st_size);
    m_modifiedWhenOpened = st.st_mtim;
    return true;
}

bool OLMFileProxy::ChangedSinceOpened() const {
    struct stat st;
    if (!m_file || fstat(fileno(m_file), &st) != 0) return false;
    return static_cast<uint64_t>(st.st_size) != m_fileSize || st.st_mtim.tv_sec != m_modifiedWhenOpened.tv_sec ||
           st.st_mtim.tv_nsec != m_modifiedWhenOpened.tv_nsec;
}

void OLMFileProxy::RewindEntries() { m_endOfEntries = false; }

bool OLMFileProxy::GetNextEntry(OLMZipEntryInfo& info) {
    info = OLMZipEntryInfo();
    if (!m_opened) return false;
    if (m_localMode) return ReadNextLocalHeader(info);
    return ReadNextCentralRecord(info);
}

void OLMFileProxy::AddNote(bool entriesLost, uint64_t lostCount, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_notes.push_back(OLMArchiveNote{text, entriesLost, lostCount});
}

// Finds the central directory as the ZIP library does: through the last end
// record within reach of the file's end (past it only a comment may lie), or
// the Zip64 end record when a locator stands right before it. The directory
// must end where that record begins: the end record of an archive cut short
// may be one of an attachment that is itself a ZIP file (a document, a
// spreadsheet), whose directory lies elsewhere in it, and through which this
// archive's own entries would all be lost.
bool OLMFileProxy::LocateCentralDirectory() {
    if (m_fileSize < kEndRecordSize) return false;
    const uint64_t reach = std::min<uint64_t>(m_fileSize, kEndRecordSize + kLargestComment);
    const uint64_t tailStart = m_fileSize - reach;
    std::vector<unsigned char> tail(static_cast<size_t>(reach));
    if (!SeekFile(m_file, tailStart) || fread(tail.data(), 1, tail.size(), m_file) != tail.size()) return false;
    size_t at = tail.size() - kEndRecordSize + 1;
    do {
        if (at-- == 0) return false;
    } while (LE32(&tail[at]) != kEndOfDirectorySignature);
    const unsigned char* end = &tail[at];
    const uint64_t endPosition = tailStart + at;
    uint64_t count = LE16(end + 10);
    uint64_t size = LE32(end + 12);
    uint64_t offset = LE32(end + 16);
    uint64_t directoryEnd = endPosition;
    bool byZip64 = false;
    unsigned char locator[kZip64LocatorSize];
    unsigned char record[kZip64EndRecordSize];
    if (endPosition >= kZip64LocatorSize && SeekFile(m_file, endPosition - kZip64LocatorSize) &&
        fread(locator, 1, sizeof locator, m_file) == sizeof locator && LE32(locator) == kZip64LocatorSignature &&
        SeekFile(m_file, LE64(locator + 8)) && fread(record, 1, sizeof record, m_file) == sizeof record &&
        LE32(record) == kZip64EndSignature) {
        count = LE64(record + 32);
        size = LE64(record + 40);
        offset = LE64(record + 48);
        directoryEnd = LE64(locator + 8);
        byZip64 = true;
    }
    if (offset > m_fileSize || size > m_fileSize - offset || offset + size != directoryEnd) return false;
    m_centralStart = offset;
    m_nextCentralRecord = offset;
    m_centralEnd = offset + size;
    m_declaredEntries = count;
    m_declaredByZip64 = byZip64;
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
        if (own) {
            disagreement = CheckAgainstLocalHeader(entry, local);
            // A damaged name leaves the data's description alone: a record
            // whose name and data both differ from the header's points to
            // another entry's header. So does one whose header another
            // record points to already.
            own = (headerName == name || disagreement.empty()) && m_claimedHeaders.insert(entry.localHeader).second;
        }
        if (!own) {
            NoteStrayRecord(entry, parsed);
            continue;
        }
        if (!disagreement.empty()) {
            ReportErrorLine("OLMFileProxy : GetNextEntry",
                            "entry \"%s\": the central directory and the local header disagree on its %s; "
                            "reading it by its local header",
                            entry.name.c_str(), disagreement.c_str());
            AddNote(false, 0,
                    "The central directory record of the entry \"%s\" of the archive \"%s\" disagrees with its local "
                    "header on its %s: the entry was read by its local header.",
                    ShownEntryName(name).c_str(), m_path.c_str(), disagreement.c_str());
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

// Said once the walk of the local headers that followed a faulty directory
// ends: nothing is lost when it reached the directory; a walk that ended
// before says its own loss.
void OLMFileProxy::NoteDirectoryGaps(bool walkComplete) {
    const auto added = static_cast<unsigned long long>(m_gapEntries);
    std::string outcome;
    if (added == 1)
        outcome = "the entry it does not describe was read from its local header";
    else if (added > 1)
        outcome = "the " + std::to_string(added) + " entries it does not describe were read from their local headers";
    else if (walkComplete)
        outcome = "its local headers hold no entry it does not describe, so every entry was read";
    else
        outcome = "no entry it does not describe was found before the walk of its local headers ended";
    AddNote(false, 0, "The central directory of the archive \"%s\" %s: %s.", m_path.c_str(), m_directoryFault.c_str(),
            outcome.c_str());
}

std::string ShownEntryName(const std::string& storedName) {
    const size_t kShownNameBytes = 200;
    std::string visible;
    for (char c : CutForReport(storedName, kShownNameBytes)) {
        if (c == '\0')
            visible += "\\0";
        else
            visible += c;
    }
    return visible;
}

size_t OLMFileProxy::PeekAt(uint64_t position, size_t count, size_t readAhead, const unsigned char*& bytes) {
    bytes = m_window.data();
    if (position >= m_fileSize || count == 0) return 0;
    const uint64_t there = std::min<uint64_t>(count, m_fileSize - position);
    if (position < m_windowStart || position + there > m_windowStart + m_windowLength) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(count, readAhead), m_fileSize - position));
        if (m_window.size() < want) m_window.resize(want);
        m_windowStart = position;
        m_windowLength = ReadAt(fileno(m_file), position, m_window.data(), want);
    }
    bytes = m_window.data() + (position - m_windowStart);
    return static_cast<size_t>(std::min<uint64_t>(count, m_windowStart + m_windowLength - position));
}

bool OLMFileProxy::ReadLocalHeaderAt(uint64_t position, EntryLocation& entry, size_t readAhead, LocalWalkEnd* end) {
    entry = EntryLocation();
    const unsigned char* fixed = nullptr;
    const size_t got = PeekAt(position, kLocalHeaderSize, readAhead, fixed);
    if (got < kLocalHeaderSize || LE32(fixed) != kLocalHeaderSignature) {
        if (end) *end = WhatEndsTheWalk(fixed, got);
        return false;
    }
    entry.localHeader = position;
    entry.flags = LE16(fixed + 6);
    entry.method = LE16(fixed + 8);
    entry.crc = LE32(fixed + 14);
    const uint32_t compressed32 = LE32(fixed + 18);
    const uint32_t uncompressed32 = LE32(fixed + 22);
    const uint16_t nameLength = LE16(fixed + 26);
    const uint16_t extraLength = LE16(fixed + 28);
    entry.compressedSize = compressed32;
    entry.uncompressedSize = uncompressed32;
    const unsigned char* variable = nullptr;
    const size_t variableLength = size_t(nameLength) + extraLength;
    if (PeekAt(position + kLocalHeaderSize, variableLength, readAhead, variable) < variableLength) {
        if (end) *end = LocalWalkEnd::kFileEnds;  // only the end of the file cuts a read short
        return false;
    }
    TakeName(variable, nameLength, entry.name, entry.storedName);
    // A name that is there but starts with a NUL is the store's to judge;
    // only a missing name leaves nothing to walk by.
    if (nameLength == 0) entry.refused = true;
    const bool deferred = (entry.flags & kFlagDataDescriptor) != 0;
    const bool needUncompressed = uncompressed32 == 0xFFFFFFFFu;
    const bool needCompressed = compressed32 == 0xFFFFFFFFu;
    bool sizesFound = true;
    if (needUncompressed || needCompressed) {
        sizesFound = ApplyZip64Sizes(variable + nameLength, extraLength, needUncompressed, needCompressed,
                                     entry.uncompressedSize, entry.compressedSize);
        if (!sizesFound && !deferred) entry.refused = true;
        if (!sizesFound) entry.compressedSize = entry.uncompressedSize = 0;
    }
    // Sizes deferred to a descriptor are only what the walk tries first. A
    // header of no CRC and no sizes at all is one whose writer deferred them
    // without saying so, as much as an empty entry's.
    entry.sizesKnown =
        !deferred && sizesFound && !(entry.crc == 0 && entry.compressedSize == 0 && entry.uncompressedSize == 0);
    entry.crcKnown = !deferred;
    if (!deferred && entry.compressedSize == 0) entry.compressedSize = entry.uncompressedSize;
    entry.dataStart = position + kLocalHeaderSize + variableLength;
    return true;
}

bool OLMFileProxy::FollowDescriptorEntry(EntryLocation& entry, LocalWalkEnd& how, uint64_t& where) {
    const OLMEntryEnd found = FindOLMEntryEnd(fileno(m_file), m_fileSize, entry.dataStart, entry.method,
                                              IsEncrypted(entry), entry.compressedSize, entry.uncompressedSize);
    WalkedEntry walked;
    walked.compressedSize = found.compressedSize;
    walked.uncompressedSize = found.uncompressedSize;
    walked.crc = found.crc;
    walked.crcKnown = found.crcKnown;
    walked.cutShort = found.outcome == OLMEntryEnd::kFileEnds;
    walked.endLost = found.outcome == OLMEntryEnd::kDamaged;
    // What could not be read whole is listed as holding at least one byte
    // more than was found, so that it is a file that fails its read, not an
    // empty one or a folder.
    if (walked.cutShort || walked.endLost) walked.uncompressedSize = std::max<uint64_t>(walked.uncompressedSize, 1);
    m_walked[entry.localHeader] = walked;
    ApplyWalkedEnd(entry);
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
// them (cut short inside the directory, nothing of the entries is lost). An
// attachment that is itself a ZIP file holds a directory and an end record
// of its own, after which more of the archive follows: a walk that reached
// it went astray inside an entry, and what follows is lost.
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
// it lists only the entries no record described.
bool OLMFileProxy::ReadNextLocalHeader(OLMZipEntryInfo& info) {
    // A walk that ended stays ended: listing again lists nothing more.
    if (m_localWalkEnded) m_endOfEntries = true;
    while (!m_endOfEntries) {
        const uint64_t here = m_walkPosition;
        if (here == m_centralStart) {
            EndLocalWalk(LocalWalkEnd::kDirectory, here);
            return false;
        }
        EntryLocation entry;
        LocalWalkEnd end = LocalWalkEnd::kNoHeader;
        if (!ReadLocalHeaderAt(here, entry, kWalkReadAhead, &end)) {
            if (end == LocalWalkEnd::kDirectory && !DirectoryEndsTheFile(here)) end = LocalWalkEnd::kNoHeader;
            EndLocalWalk(end, here);
            return false;
        }
        if (entry.refused) {
            EndLocalWalk(LocalWalkEnd::kRefusedHeader, here);
            return false;
        }
        m_lastLocalEntry = entry.storedName.empty() ? entry.name : entry.storedName;
        LocalWalkEnd stop = LocalWalkEnd::kDirectory;
        uint64_t stopAt = m_fileSize;
        bool goesOn = true;
        if (entry.flags & kFlagDataDescriptor) {
            goesOn = FollowDescriptorEntry(entry, stop, stopAt);
        } else if (entry.compressedSize > m_fileSize - std::min(m_fileSize, entry.dataStart)) {
            // A declared size beyond the file's end leaves nothing to walk
            // after this entry; the entry itself fails when it is read.
            goesOn = false;
            stop = LocalWalkEnd::kInsideEntry;
        } else {
            m_walkPosition = entry.dataStart + entry.compressedSize;
        }
        const bool described = m_gapWalk && m_claimedHeaders.count(here) > 0;
        if (!described) {
            info.name = entry.name;
            info.storedName = entry.storedName;
            info.offset = ToLocalEntryOffset(here);
            info.size = entry.uncompressedSize;
            info.encrypted = IsEncrypted(entry);
            if (m_gapWalk) ++m_gapEntries;
        }
        if (!goesOn) EndLocalWalk(stop, stopAt);
        if (!described) return true;
    }
    return false;
}

// Only a central directory (or an end record) after the last entry shows
// that the walk saw every entry: without one the archive was cut short or is
// damaged there, and how many entries, and so items, followed cannot be
// told. That is said once, as the loss of at least one item, so a run that
// read less than the archive held never ends as a success.
void OLMFileProxy::EndLocalWalk(LocalWalkEnd how, uint64_t position) {
    m_endOfEntries = true;
    if (m_localWalkEnded) return;
    m_localWalkEnded = true;
    if (m_gapWalk) NoteDirectoryGaps(how == LocalWalkEnd::kDirectory);
    if (how == LocalWalkEnd::kDirectory) return;
    // A cut is said where the file ends; damage where it was found.
    const bool cut = how == LocalWalkEnd::kFileEnds || how == LocalWalkEnd::kInsideEntry;
    const bool inside = how == LocalWalkEnd::kInsideEntry || how == LocalWalkEnd::kEntryEndLost;
    const unsigned long long at = cut ? m_fileSize : position;
    const bool first = m_lastLocalEntry.empty() && !inside;
    const std::string place =
        first ? std::string(cut ? "before its first whole entry" : "before its first entry")
              : std::string(inside ? "inside" : "after") + " the entry \"" + ShownEntryName(m_lastLocalEntry) + "\"";
    const char* const counted = "This counts as one failed item, as how many items were lost cannot be told.";
    if (cut) {
        ReportErrorLine("OLMFileProxy : ReadNextLocalHeader",
                        "\"%s\" is cut short: it ends at byte %llu, %s; the entries after it are lost", m_path.c_str(),
                        at, place.c_str());
        AddNote(true, 1, "The archive \"%s\" is cut short: it ends at byte %llu, %s, and %s is lost. %s",
                m_path.c_str(), at, place.c_str(), first ? "what followed" : "whatever followed that entry", counted);
        return;
    }
    if (how == LocalWalkEnd::kEntryEndLost) {
        ReportErrorLine("OLMFileProxy : ReadNextLocalHeader",
                        "\"%s\" is damaged at byte %llu, %s, whose end cannot be found; the entries after it are lost",
                        m_path.c_str(), at, place.c_str());
        AddNote(true, 1,
                "The archive \"%s\" is damaged at byte %llu, %s, whose end cannot be found: the entries after it "
                "could not be read. %s",
                m_path.c_str(), at, place.c_str(), counted);
        return;
    }
    ReportErrorLine("OLMFileProxy : ReadNextLocalHeader", "%s local header at %llu; the entries after it are lost",
                    how == LocalWalkEnd::kRefusedHeader ? "unreadable" : "no", at);
    AddNote(true, 1, "The archive \"%s\" is damaged at byte %llu, %s: the entries from there on could not be read. %s",
            m_path.c_str(), at, place.c_str(), counted);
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

bool OLMFileProxy::LocateEntry(uint64_t entryOffset, EntryLocation& entry) {
    uint64_t position;
    bool local = false;
    if (!m_opened || !FromEntryOffset(entryOffset, position, local)) return false;
    if (local) {
        if (!ReadLocalHeaderAt(position, entry, kLocateReadAhead) || entry.refused) return false;
        ApplyWalkedEnd(entry);
        return true;
    }
    if (m_localMode || !ReadCentralRecord(position, entry)) {
        ReportErrorLine("OLMFileProxy : ReadEntryData", "no readable central directory record at %llu",
                        static_cast<unsigned long long>(position));
        return false;
    }
    // The directory's sizes and CRC rule where the local header defers them.
    EntryLocation header;
    if (!ReadLocalHeaderAt(entry.localHeader, header, kLocateReadAhead)) {
        ReportErrorLine("OLMFileProxy : ReadEntryData",
                        "entry \"%s\": the central directory points to "
                        "%llu, where no local header is",
                        entry.name.c_str(), static_cast<unsigned long long>(entry.localHeader));
        return false;
    }
    CheckAgainstLocalHeader(entry, header);
    return true;
}

// Traditional PKWARE encryption sets bit 0, strong encryption bit 6; WinZip
// AES sets bit 0 and writes method 99 (the real method hides in its extra
// field). Neither can be read without the password.
bool OLMFileProxy::IsEncrypted(const EntryLocation& entry) {
    return (entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0 || entry.method == kMethodWinZipAES;
}

// Whether the entry's data can be decoded at all: it is not encrypted, it
// lies inside the file, its sizes agree with its method, and the method is
// one the reader knows. reason, when given, receives the words of the
// refusal, the same that follow the entry's name in the error line.
bool OLMFileProxy::CheckEntryReadable(const EntryLocation& entry, std::string* reason) const {
    const uint64_t available = m_fileSize - std::min(m_fileSize, entry.dataStart);
    std::string why;
    if (IsEncrypted(entry))
        why = "is encrypted: encrypted entries cannot be read";
    else if (entry.cutShort)
        why = "is cut short: the archive ends inside its data";
    else if (entry.endLost)
        why = "is truncated or damaged";
    else if (entry.compressedSize > available)
        why = "declares " + std::to_string(entry.compressedSize) + " bytes but the archive ends after " +
              std::to_string(available);
    else if (entry.method == kMethodStored && entry.compressedSize != entry.uncompressedSize)
        why = "is stored with two different sizes";
    else if (entry.method != kMethodStored && entry.method != kMethodDeflated)
        why = "uses compression method " + std::to_string(entry.method) + ", which cannot be read";
    return RefuseEntry(entry, why, reason);
}

bool OLMFileProxy::CheckEntryFitsInMemory(const EntryLocation& entry, std::string* reason) const {
    std::string why;
    if (entry.uncompressedSize > VelquistLimits::kMaxInMemoryEntryBytes)
        why = "is too large to read (" + std::to_string(entry.uncompressedSize) + " bytes)";
    return RefuseEntry(entry, why, reason);
}

bool OLMFileProxy::RefuseEntry(const EntryLocation& entry, const std::string& why, std::string* reason) {
    if (why.empty()) return true;
    ReportErrorLine("OLMFileProxy : ReadEntryData", "entry \"%s\" %s", entry.name.c_str(), why.c_str());
    if (reason) *reason = why;
    return false;
}

// Decodes one entry's data front to back in pieces, whatever its size: a
// stored entry is copied, a deflated one inflated, both counted against the
// declared size and checked against the CRC once the end is reached. Every
// read is positioned, so other reads may come in between.
class OLMFileProxy::EntryDecoder {
public:
    EntryDecoder(int fd, const EntryLocation& entry) : m_fd(fd), m_entry(entry) {
        std::memset(&m_zs, 0, sizeof m_zs);
        Restart();
    }
    ~EntryDecoder() {
        if (m_inflating) inflateEnd(&m_zs);
    }
    EntryDecoder(const EntryDecoder&) = delete;
    EntryDecoder& operator=(const EntryDecoder&) = delete;

    uint64_t Size() const { return m_entry.uncompressedSize; }
    uint64_t Produced() const { return m_produced; }
    bool Failed() const { return m_failed; }
    // What the failure was, in the words of the error line.
    const char* FailureWords() const { return m_failureWords; }
    bool CRCMismatch() const { return m_crcMismatch; }

    // Back to the first byte (the way to read an earlier part again).
    void Restart() {
        if (m_inflating) inflateEnd(&m_zs);
        m_inflating = false;
        std::memset(&m_zs, 0, sizeof m_zs);
        m_produced = 0;
        m_packedRead = 0;
        m_windowLength = 0;
        m_crc = crc32_z(0L, Z_NULL, 0);
        m_failed = false;
        m_failureWords = "";
        m_crcMismatch = false;
        m_checked = false;
        if (m_entry.method == kMethodDeflated) {
            if (inflateInit2(&m_zs, -MAX_WBITS) != Z_OK) {
                Fail("cannot be inflated");
                return;
            }
            m_inflating = true;
        }
    }

    // Up to count bytes from where the last call ended; fewer only at the
    // entry's end or on damage (then Failed() tells).
    uint64_t Produce(unsigned char* out, uint64_t count) {
        count = std::min(count, m_entry.uncompressedSize - m_produced);
        uint64_t made = 0;
        if (!m_failed && count > 0) made = m_entry.method == kMethodStored ? Copy(out, count) : Inflate(out, count);
        m_crc = crc32_z(m_crc, out, static_cast<size_t>(made));
        m_produced += made;
        if (!m_failed && made < count) Fail("is truncated or damaged");
        if (!m_failed && !m_checked && m_produced == m_entry.uncompressedSize) CheckEnd();
        return made;
    }

    // Moves on by count bytes without handing them out.
    void Skip(uint64_t count) {
        unsigned char scratch[16384];
        while (count > 0 && !m_failed) {
            const uint64_t got = Produce(scratch, std::min<uint64_t>(count, sizeof scratch));
            if (got == 0) break;
            count -= got;
        }
    }

private:
    void Fail(const char* what) {
        m_failed = true;
        m_failureWords = what;
        ReportErrorLine("OLMFileProxy : ReadEntryData", "entry \"%s\" %s", m_entry.name.c_str(), what);
    }

    // Stored data comes through a window of the next piece of the entry;
    // a request as large as a piece is read straight into place.
    uint64_t Copy(unsigned char* out, uint64_t count) {
        uint64_t done = 0;
        while (done < count) {
            const uint64_t at = m_produced + done;
            if (at >= m_windowStart && at < m_windowStart + m_windowLength) {
                const uint64_t n = std::min<uint64_t>(count - done, m_windowStart + m_windowLength - at);
                std::memcpy(out + done, m_window.data() + (at - m_windowStart), static_cast<size_t>(n));
                done += n;
                continue;
            }
            const uint64_t left = m_entry.compressedSize - at;
            if (count - done >= kEntryReadPiece || count - done == left) {
                const size_t want = static_cast<size_t>(count - done);
                const size_t got = ReadAt(m_fd, m_entry.dataStart + at, out + done, want);
                done += got;
                if (got < want) break;
                continue;
            }
            if (m_window.empty()) m_window.resize(kEntryReadPiece);
            m_windowStart = at;
            m_windowLength = ReadAt(m_fd, m_entry.dataStart + at, m_window.data(),
                                    static_cast<size_t>(std::min<uint64_t>(left, kEntryReadPiece)));
            if (m_windowLength == 0) break;
        }
        return done;
    }

    // Refills the input when it is empty; false when nothing more is there.
    bool Refill() {
        if (m_zs.avail_in > 0) return true;
        const uint64_t left = m_entry.compressedSize - m_packedRead;
        if (left == 0) return false;
        if (m_packed.empty()) m_packed.resize(kEntryReadPiece);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, m_packed.size()));
        const size_t got = ReadAt(m_fd, m_entry.dataStart + m_packedRead, m_packed.data(), want);
        m_packedRead += got;
        m_zs.next_in = m_packed.data();
        m_zs.avail_in = static_cast<uInt>(got);
        return got > 0;
    }

    uint64_t Inflate(unsigned char* out, uint64_t count) {
        uint64_t made = 0;
        while (made < count) {
            const bool haveInput = Refill();
            const uInt room = static_cast<uInt>(std::min<uint64_t>(count - made, 1u << 30));
            m_zs.next_out = out + made;
            m_zs.avail_out = room;
            const int rc = inflate(&m_zs, Z_NO_FLUSH);
            made += room - m_zs.avail_out;
            if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) break;
            if (!haveInput && m_zs.avail_out == room) break;  // no input left, no progress
        }
        return made;
    }

    // At the declared end: a deflate stream must end here too (more data is
    // damage), and the bytes must match the CRC.
    void CheckEnd() {
        m_checked = true;
        if (m_inflating) {
            unsigned char extra[1];
            int rc = Z_OK;
            for (int tries = 0; tries < 2 && rc == Z_OK; ++tries) {
                Refill();
                m_zs.next_out = extra;
                m_zs.avail_out = 1;
                rc = inflate(&m_zs, Z_NO_FLUSH);
                if (m_zs.avail_out == 0) {
                    Fail("holds more data than it declares");
                    return;
                }
            }
            if (rc != Z_STREAM_END) {
                Fail("is truncated or damaged");
                return;
            }
        }
        if (m_entry.crcKnown && m_crc != m_entry.crc) {
            m_crcMismatch = true;
            Fail("has a CRC mismatch");
        }
    }

    int m_fd;
    EntryLocation m_entry;
    z_stream m_zs;
    bool m_inflating = false;
    std::vector<unsigned char> m_packed;
    uint64_t m_packedRead = 0;
    std::vector<unsigned char> m_window;
    uint64_t m_windowStart = 0;
    uint64_t m_windowLength = 0;
    uint64_t m_produced = 0;
    uLong m_crc = 0;
    bool m_failed = false;
    const char* m_failureWords = "";
    bool m_crcMismatch = false;
    bool m_checked = false;
};

bool OLMFileProxy::ReadEntryData(uint64_t entryOffset, std::vector<unsigned char>& out,
                                 const std::function<bool()>& isCancelled, OLMEntryReadFailure* failure) {
    // A file written to since it was opened no longer holds its entries where
    // they were listed: that, not the damage it seems to show, is the cause.
    const auto fail = [this, failure](OLMEntryReadFailure::Cause cause, const std::string& reason) {
        if (!failure) return false;
        failure->cause = ChangedSinceOpened() ? OLMEntryReadFailure::kChangedSinceOpened : cause;
        failure->reason = reason;
        return false;
    };
    EntryLocation entry;
    if (!LocateEntry(entryOffset, entry))
        return fail(OLMEntryReadFailure::kUnreadable, "cannot be found where the archive lists it");
    if (entry.uncompressedSize == 0) return true;
    std::string refusal;
    if (!CheckEntryReadable(entry, &refusal) || !CheckEntryFitsInMemory(entry, &refusal))
        return fail(OLMEntryReadFailure::kUnreadable, refusal);
    // The buffer grows with the bytes really decoded, a piece at a time: the
    // declared size is only a claim, and a few bytes of a damaged archive may
    // claim hundreds of megabytes.
    const size_t start = out.size();
    EntryDecoder decoder(fileno(m_file), entry);
    while (!decoder.Failed() && decoder.Produced() < entry.uncompressedSize) {
        // Hundreds of megabytes take seconds to read: a cancel is heard
        // between the pieces.
        if (isCancelled && isCancelled()) {
            out.resize(start);
            return false;
        }
        const size_t at = out.size();
        const uint64_t piece = std::min<uint64_t>(entry.uncompressedSize - decoder.Produced(), kEntryReadPiece);
        out.resize(at + static_cast<size_t>(piece));
        out.resize(at + static_cast<size_t>(decoder.Produce(out.data() + at, piece)));
    }
    if (decoder.Failed()) {
        if (failure) failure->readBytes.assign(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
        out.resize(start);
        return fail(decoder.CRCMismatch() ? OLMEntryReadFailure::kCRCMismatch : OLMEntryReadFailure::kDamaged,
                    decoder.FailureWords());
    }
    return true;
}

bool OLMFileProxy::OpenEntry(uint64_t entryOffset) {
    m_currentEntry = entryOffset;
    return OpenCurrentEntry();
}

bool OLMFileProxy::OpenCurrentEntry() {
    m_readError = false;
    m_readPosition = 0;
    m_decoder.reset();
    EntryLocation entry;
    if (!LocateEntry(m_currentEntry, entry)) return false;
    if (!CheckEntryReadable(entry)) {
        // An encrypted entry is not damaged: it does not open at all.
        if (IsEncrypted(entry)) return false;
        // It opens, but gives nothing: readers see the damage on their
        // first read, as with damage found later.
        m_readError = true;
        return true;
    }
    m_decoder.reset(new EntryDecoder(fileno(m_file), entry));
    return true;
}

void OLMFileProxy::CloseCurrentEntry() {
    m_currentEntry = kNoEntry;
    m_readPosition = 0;
    m_decoder.reset();
}

uint64_t OLMFileProxy::GetEntrySize() const { return m_decoder ? m_decoder->Size() : 0; }

bool OLMFileProxy::HasReadError() const { return m_readError || (m_decoder && m_decoder->Failed()); }

bool OLMFileProxy::Seek(uint64_t offset, int whence) {
    switch (whence) {
        case 0: m_readPosition = offset; break;
        case 1: m_readPosition += offset; break;
        case 2:
            if (m_readPosition < offset) return false;
            m_readPosition -= offset;
            break;
        default: return false;
    }
    return true;
}

int64_t OLMFileProxy::Read(void* buffer, uint32_t count) {
    if (m_currentEntry == kNoEntry || count == 0 || !m_decoder) return 0;
    if (m_readPosition < m_decoder->Produced()) m_decoder->Restart();
    if (m_readPosition > m_decoder->Produced()) m_decoder->Skip(m_readPosition - m_decoder->Produced());
    if (m_readPosition != m_decoder->Produced()) return 0;  // past the end, or damaged on the way
    const uint64_t made = m_decoder->Produce(static_cast<unsigned char*>(buffer), count);
    m_readPosition += made;
    return static_cast<int64_t>(made);
}
