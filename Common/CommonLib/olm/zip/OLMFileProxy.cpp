#include "olm/zip/OLMFileProxy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ErrorLogFile.h"
#include "core/Limits.h"
#include "core/RunFolder.h"
#include "olm/zip/OLMEntryDecoder.h"
#include "olm/zip/OLMZipFormat.h"

using namespace OLMZip;

namespace {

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

uint64_t OLMFileProxy::ToEntryOffset(uint64_t position) { return position + 1; }
uint64_t OLMFileProxy::ToLocalEntryOffset(uint64_t position) { return kLocalHeaderEntry | (position + 1); }
bool OLMFileProxy::FromEntryOffset(uint64_t entryOffset, uint64_t& position, bool& local) {
    local = (entryOffset & kLocalHeaderEntry) != 0;
    const uint64_t at = entryOffset & ~kLocalHeaderEntry;
    if (at == 0 || entryOffset == ~0ull) return false;
    position = at - 1;
    return true;
}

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
    // tells where the local headers end. The library looks for the Zip64
    // end record an escaped directory offset points to, and refuses the
    // directory whose writer left that record out, which was found anyway.
    const bool located = LocateCentralDirectory();
    if (located && (m_directoryPlacedByEnd || ZipLibraryAccepts(fileno(m_file), m_fileSize, m_path, m_globalInfo))) {
        m_localMode = false;
        m_opened = true;
        return true;
    }
    // Without a central directory only the local headers are left; a file
    // that does not even start with one is not a ZIP archive at all.
    // An archive without entries starts with its end records, which the ZIP
    // library refuses too; the walk then simply finds nothing.
    unsigned char signature[4];
    uint32_t first = ReadAt(fileno(m_file), 0, signature, 4) == 4 ? LE32(signature) : 0;
    if (first != kLocalHeaderSignature && first != kEndOfDirectorySignature && first != kZip64EndSignature) {
        ReportErrorLine("OLMFileProxy : Open", "\"%s\" is not a ZIP archive", m_path.c_str());
        m_unreadableReason = kNotAZipArchive;
        fclose(m_file);
        m_file = nullptr;
        return false;
    }
    m_walkPosition = 0;
    if (first == kLocalHeaderSignature) {
        // Said on standard error once the walk tells whether anything was
        // lost, as the report says it.
        m_unusedDirectoryNote = m_notes.size();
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

bool OLMFileProxy::GetNextEntry(OLMZipEntryInfo& info, const std::function<bool()>& isCancelled) {
    info = OLMZipEntryInfo();
    if (!m_opened) return false;
    // Asked only while this entry is looked for: the caller's cancel may not
    // outlive the listing.
    m_endSearch.isCancelled = isCancelled;
    const bool found = m_localMode ? ReadNextLocalHeader(info) : ReadNextCentralRecord(info);
    m_endSearch.isCancelled = std::function<bool()>();
    return found;
}

bool OLMFileProxy::LocateEntry(uint64_t entryOffset, EntryLocation& entry, uint64_t* streamedRecord) {
    if (streamedRecord) *streamedRecord = kNoEntry;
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
    if (HeaderSaysEmpty(entry, header)) header.sizesKnown = true;
    TakeLocalDescription(entry, header, !m_readByRecord.count(position) && Disagree(entry, header));
    const bool streamed = (header.flags & kFlagDataDescriptor) && !header.sizesKnown;
    if (streamed) TakeSizesTheDataGives(position, header, entry);
    const auto crc = m_descriptorCRCs.find(position);
    if (crc != m_descriptorCRCs.end())
        entry.crc = crc->second;
    else if (streamedRecord && streamed)
        *streamedRecord = position;
    return true;
}

bool OLMFileProxy::DecodesWhole(const EntryLocation& entry) {
    if (!WhyUndecodable(entry).empty()) return false;
    OLMEntryDecoder decoder(fileno(m_file), entry, true);
    std::vector<unsigned char>& scratch = m_endSearch.buffer;
    if (scratch.size() < kOLMEntryReadPiece) scratch.resize(kOLMEntryReadPiece);
    // Produced at least once: an empty entry's end is checked by the first
    // call, where a deflate stream that gives more than nothing, or a CRC
    // that is not the CRC of nothing, fails it.
    do {
        if (m_endSearch.isCancelled && m_endSearch.isCancelled()) return false;
        if (decoder.Produce(scratch.data(), kOLMEntryReadPiece) == 0) break;
    } while (!decoder.Failed() && decoder.Produced() < entry.uncompressedSize);
    return !decoder.Failed();
}

const OLMFileProxy::EntryLocation* OLMFileProxy::FirstTheDataFits(
    std::initializer_list<const EntryLocation*> descriptions) {
    for (const EntryLocation* description : descriptions)
        if (DecodesWhole(*description)) return description;
    return nullptr;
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
    return RefuseEntry(entry, WhyUndecodable(entry), reason);
}

std::string OLMFileProxy::WhyUndecodable(const EntryLocation& entry) const {
    const uint64_t available = m_fileSize - std::min(m_fileSize, entry.dataStart);
    if (IsEncrypted(entry)) return "is encrypted: encrypted entries cannot be read";
    if (entry.cutShort) return "is cut short: the archive ends inside its data";
    if (entry.endLost) return "is truncated or damaged";
    if (entry.compressedSize > available)
        return "declares " + std::to_string(entry.compressedSize) + " bytes but the archive ends after " +
               std::to_string(available);
    if (entry.method == kMethodStored && entry.compressedSize != entry.uncompressedSize)
        return "is stored with two different sizes";
    if (entry.method != kMethodStored && entry.method != kMethodDeflated)
        return "uses compression method " + std::to_string(entry.method) + ", which cannot be read";
    return std::string();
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
    uint64_t streamedRecord = kNoEntry;
    if (!LocateEntry(entryOffset, entry, &streamedRecord))
        return fail(OLMEntryReadFailure::kUnreadable, "cannot be found where the archive lists it");
    if (entry.uncompressedSize == 0) return true;
    std::string refusal;
    if (!CheckEntryReadable(entry, &refusal) || !CheckEntryFitsInMemory(entry, &refusal))
        return fail(OLMEntryReadFailure::kUnreadable, refusal);
    // The buffer grows with the bytes really decoded, a piece at a time: the
    // declared size is only a claim, and a few bytes of a damaged archive may
    // claim hundreds of megabytes.
    const size_t start = out.size();
    OLMEntryDecoder decoder(fileno(m_file), entry);
    AddDescriptorWitness(decoder, streamedRecord, entry);
    while (!decoder.Failed() && decoder.Produced() < entry.uncompressedSize) {
        // Hundreds of megabytes take seconds to read: a cancel is heard
        // between the pieces.
        if (isCancelled && isCancelled()) {
            out.resize(start);
            return false;
        }
        const size_t at = out.size();
        const uint64_t piece = std::min<uint64_t>(entry.uncompressedSize - decoder.Produced(), kOLMEntryReadPiece);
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

uint64_t OLMFileProxy::GetSizeToRead(uint64_t entryOffset) {
    EntryLocation entry;
    return LocateEntry(entryOffset, entry) ? entry.uncompressedSize : ~0ull;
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
    uint64_t streamedRecord = kNoEntry;
    if (!LocateEntry(m_currentEntry, entry, &streamedRecord)) return false;
    if (!CheckEntryReadable(entry)) {
        // An encrypted entry is not damaged: it does not open at all.
        if (IsEncrypted(entry)) return false;
        // It opens, but gives nothing: readers see the damage on their
        // first read, as with damage found later.
        m_readError = true;
        return true;
    }
    m_decoder.reset(new OLMEntryDecoder(fileno(m_file), entry));
    AddDescriptorWitness(*m_decoder, streamedRecord, entry);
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
