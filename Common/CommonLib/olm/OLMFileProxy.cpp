#include "olm/OLMFileProxy.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "core/ErrorLogFile.h"
#include "core/Limits.h"

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kNameBufferSize = 1024;
constexpr size_t kExtraBufferSize = 1024;
constexpr size_t kLibraryChunk = 2048;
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

// Takes the 64-bit sizes escaped as 0xFFFFFFFF from the Zip64 extended
// information block; each block's length is checked inside the field.
bool ApplyZip64Sizes(const unsigned char* extra, size_t length, bool needUncompressed,
                     bool needCompressed, uint64_t& uncompressed, uint64_t& compressed) {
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
            }
            return true;
        }
        pos += blockLength;
    }
    return false;
}

bool SeekFile(FILE* file, uint64_t position) {
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

// The compression ratio past which a deflated entry is taken for a bomb.
bool LooksLikeZipBomb(uint64_t compressed, uint64_t uncompressed) {
    if (uncompressed == 0) return false;
    if (compressed == 0) return true;
    return uncompressed / compressed > VelquistLimits::kMaxCompressionRatio;
}

}  // namespace

OLMFileProxy::OLMFileProxy(const std::string& path) : path_(path) {}

OLMFileProxy::~OLMFileProxy() {
    if (zip_) {
        if (zipEntryOpen_) unzCloseCurrentFile(zip_);
        unzClose(zip_);
    }
    if (file_) fclose(file_);
}

bool OLMFileProxy::Open() {
    if (opened_) return true;
    zip_ = nullptr;
    file_ = nullptr;
    struct stat st;
    if (stat(path_.c_str(), &st) != 0) {
        ReportErrorLine("ERROR: OLMFileProxy::Open - cannot open \"%s\"\n", path_.c_str());
        return false;
    }
    fileSize_ = static_cast<uint64_t>(st.st_size);
    zip_ = unzOpen64(path_.c_str());
    if (zip_ && unzGetGlobalInfo64(zip_, &globalInfo_) == UNZ_OK) {
        opened_ = true;
        return true;
    }
    if (zip_) unzClose(zip_);
    zip_ = nullptr;
    file_ = fopen(path_.c_str(), "rb");
    if (!file_) {
        ReportErrorLine("ERROR: OLMFileProxy::Open - cannot open \"%s\"\n", path_.c_str());
        return false;
    }
    // Without a central directory only the local headers are left; a file
    // that does not even start with one is not a ZIP archive at all.
    unsigned char signature[4];
    if (fread(signature, 1, 4, file_) != 4 || LE32(signature) != kLocalHeaderSignature) {
        ReportErrorLine("ERROR: OLMFileProxy::Open - \"%s\" is not a ZIP archive\n", path_.c_str());
        fclose(file_);
        file_ = nullptr;
        return false;
    }
    SeekFile(file_, 0);
    ReportErrorLine("ERROR: OLMFileProxy::Open - the central directory of \"%s\" is unreadable; "
                    "reading its entries from their local headers\n", path_.c_str());
    opened_ = true;
    return true;
}

void OLMFileProxy::RewindEntries() { endOfEntries_ = false; }

bool OLMFileProxy::GetNextEntry(OLMZipEntryInfo& info) {
    info = OLMZipEntryInfo();
    if (file_) return ReadNextLocalHeader(info);
    if (!zip_ || endOfEntries_) return false;
    unz_file_info64 fileInfo;
    char name[kNameBufferSize + 1];
    std::memset(name, 0, sizeof name);
    if (unzGetCurrentFileInfo64(zip_, &fileInfo, name, kNameBufferSize, nullptr, 0, nullptr, 0) != UNZ_OK) {
        endOfEntries_ = true;
        return false;
    }
    info.name.assign(name, strnlen(name, kNameBufferSize));
    info.offset = ToEntryOffset(unzGetOffset64(zip_));
    info.size = fileInfo.uncompressed_size;
    if (unzGoToNextFile(zip_) != UNZ_OK) endOfEntries_ = true;
    return true;
}

// Reads the header at the file's position. Header fields that cannot be
// accepted mark it refused; false only when there is no header at all.
bool OLMFileProxy::ReadLocalHeaderHere(LocalHeader& header) {
    unsigned char fixed[kLocalHeaderSize];
    if (fread(fixed, 1, kLocalHeaderSize, file_) != kLocalHeaderSize) return false;
    if (LE32(fixed) != kLocalHeaderSignature) return false;
    header.flags = LE16(fixed + 6);
    header.method = LE16(fixed + 8);
    header.crc = LE32(fixed + 14);
    uint32_t compressed32 = LE32(fixed + 18);
    uint32_t uncompressed32 = LE32(fixed + 22);
    uint16_t nameLength = LE16(fixed + 26);
    uint16_t extraLength = LE16(fixed + 28);
    header.compressedSize = compressed32;
    header.uncompressedSize = uncompressed32;

    if (nameLength == 0 || nameLength >= kNameBufferSize) {
        header.refused = true;
        if (nameLength != 0 && fseeko(file_, nameLength, SEEK_CUR) != 0) return false;
    } else {
        char name[kNameBufferSize];
        if (fread(name, 1, nameLength, file_) != nameLength) return false;
        header.name.assign(name, strnlen(name, nameLength));
    }
    unsigned char extra[kExtraBufferSize];
    std::memset(extra, 0, sizeof extra);
    if (extraLength >= kExtraBufferSize) {
        header.refused = true;
        if (fseeko(file_, extraLength, SEEK_CUR) != 0) return false;
    } else if (fread(extra, 1, extraLength, file_) != extraLength) {
        return false;
    }
    bool needUncompressed = uncompressed32 == 0xFFFFFFFFu;
    bool needCompressed = compressed32 == 0xFFFFFFFFu;
    if ((needUncompressed || needCompressed) && !header.refused &&
        !ApplyZip64Sizes(extra, extraLength, needUncompressed, needCompressed,
                         header.uncompressedSize, header.compressedSize)) {
        header.refused = true;
    }
    if (header.compressedSize == 0) header.compressedSize = header.uncompressedSize;
    off_t here = ftello(file_);
    header.dataStart = here < 0 ? 0 : static_cast<uint64_t>(here);
    return true;
}

bool OLMFileProxy::ReadLocalHeaderAt(uint64_t position, LocalHeader& header) {
    return SeekFile(file_, position) && ReadLocalHeaderHere(header) && !header.refused;
}

bool OLMFileProxy::ReadNextLocalHeader(OLMZipEntryInfo& info) {
    off_t position = ftello(file_);
    if (position < 0) return false;
    LocalHeader header;
    if (!ReadLocalHeaderHere(header)) return false;
    if (header.refused) {
        ReportErrorLine("ERROR: OLMFileProxy::ReadNextLocalHeader - unreadable local header at %llu; "
                        "the entries after it are lost\n", static_cast<unsigned long long>(position));
        return false;
    }
    info.name = header.name;
    info.offset = ToEntryOffset(static_cast<uint64_t>(position));
    info.size = header.uncompressedSize;
    if (header.compressedSize > 0 && header.compressedSize < (1ull << 63)) {
        // A declared size beyond the file's end leaves nothing to walk after
        // this entry; the entry itself fails when it is read.
        if (header.compressedSize > fileSize_ - std::min(fileSize_, header.dataStart)) {
            endOfEntries_ = true;
            SeekFile(file_, fileSize_);
        } else if (fseeko(file_, static_cast<off_t>(header.compressedSize), SEEK_CUR) != 0) {
            endOfEntries_ = true;
        }
    }
    return true;
}

bool OLMFileProxy::CheckEntryFits(const LocalHeader& header) const {
    uint64_t available = fileSize_ - std::min(fileSize_, header.dataStart);
    if (header.compressedSize > available) {
        ReportErrorLine("ERROR: OLMFileProxy::ReadEntryData - entry \"%s\" declares %llu bytes but the "
                        "archive ends after %llu\n", header.name.c_str(),
                        static_cast<unsigned long long>(header.compressedSize),
                        static_cast<unsigned long long>(available));
        return false;
    }
    if (header.uncompressedSize > VelquistLimits::kMaxInMemoryEntryBytes) {
        ReportErrorLine("ERROR: OLMFileProxy::ReadEntryData - entry \"%s\" is too large to read (%llu bytes)\n",
                        header.name.c_str(), static_cast<unsigned long long>(header.uncompressedSize));
        return false;
    }
    if (header.method == kMethodStored && header.compressedSize != header.uncompressedSize) {
        ReportErrorLine("ERROR: OLMFileProxy::ReadEntryData - stored entry \"%s\" has two different sizes\n",
                        header.name.c_str());
        return false;
    }
    if (header.method == kMethodDeflated && LooksLikeZipBomb(header.compressedSize, header.uncompressedSize)) {
        ReportErrorLine("ERROR: OLMFileProxy::ReadEntryData - entry \"%s\" claims to expand %llu bytes to %llu\n",
                        header.name.c_str(), static_cast<unsigned long long>(header.compressedSize),
                        static_cast<unsigned long long>(header.uncompressedSize));
        return false;
    }
    if (header.method != kMethodStored && header.method != kMethodDeflated) {
        ReportErrorLine("ERROR: OLMFileProxy::ReadEntryData - entry \"%s\" uses compression method %u\n",
                        header.name.c_str(), unsigned(header.method));
        return false;
    }
    return true;
}

bool OLMFileProxy::InflateLocal(const LocalHeader& header, std::vector<unsigned char>& out) {
    std::vector<unsigned char> packed(static_cast<size_t>(header.compressedSize));
    if (fread(packed.data(), 1, packed.size(), file_) != packed.size()) return false;
    out.resize(static_cast<size_t>(header.uncompressedSize));
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
    zs.next_in = packed.data();
    zs.avail_in = static_cast<uInt>(packed.size());
    size_t produced = 0;
    int rc = Z_OK;
    // zlib counts in uInt; feed both sides in pieces it can hold.
    while (rc == Z_OK) {
        unsigned char overflow;
        zs.next_out = produced < out.size() ? out.data() + produced : &overflow;
        size_t room = produced < out.size() ? out.size() - produced : 1;
        zs.avail_out = static_cast<uInt>(std::min<size_t>(room, 1u << 30));
        uInt before = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        produced += before - zs.avail_out;
        if (produced > out.size()) break;
        if (rc == Z_OK && before == zs.avail_out && zs.avail_in == 0) break;
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END && produced == out.size();
}

bool OLMFileProxy::ReadEntryDataRaw(uint64_t entryOffset, std::vector<unsigned char>& out) {
    uint64_t position;
    LocalHeader header;
    if (!FromEntryOffset(entryOffset, position) || !ReadLocalHeaderAt(position, header)) return false;
    if (header.uncompressedSize == 0) return true;
    if (!CheckEntryFits(header) || !SeekFile(file_, header.dataStart)) return false;
    std::vector<unsigned char> data;
    bool complete;
    if (header.method == kMethodStored) {
        data.resize(static_cast<size_t>(header.uncompressedSize));
        complete = fread(data.data(), 1, data.size(), file_) == data.size();
    } else {
        complete = InflateLocal(header, data);
    }
    if (!complete) {
        ReportErrorLine("ERROR: OLMFileProxy::ReadEntryData - entry \"%s\" is truncated or damaged\n",
                        header.name.c_str());
        return false;
    }
    bool crcKnown = !(header.flags & kFlagDataDescriptor);
    if (crcKnown && crc32_z(0L, data.data(), data.size()) != header.crc) {
        ReportErrorLine("ERROR: OLMFileProxy::ReadEntryData - CRC mismatch in entry \"%s\"\n",
                        header.name.c_str());
        return false;
    }
    out.insert(out.end(), data.begin(), data.end());
    return true;
}

bool OLMFileProxy::ReadCentralEntry(std::vector<unsigned char>& out) {
    unz_file_info64 fileInfo;
    char name[kNameBufferSize + 1];
    std::memset(name, 0, sizeof name);
    if (unzGetCurrentFileInfo64(zip_, &fileInfo, name, kNameBufferSize, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    uint64_t declared = fileInfo.uncompressed_size;
    if (declared > VelquistLimits::kMaxInMemoryEntryBytes ||
        (fileInfo.compression_method != kMethodStored &&
         LooksLikeZipBomb(fileInfo.compressed_size, declared)) ||
        fileInfo.compressed_size > fileSize_) {
        ReportErrorLine("ERROR: OLMFileProxy::ReadEntryData - entry \"%s\" declares an impossible size "
                        "(%llu bytes from %llu)\n", name, static_cast<unsigned long long>(declared),
                        static_cast<unsigned long long>(fileInfo.compressed_size));
        return false;
    }
    if (unzOpenCurrentFile(zip_) != UNZ_OK) {
        ReportErrorLine("ERROR: OLMFileProxy::ReadEntryData - cannot open entry \"%s\"\n", name);
        return false;
    }
    size_t start = out.size();
    out.reserve(start + static_cast<size_t>(declared));
    unsigned char chunk[kLibraryChunk];
    int got;
    bool ok = true;
    while ((got = unzReadCurrentFile(zip_, chunk, sizeof chunk)) > 0) {
        // Never more than the directory promised: a lying size is damage.
        if (static_cast<uint64_t>(got) > declared - std::min<uint64_t>(declared, out.size() - start)) {
            ok = false;
            break;
        }
        out.insert(out.end(), chunk, chunk + got);
    }
    if (got < 0) ok = false;
    int closed = unzCloseCurrentFile(zip_);
    if (ok && closed == UNZ_CRCERROR) {
        ReportErrorLine("ERROR: OLMFileProxy::ReadEntryData - CRC mismatch in entry \"%s\"\n", name);
        ok = false;
    } else if (ok && out.size() - start != declared) {
        ok = false;
    }
    if (!ok) {
        ReportErrorLine("ERROR: OLMFileProxy::ReadEntryData - entry \"%s\" is truncated or damaged\n", name);
        out.resize(start);
    }
    return ok;
}

bool OLMFileProxy::ReadEntryData(uint64_t entryOffset, std::vector<unsigned char>& out) {
    if (file_) return ReadEntryDataRaw(entryOffset, out);
    uint64_t position;
    if (!zip_ || !FromEntryOffset(entryOffset, position)) return false;
    if (unzSetOffset64(zip_, position) != UNZ_OK) return false;
    return ReadCentralEntry(out);
}

bool OLMFileProxy::OpenEntry(uint64_t entryOffset) {
    if (zip_ && zipEntryOpen_) {
        unzCloseCurrentFile(zip_);
        zipEntryOpen_ = false;
    }
    currentEntry_ = entryOffset;
    return OpenCurrentEntry();
}

bool OLMFileProxy::OpenCurrentEntry() {
    readError_ = false;
    localEntryCache_.clear();
    localEntryCached_ = false;
    uint64_t position;
    if (!FromEntryOffset(currentEntry_, position)) return false;
    if (file_) return true;
    if (!zip_ || unzSetOffset64(zip_, position) != UNZ_OK) return false;
    unz_file_info64 fileInfo;
    if (unzGetCurrentFileInfo64(zip_, &fileInfo, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    if (fileInfo.compression_method != kMethodStored &&
        LooksLikeZipBomb(fileInfo.compressed_size, fileInfo.uncompressed_size)) {
        ReportErrorLine("ERROR: OLMFileProxy::OpenCurrentEntry - entry claims to expand %llu bytes to %llu\n",
                        static_cast<unsigned long long>(fileInfo.compressed_size),
                        static_cast<unsigned long long>(fileInfo.uncompressed_size));
        return false;
    }
    zipEntryOpen_ = unzOpenCurrentFile(zip_) == UNZ_OK;
    return zipEntryOpen_;
}

void OLMFileProxy::CloseCurrentEntry() {
    if (zip_ && zipEntryOpen_) {
        if (unzCloseCurrentFile(zip_) == UNZ_CRCERROR) readError_ = true;
    }
    zipEntryOpen_ = false;
    currentEntry_ = kNoEntry;
    readPosition_ = 0;
    localEntryCache_.clear();
    localEntryCache_.shrink_to_fit();
    localEntryCached_ = false;
}

bool OLMFileProxy::Seek(uint64_t offset, int whence) {
    switch (whence) {
    case 0: readPosition_ = offset; break;
    case 1: readPosition_ += offset; break;
    case 2:
        if (readPosition_ < offset) return false;
        readPosition_ -= offset;
        break;
    default: return false;
    }
    return true;
}

int64_t OLMFileProxy::Read(void* buffer, uint32_t count) {
    if (currentEntry_ == kNoEntry || count == 0) return 0;
    if (file_) return static_cast<int64_t>(ReadRaw(buffer, count));
    if (!zip_ || !zipEntryOpen_) return 0;
    int got = unzReadCurrentFile(zip_, buffer, count);
    if (got < 0) {
        readError_ = true;
        return 0;
    }
    if (got == 0) {
        // The library judges the CRC only when the entry is closed; close it
        // here so the verdict is known before the caller finishes the copy.
        if (unzCloseCurrentFile(zip_) == UNZ_CRCERROR) {
            readError_ = true;
            ReportErrorLine("ERROR: OLMFileProxy::Read - CRC mismatch in the entry being copied\n");
        }
        zipEntryOpen_ = false;
    }
    return got;
}

bool OLMFileProxy::LoadCurrentLocalEntry() {
    localEntryCached_ = true;
    if (!ReadEntryDataRaw(currentEntry_, localEntryCache_)) {
        localEntryCache_.clear();
        readError_ = true;
        return false;
    }
    return true;
}

// Local-header mode: the entry is read whole once (checked against its
// size and CRC) and then served from memory, stored or deflated alike.
uint64_t OLMFileProxy::ReadRaw(void* buffer, uint64_t count) {
    if (!localEntryCached_ && !LoadCurrentLocalEntry()) return 0;
    uint64_t size = localEntryCache_.size();
    if (readPosition_ >= size) return 0;
    uint64_t n = std::min(count, size - readPosition_);
    std::memcpy(buffer, localEntryCache_.data() + readPosition_, static_cast<size_t>(n));
    readPosition_ += n;
    return n;
}
