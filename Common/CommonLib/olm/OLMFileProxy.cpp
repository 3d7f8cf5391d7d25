#include "olm/OLMFileProxy.h"

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <zlib.h>

#include "core/ErrorLogFile.h"
#include "core/Limits.h"

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndOfDirectorySignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kNameBufferSize = 1024;
constexpr size_t kInflateChunk = 1u << 30;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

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
// real entry, not damage. The name ends at a NUL, should one be stored.
bool ReadNameAndExtra(FILE* file, uint16_t nameLength, uint16_t extraLength, std::string& name,
                      std::vector<unsigned char>& extra) {
    std::vector<char> raw(nameLength);
    extra.assign(extraLength, 0);
    if ((nameLength && fread(raw.data(), 1, nameLength, file) != nameLength) ||
        (extraLength && fread(extra.data(), 1, extraLength, file) != extraLength)) {
        return false;
    }
    name.assign(raw.begin(), std::find(raw.begin(), raw.end(), '\0'));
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

// The compression ratio past which a deflated entry is taken for a bomb.
bool LooksLikeZipBomb(uint64_t compressed, uint64_t uncompressed) {
    if (uncompressed == 0) return false;
    if (compressed == 0) return true;
    return uncompressed / compressed > VelquistLimits::kMaxCompressionRatio;
}

}  // namespace

OLMFileProxy::OLMFileProxy(const std::string& path) : m_path(path) {}

OLMFileProxy::~OLMFileProxy() {
    if (m_zip) unzClose(m_zip);
    if (m_file) fclose(m_file);
}

bool OLMFileProxy::Open() {
    if (m_opened) return true;
    m_zip = nullptr;
    m_file = fopen(m_path.c_str(), "rb");
    struct stat st;
    if (!m_file || fstat(fileno(m_file), &st) != 0) {
        ReportErrorLine("OLMFileProxy : Open", "cannot open \"%s\"", m_path.c_str());
        if (m_file) fclose(m_file);
        m_file = nullptr;
        return false;
    }
    m_fileSize = static_cast<uint64_t>(st.st_size);
    m_zip = unzOpen64(m_path.c_str());
    if (m_zip && unzGetGlobalInfo64(m_zip, &m_globalInfo) == UNZ_OK) {
        m_localMode = false;
        m_opened = true;
        return true;
    }
    if (m_zip) unzClose(m_zip);
    m_zip = nullptr;
    // Without a central directory only the local headers are left; a file
    // that does not even start with one is not a ZIP archive at all.
    // An archive without entries starts with its end records, which the ZIP
    // library refuses too; the walk then simply finds nothing.
    unsigned char signature[4];
    uint32_t first = fread(signature, 1, 4, m_file) == 4 ? LE32(signature) : 0;
    if (first != kLocalHeaderSignature && first != kEndOfDirectorySignature && first != kZip64EndSignature) {
        ReportErrorLine("OLMFileProxy : Open", "\"%s\" is not a ZIP archive", m_path.c_str());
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
    }
    m_localMode = true;
    m_opened = true;
    return true;
}

void OLMFileProxy::RewindEntries() { m_endOfEntries = false; }

bool OLMFileProxy::GetNextEntry(OLMZipEntryInfo& info) {
    info = OLMZipEntryInfo();
    if (!m_opened) return false;
    if (m_localMode) return ReadNextLocalHeader(info);
    if (!m_zip || m_endOfEntries) return false;
    unz_file_info64 fileInfo;
    char name[kNameBufferSize + 1];
    std::memset(name, 0, sizeof name);
    if (unzGetCurrentFileInfo64(m_zip, &fileInfo, name, kNameBufferSize, nullptr, 0, nullptr, 0) != UNZ_OK) {
        m_endOfEntries = true;
        return false;
    }
    info.name.assign(name, strnlen(name, kNameBufferSize));
    uint64_t position = unzGetOffset64(m_zip);
    info.offset = ToEntryOffset(position);
    // The directory record itself has the true (Zip64) size and the whole
    // name, however long; the library's copy is cut at its buffer.
    EntryLocation entry;
    if (ReadCentralRecord(position, entry)) {
        info.size = entry.uncompressedSize;
        info.name = entry.name;
    } else {
        info.size = fileInfo.uncompressed_size;
    }
    if (unzGoToNextFile(m_zip) != UNZ_OK) m_endOfEntries = true;
    return true;
}

// Reads the header at the file's position. Header fields that cannot be
// accepted mark it refused; false only when there is no header at all.
bool OLMFileProxy::ReadLocalHeaderHere(EntryLocation& entry) {
    off_t start = ftello(m_file);
    unsigned char fixed[kLocalHeaderSize];
    if (start < 0 || fread(fixed, 1, kLocalHeaderSize, m_file) != kLocalHeaderSize) return false;
    if (LE32(fixed) != kLocalHeaderSignature) return false;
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
    if (!ReadNameAndExtra(m_file, nameLength, extraLength, entry.name, extra)) return false;
    if (entry.name.empty()) entry.refused = true;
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
    if (!ReadLocalHeaderHere(entry)) return false;
    if (entry.refused) {
        ReportErrorLine("OLMFileProxy : ReadNextLocalHeader",
                        "unreadable local header at %llu; "
                        "the entries after it are lost",
                        static_cast<unsigned long long>(entry.localHeader));
        return false;
    }
    info.name = entry.name;
    info.offset = ToEntryOffset(entry.localHeader);
    info.size = entry.uncompressedSize;
    if (entry.compressedSize > 0 && entry.compressedSize < (1ull << 63)) {
        // A declared size beyond the file's end leaves nothing to walk after
        // this entry; the entry itself fails when it is read.
        if (entry.compressedSize > m_fileSize - std::min(m_fileSize, entry.dataStart) ||
            !SeekFile(m_file, entry.dataStart + entry.compressedSize)) {
            m_endOfEntries = true;
        }
    }
    return true;
}

// The central directory record at position (as the ZIP library reports it).
bool OLMFileProxy::ReadCentralRecord(uint64_t position, EntryLocation& entry) {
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
    if (!ReadNameAndExtra(m_file, nameLength, extraLength, entry.name, extra)) return false;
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
    if (!SeekFile(m_file, entry.localHeader) || fread(fixed, 1, kLocalHeaderSize, m_file) != kLocalHeaderSize ||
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

bool OLMFileProxy::CheckEntryFits(const EntryLocation& entry) const {
    uint64_t available = m_fileSize - std::min(m_fileSize, entry.dataStart);
    if (entry.compressedSize > available) {
        ReportErrorLine("OLMFileProxy : ReadEntryData",
                        "entry \"%s\" declares %llu bytes but the "
                        "archive ends after %llu",
                        entry.name.c_str(), static_cast<unsigned long long>(entry.compressedSize),
                        static_cast<unsigned long long>(available));
        return false;
    }
    if (entry.uncompressedSize > VelquistLimits::kMaxInMemoryEntryBytes) {
        ReportErrorLine("OLMFileProxy : ReadEntryData", "entry \"%s\" is too large to read (%llu bytes)",
                        entry.name.c_str(), static_cast<unsigned long long>(entry.uncompressedSize));
        return false;
    }
    if (entry.method == kMethodStored && entry.compressedSize != entry.uncompressedSize) {
        ReportErrorLine("OLMFileProxy : ReadEntryData", "stored entry \"%s\" has two different sizes",
                        entry.name.c_str());
        return false;
    }
    if (entry.method == kMethodDeflated && LooksLikeZipBomb(entry.compressedSize, entry.uncompressedSize)) {
        ReportErrorLine("OLMFileProxy : ReadEntryData", "entry \"%s\" claims to expand %llu bytes to %llu",
                        entry.name.c_str(), static_cast<unsigned long long>(entry.compressedSize),
                        static_cast<unsigned long long>(entry.uncompressedSize));
        return false;
    }
    if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
        ReportErrorLine("OLMFileProxy : ReadEntryData", "entry \"%s\" uses compression method %u", entry.name.c_str(),
                        unsigned(entry.method));
        return false;
    }
    return true;
}

// Inflates exactly the declared size; more or less output is damage.
bool OLMFileProxy::Inflate(const EntryLocation& entry, std::vector<unsigned char>& out) {
    std::vector<unsigned char> packed(static_cast<size_t>(entry.compressedSize));
    if (fread(packed.data(), 1, packed.size(), m_file) != packed.size()) return false;
    out.resize(static_cast<size_t>(entry.uncompressedSize));
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
    size_t consumed = 0;
    size_t produced = 0;
    int rc = Z_OK;
    unsigned char overflow[1];
    while (rc == Z_OK) {
        zs.next_in = packed.data() + consumed;
        zs.avail_in = static_cast<uInt>(std::min(packed.size() - consumed, kInflateChunk));
        bool roomLeft = produced < out.size();
        zs.next_out = roomLeft ? out.data() + produced : overflow;
        zs.avail_out = static_cast<uInt>(roomLeft ? std::min(out.size() - produced, kInflateChunk) : 1);
        uInt inBefore = zs.avail_in;
        uInt outBefore = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        consumed += inBefore - zs.avail_in;
        size_t made = outBefore - zs.avail_out;
        if (!roomLeft && made > 0) {
            rc = Z_DATA_ERROR;  // more data than declared
            break;
        }
        produced += made;
        if (rc == Z_BUF_ERROR || (rc == Z_OK && inBefore == zs.avail_in && made == 0)) break;
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END && produced == out.size();
}

// Reads straight into `out` when it is empty (the usual case: no second
// buffer, no copy), else into a buffer appended once it is known good.
bool OLMFileProxy::ReadEntryBody(const EntryLocation& entry, std::vector<unsigned char>& out) {
    if (entry.uncompressedSize == 0) return true;
    if (!CheckEntryFits(entry) || !SeekFile(m_file, entry.dataStart)) return false;
    std::vector<unsigned char> separate;
    std::vector<unsigned char>& data = out.empty() ? out : separate;
    bool complete;
    if (entry.method == kMethodStored) {
        data.resize(static_cast<size_t>(entry.uncompressedSize));
        complete = fread(data.data(), 1, data.size(), m_file) == data.size();
    } else {
        complete = Inflate(entry, data);
    }
    if (!complete) {
        data.clear();
        ReportErrorLine("OLMFileProxy : ReadEntryData", "entry \"%s\" is truncated or damaged", entry.name.c_str());
        return false;
    }
    if (entry.crcKnown && crc32_z(0L, data.data(), data.size()) != entry.crc) {
        data.clear();
        ReportErrorLine("OLMFileProxy : ReadEntryData", "CRC mismatch in entry \"%s\"", entry.name.c_str());
        return false;
    }
    if (&data != &out) out.insert(out.end(), data.begin(), data.end());
    return true;
}

bool OLMFileProxy::ReadEntryDataRaw(uint64_t entryOffset, std::vector<unsigned char>& out) {
    EntryLocation entry;
    return LocateEntry(entryOffset, entry) && ReadEntryBody(entry, out);
}

bool OLMFileProxy::ReadEntryData(uint64_t entryOffset, std::vector<unsigned char>& out) {
    return ReadEntryDataRaw(entryOffset, out);
}

bool OLMFileProxy::OpenEntry(uint64_t entryOffset) {
    m_currentEntry = entryOffset;
    return OpenCurrentEntry();
}

bool OLMFileProxy::OpenCurrentEntry() {
    m_readError = false;
    m_entryCache.clear();
    m_entryCached = false;
    m_currentLocation = EntryLocation();
    m_currentLocated = LocateEntry(m_currentEntry, m_currentLocation);
    return m_currentLocated;
}

void OLMFileProxy::CloseCurrentEntry() {
    m_currentEntry = kNoEntry;
    m_currentLocated = false;
    m_readPosition = 0;
    m_entryCache.clear();
    m_entryCache.shrink_to_fit();
    m_entryCached = false;
}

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
    if (m_currentEntry == kNoEntry || count == 0) return 0;
    return static_cast<int64_t>(ReadRaw(buffer, count));
}

// The entry is read whole once, checked against its sizes and CRC, and
// then served from memory: a damaged entry yields nothing and says so.
uint64_t OLMFileProxy::ReadRaw(void* buffer, uint64_t count) {
    if (!m_entryCached) {
        m_entryCached = true;
        // The headers were read when the entry was opened.
        if (!m_currentLocated || !ReadEntryBody(m_currentLocation, m_entryCache)) {
            m_entryCache.clear();
            m_readError = true;
        }
    }
    uint64_t size = m_entryCache.size();
    if (m_readPosition >= size) return 0;
    uint64_t n = std::min(count, size - m_readPosition);
    std::memcpy(buffer, m_entryCache.data() + m_readPosition, static_cast<size_t>(n));
    m_readPosition += n;
    return n;
}
