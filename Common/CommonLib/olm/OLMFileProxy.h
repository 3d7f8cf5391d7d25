#pragma once
// The only reader of an .olm file, a ZIP archive. The ZIP library (minizip)
// serves archives it accepts; archives it refuses (a damaged or missing
// central directory) are walked through their local file headers instead.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unzip.h>

// A byte source lending one entry at a time; the MIME writer copies
// attachment files through it.
class IBytesStream {
public:
    virtual ~IBytesStream() {}
    virtual bool OpenCurrentEntry() = 0;
    virtual void CloseCurrentEntry() = 0;
    // whence: 0 from the start, 1 forward, 2 backward.
    virtual bool Seek(uint64_t offset, int whence) = 0;
    // Up to count bytes of the current entry; 0 at its end and on any error.
    virtual int64_t Read(void* buffer, uint32_t count) = 0;
    // True once a read of the entry opened last went wrong (a read error, a
    // CRC mismatch, a truncated entry): Read ends with 0 either way, so a
    // copying loop asks this afterwards to tell damage from a clean end.
    virtual bool HasReadError() const = 0;
};

struct OLMZipEntryInfo {
    std::string name;     // as stored (UTF-8, "/" separated), up to the first NUL
    uint64_t offset = 0;  // opaque entry locator; never 0 for a real entry
    uint64_t size = 0;    // uncompressed size
};

class OLMFileProxy : public IBytesStream {
public:
    explicit OLMFileProxy(const std::string& path);
    ~OLMFileProxy() override;
    OLMFileProxy(const OLMFileProxy&) = delete;
    OLMFileProxy& operator=(const OLMFileProxy&) = delete;

    bool Open();
    void RewindEntries();
    bool GetNextEntry(OLMZipEntryInfo& info);
    // Appends the whole uncompressed entry to out. False (with out as it was)
    // when the entry cannot be read completely and intact.
    bool ReadEntryData(uint64_t entryOffset, std::vector<unsigned char>& out);
    bool OpenEntry(uint64_t entryOffset);

    bool OpenCurrentEntry() override;
    void CloseCurrentEntry() override;
    bool Seek(uint64_t offset, int whence) override;
    int64_t Read(void* buffer, uint32_t count) override;
    bool HasReadError() const override { return m_readError; }

    bool IsLocalHeaderMode() const { return m_localMode; }
    const std::string& GetPath() const { return m_path; }

private:
    // Where an entry's data lies and what it must turn into.
    struct EntryLocation {
        uint16_t flags = 0;
        uint16_t method = 0;
        uint32_t crc = 0;
        bool crcKnown = false;
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        uint64_t localHeader = 0;  // file position of the local header
        uint64_t dataStart = 0;    // file position of the entry's data
        std::string name;
        bool refused = false;
    };

    bool ReadNextLocalHeader(OLMZipEntryInfo& info);
    bool ReadEntryDataRaw(uint64_t entryOffset, std::vector<unsigned char>& out);
    uint64_t ReadRaw(void* buffer, uint64_t count);

    bool ReadLocalHeaderHere(EntryLocation& entry);
    bool ReadCentralRecord(uint64_t position, EntryLocation& entry);
    bool FindCentralEntryData(EntryLocation& entry);
    bool LocateEntry(uint64_t entryOffset, EntryLocation& entry);
    bool CheckEntryFits(const EntryLocation& entry) const;
    bool ReadEntryBody(const EntryLocation& entry, std::vector<unsigned char>& out);
    bool Inflate(const EntryLocation& entry, std::vector<unsigned char>& out);

    unzFile m_zip = nullptr;
    // Entry data is read here in both modes: the ZIP library only walks the
    // central directory (it cannot be trusted with Zip64 sizes).
    FILE* m_file = nullptr;
    std::string m_path;
    unz_global_info64 m_globalInfo{};
    bool m_endOfEntries = false;
    uint64_t m_currentEntry = kNoEntry;
    uint64_t m_readPosition = 0;
    bool m_opened = false;

    static constexpr uint64_t kNoEntry = ~0ull;
    bool m_localMode = false;
    bool m_readError = false;
    uint64_t m_fileSize = 0;
    // The current entry, read whole (and checked) on its first Read.
    std::vector<unsigned char> m_entryCache;
    bool m_entryCached = false;
    // Where the current entry's data lies, found when it was opened.
    EntryLocation m_currentLocation;
    bool m_currentLocated = false;
};
