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

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndOfDirectorySignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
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
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kMethodWinZipAES = 99;

// Entry offsets handed out are the library's (or the header's) position plus
// one, so that 0 keeps meaning "no entry" wherever an offset is looked up.
uint64_t ToEntryOffset(uint64_t position) { return position + 1; }
bool FromEntryOffset(uint64_t entryOffset, uint64_t& position) {
    if (entryOffset == 0 || entryOffset == ~0ull) return false;
    position = entryOffset - 1;
    return true;
}

uint16_t LE16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t LE32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t LE64(const unsigned char* p) { return uint64_t(LE32(p)) | (uint64_t(LE32(p + 4)) << 32); }

// Reads the name and extra field that follow a local or central header.
// Both lengths are 16-bit, so reading them whole is bounded; a long name is a
// real entry, not damage. NUL bytes that end the name are padding some
// writers leave in a fixed-size field, not part of it: kept, they would hide
// an attachment its message names, and make "Inbox/" a folder "Inbox/__". A
// name of NUL bytes alone has nothing they pad, and stays as stored. Within
// the name it ends at a NUL, should one be stored; the whole stored name is
// then kept as well, to name the entry by.
bool ReadNameAndExtra(FILE* file, uint16_t nameLength, uint16_t extraLength, std::string& name, std::string& storedName,
                      std::vector<unsigned char>& extra) {
    std::vector<char> raw(nameLength);
    extra.assign(extraLength, 0);
    if ((nameLength && fread(raw.data(), 1, nameLength, file) != nameLength) ||
        (extraLength && fread(extra.data(), 1, extraLength, file) != extraLength)) {
        return false;
    }
    const auto padding = std::find_if(raw.rbegin(), raw.rend(), [](char c) { return c != '\0'; });
    if (padding != raw.rend()) raw.erase(padding.base(), raw.end());
    const auto nul = std::find(raw.begin(), raw.end(), '\0');
    name.assign(raw.begin(), nul);
    storedName.clear();
    if (nul != raw.end()) storedName.assign(raw.begin(), raw.end());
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

// Up to count bytes at position; fewer only at the end of the file or on an
// error. Positioned, so it needs no seek and leaves the stdio position of the
// directory walk alone.
size_t ReadAt(int fd, uint64_t position, unsigned char* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Whether the count bytes read (all of them, up to four) begin signature.
bool BeginsSignature(const unsigned char* bytes, size_t count, uint32_t signature) {
    for (size_t i = 0; i < count && i < 4; ++i)
        if (bytes[i] != static_cast<unsigned char>(signature >> (8 * i))) return false;
    return true;
}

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
    if (ZipLibraryAccepts(fileno(m_file), m_fileSize, m_path, m_globalInfo) && LocateCentralDirectory()) {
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
    SeekFile(m_file, 0);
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
    }
    if (offset > m_fileSize || size > m_fileSize - offset || offset + size != directoryEnd) return false;
    m_nextCentralRecord = offset;
    m_centralEnd = offset + size;
    m_declaredEntries = count;
    return true;
}

// One record after the other, up to the directory's end: the end record's
// count only serves to check what was found.
bool OLMFileProxy::ReadNextCentralRecord(OLMZipEntryInfo& info) {
    if (m_endOfEntries) return false;
    if (m_centralEnd - m_nextCentralRecord < kCentralHeaderSize) {
        EndCentralWalk(false);
        return false;
    }
    EntryLocation entry;
    uint64_t length = 0;
    // A record whose Zip64 sizes cannot be found is still listed (it fails
    // when it is read); one that is not there, or runs past the directory,
    // ends the walk.
    ReadCentralRecord(m_nextCentralRecord, entry, &length);
    if (length == 0 || length > m_centralEnd - m_nextCentralRecord) {
        EndCentralWalk(true);
        return false;
    }
    info.name = entry.name;
    info.storedName = entry.storedName;
    info.offset = ToEntryOffset(m_nextCentralRecord);
    info.size = entry.uncompressedSize;
    info.encrypted = IsEncrypted(entry);
    m_nextCentralRecord += length;
    ++m_entriesFound;
    return true;
}

void OLMFileProxy::EndCentralWalk(bool damaged) {
    m_endOfEntries = true;
    if (m_centralWalkEnded) return;
    m_centralWalkEnded = true;
    const auto found = static_cast<unsigned long long>(m_entriesFound);
    const auto declared = static_cast<unsigned long long>(m_declaredEntries);
    if (damaged) {
        ReportErrorLine("OLMFileProxy : GetNextEntry",
                        "the central directory of \"%s\" is damaged after %llu entries; the entries after them are "
                        "lost",
                        m_path.c_str(), found);
        // What the end record declares beyond them counts only as far as
        // the rest of the directory can hold records; a count beyond that
        // is no count, and the damaged record is one entry at least.
        const uint64_t declaredLost = m_declaredEntries > m_entriesFound ? m_declaredEntries - m_entriesFound : 0;
        const uint64_t mostLost = std::max<uint64_t>(1, (m_centralEnd - m_nextCentralRecord) / kCentralHeaderSize);
        AddNote(true, declaredLost > mostLost ? 1 : declaredLost,
                "The central directory of the archive \"%s\" is damaged after %llu entries: the entries after them "
                "could not be read.",
                m_path.c_str(), found);
    } else if (m_entriesFound != m_declaredEntries) {
        AddNote(false, 0,
                "The end record of the archive \"%s\" counts %llu entries, but its central directory holds %llu: "
                "all %llu were read.",
                m_path.c_str(), declared, found, found);
    }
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

// Reads the header at the file's position. Header fields that cannot be
// accepted mark it refused; false only when there is no header at all, and
// then end (when given) says what is there instead.
bool OLMFileProxy::ReadLocalHeaderHere(EntryLocation& entry, LocalWalkEnd* end) {
    off_t start = ftello(m_file);
    unsigned char fixed[kLocalHeaderSize];
    const size_t got = start < 0 ? 0 : fread(fixed, 1, kLocalHeaderSize, m_file);
    if (start < 0 || got < kLocalHeaderSize || LE32(fixed) != kLocalHeaderSignature) {
        if (end) *end = start < 0 ? LocalWalkEnd::kNoHeader : WhatEndsTheWalk(fixed, got);
        return false;
    }
    entry.localHeader = static_cast<uint64_t>(start);
    entry.flags = LE16(fixed + 6);
    entry.method = LE16(fixed + 8);
    entry.crc = LE32(fixed + 14);
    entry.crcKnown = !(entry.flags & kFlagDataDescriptor);
    uint32_t compressed32 = LE32(fixed + 18);
    uint32_t uncompressed32 = LE32(fixed + 22);
    uint16_t nameLength = LE16(fixed + 26);
    uint16_t extraLength = LE16(fixed + 28);
    entry.compressedSize = compressed32;
    entry.uncompressedSize = uncompressed32;

    std::vector<unsigned char> extra;
    if (!ReadNameAndExtra(m_file, nameLength, extraLength, entry.name, entry.storedName, extra)) {
        if (end) *end = LocalWalkEnd::kFileEnds;  // only the end of the file cuts a read short
        return false;
    }
    // A name that is there but starts with a NUL is the store's to judge;
    // only a missing name leaves nothing to walk by.
    if (nameLength == 0) entry.refused = true;
    bool needUncompressed = uncompressed32 == 0xFFFFFFFFu;
    bool needCompressed = compressed32 == 0xFFFFFFFFu;
    if ((needUncompressed || needCompressed) && !entry.refused &&
        !ApplyZip64Sizes(extra.data(), extra.size(), needUncompressed, needCompressed, entry.uncompressedSize,
                         entry.compressedSize)) {
        entry.refused = true;
    }
    if (entry.compressedSize == 0) entry.compressedSize = entry.uncompressedSize;
    entry.dataStart = entry.localHeader + kLocalHeaderSize + nameLength + extraLength;
    return true;
}

bool OLMFileProxy::ReadNextLocalHeader(OLMZipEntryInfo& info) {
    if (m_endOfEntries) return false;
    EntryLocation entry;
    const off_t here = ftello(m_file);
    LocalWalkEnd end = LocalWalkEnd::kNoHeader;
    if (!ReadLocalHeaderHere(entry, &end)) {
        EndLocalWalk(end, here < 0 ? 0 : static_cast<uint64_t>(here));
        return false;
    }
    if (entry.refused) {
        EndLocalWalk(LocalWalkEnd::kRefusedHeader, entry.localHeader);
        return false;
    }
    info.name = entry.name;
    info.storedName = entry.storedName;
    info.offset = ToEntryOffset(entry.localHeader);
    info.size = entry.uncompressedSize;
    info.encrypted = IsEncrypted(entry);
    m_lastLocalEntry = entry.storedName.empty() ? entry.name : entry.storedName;
    if (entry.compressedSize > 0 && entry.compressedSize < (1ull << 63)) {
        // A declared size beyond the file's end leaves nothing to walk after
        // this entry; the entry itself fails when it is read.
        if (entry.compressedSize > m_fileSize - std::min(m_fileSize, entry.dataStart) ||
            !SeekFile(m_file, entry.dataStart + entry.compressedSize)) {
            EndLocalWalk(LocalWalkEnd::kInsideEntry, m_fileSize);
        }
    }
    return true;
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
    if (how == LocalWalkEnd::kDirectory) return;
    // A cut is said where the file ends; damage where it was found.
    const bool cut = how == LocalWalkEnd::kFileEnds || how == LocalWalkEnd::kInsideEntry;
    const unsigned long long at = cut ? m_fileSize : position;
    const bool first = m_lastLocalEntry.empty() && how != LocalWalkEnd::kInsideEntry;
    const std::string place = first ? std::string(cut ? "before its first whole entry" : "before its first entry")
                                    : std::string(how == LocalWalkEnd::kInsideEntry ? "inside" : "after") +
                                          " the entry \"" + ShownEntryName(m_lastLocalEntry) + "\"";
    const char* const counted = "This counts as one failed item, as how many items were lost cannot be told.";
    if (cut) {
        ReportErrorLine("OLMFileProxy : ReadNextLocalHeader",
                        "\"%s\" is cut short: it ends at byte %llu, %s; the entries after it are lost", m_path.c_str(),
                        at, place.c_str());
        AddNote(true, 1, "The archive \"%s\" is cut short: it ends at byte %llu, %s, and %s is lost. %s",
                m_path.c_str(), at, place.c_str(), first ? "what followed" : "whatever followed that entry", counted);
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

// Finds the data after the local header the directory points to; the
// directory's sizes and CRC rule, as the local ones may be deferred.
bool OLMFileProxy::FindCentralEntryData(EntryLocation& entry) {
    unsigned char fixed[kLocalHeaderSize];
    if (ReadAt(fileno(m_file), entry.localHeader, fixed, kLocalHeaderSize) != kLocalHeaderSize ||
        LE32(fixed) != kLocalHeaderSignature) {
        ReportErrorLine("OLMFileProxy : ReadEntryData",
                        "entry \"%s\": the central directory points to "
                        "%llu, where no local header is",
                        entry.name.c_str(), static_cast<unsigned long long>(entry.localHeader));
        return false;
    }
    entry.dataStart = entry.localHeader + kLocalHeaderSize + LE16(fixed + 26) + LE16(fixed + 28);
    return true;
}

bool OLMFileProxy::LocateEntry(uint64_t entryOffset, EntryLocation& entry) {
    uint64_t position;
    if (!m_opened || !FromEntryOffset(entryOffset, position)) return false;
    if (m_localMode) return SeekFile(m_file, position) && ReadLocalHeaderHere(entry) && !entry.refused;
    if (!ReadCentralRecord(position, entry)) {
        ReportErrorLine("OLMFileProxy : ReadEntryData", "no readable central directory record at %llu",
                        static_cast<unsigned long long>(position));
        return false;
    }
    return FindCentralEntryData(entry);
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
