#pragma once
// The only reader of an .olm file, a ZIP archive. The ZIP library (minizip)
// serves archives it accepts; archives it refuses (a damaged or missing
// central directory) are walked through their local file headers instead.
// This class is the facade its callers use; its jobs lie in units of their
// own: the walk of the central directory (OLMCentralDirectory), the walk of
// the local headers (OLMLocalHeaderWalk, with OLMEntryEnd for entries
// written with a data descriptor), the notes for the report
// (OLMArchiveNotes) and the decoding of an entry's data (OLMEntryDecoder),
// all of them over the records that describe an entry (OLMZipRecords) and
// the ZIP format's fields (OLMZipFormat.h).
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#include <unzip.h>

#include "core/IBytesStream.h"
#include "olm/zip/OLMArchiveNotes.h"
#include "olm/zip/OLMCentralDirectory.h"
#include "olm/zip/OLMEntryDecoder.h"
#include "olm/zip/OLMEntryEnd.h"

// Why an entry's data could not be read whole, for the report of the item
// it holds: what was found, and the bytes decoded before it was found.
struct OLMEntryReadFailure {
    enum Cause {
        kNone = 0,
        kUnreadable,          // it cannot be decoded at all (method, encryption, sizes)
        kDamaged,             // its data broke off or ran on while decoded
        kCRCMismatch,         // decoded whole, but not the bytes it was stored as
        kChangedSinceOpened,  // the archive is no longer the file that was opened
    };
    Cause cause = kNone;
    // The words that follow the entry's name: "has a CRC mismatch", "uses
    // compression method 12".
    std::string reason;
    // Decoded before the failure was found (all of it for a CRC mismatch):
    // enough to tell what the entry held, never to be taken as its content.
    std::vector<unsigned char> readBytes;
};

struct OLMZipEntryInfo {
    std::string name;     // as stored (UTF-8, "/" separated), up to the first NUL
    uint64_t offset = 0;  // opaque entry locator; never 0 for a real entry
    uint64_t size = 0;    // uncompressed size
    // The whole stored name, NUL bytes included, when it holds one (name
    // then stops before the first); empty otherwise. For naming the entry.
    std::string storedName;
    bool encrypted = false;  // its data is encrypted and cannot be read
    // The whole name the entry's local header gives, when the central
    // directory gives another; empty otherwise. One of them is damaged:
    // which one fits the archive is for the archive store to tell.
    std::string headerName;
};

class OLMFileProxy : public IBytesStream {
public:
    // Where the walk of local headers stopped, when it stopped.
    enum class LocalWalkEnd {
        kDirectory,      // at the central directory or an end record: every entry was seen
        kFileEnds,       // the file ends at or inside a header
        kInsideEntry,    // the file ends inside the last entry's data
        kNoHeader,       // at bytes that are no header
        kRefusedHeader,  // at a header that cannot be walked past (no name, no sizes)
        kEntryEndLost,   // inside an entry whose end cannot be found (written with a
                         // data descriptor, and its data cannot be decoded to its end)
        kCancelled,      // the listing was cancelled while the walk looked for an entry's end
        kRewalkBound,    // inside an entry whose data the walk would walk again past its bound
    };

    explicit OLMFileProxy(const std::string& path);
    ~OLMFileProxy() override;
    OLMFileProxy(const OLMFileProxy&) = delete;
    OLMFileProxy& operator=(const OLMFileProxy&) = delete;

    // Opens the archive once; false when it is no regular file (a link to
    // one is followed), cannot be opened, or is no ZIP archive.
    // GetUnreadableReason then says why.
    bool Open();
    void RewindEntries();
    // isCancelled (optional) is asked while the walk looks for where an
    // entry written with a data descriptor ends, which reads its data: a
    // cancelled listing lists nothing more.
    bool GetNextEntry(OLMZipEntryInfo& info, const std::function<bool()>& isCancelled = std::function<bool()>());
    // Appends the whole uncompressed entry to out (documents, which are
    // parsed whole). False (with out as it was) when the entry cannot be read
    // completely and intact, or is too large to be held in memory, or when
    // isCancelled (optional, asked between the pieces read) says yes.
    // failure (optional) then says why, unless the read was cancelled.
    bool ReadEntryData(uint64_t entryOffset, std::vector<unsigned char>& out,
                       const std::function<bool()>& isCancelled = std::function<bool()>(),
                       OLMEntryReadFailure* failure = nullptr);
    // The uncompressed size the entry is read by: the size it was listed
    // with, which its data decided where its records disagree (a streamed
    // entry's central record whose sizes do not end its data is judged when
    // it is listed). The largest size when it cannot be located.
    uint64_t GetSizeToRead(uint64_t entryOffset);
    // Opens an entry for reading piece by piece (attachments): its data is
    // decoded as it is read, whatever its size, and checked against its size
    // and CRC when its end is reached.
    bool OpenEntry(uint64_t entryOffset);

    bool OpenCurrentEntry() override;
    void CloseCurrentEntry() override;
    bool Seek(uint64_t offset, int whence) override;
    int64_t Read(void* buffer, uint32_t count) override;
    uint64_t GetEntrySize() const override;
    bool HasReadError() const override;

    bool IsLocalHeaderMode() const { return m_localMode; }
    const std::string& GetPath() const { return m_path; }
    // What opening and listing found wrong, in the order found.
    const std::vector<OLMArchiveNote>& GetNotes() const { return m_notes; }
    // What reading the entries found wrong since, in the order found.
    const std::vector<OLMArchiveNote>& GetReadNotes() const { return m_readNotes; }
    // Why the last Open failed, as the end of "cannot be read as an archive:
    // ...": "it does not exist", "it is a named pipe"; empty after a
    // successful one.
    const std::string& GetUnreadableReason() const { return m_unreadableReason; }
    // Whether the file opened has been written to since (its size or
    // modification time differ): its entries no longer lie where they were
    // listed. A file replaced by another under its name is not this file,
    // and is never read.
    bool ChangedSinceOpened() const;

private:
    using EntryLocation = OLMEntryLocation;

    // Entry offsets handed out are the position of the central record (or
    // of the local header) plus one, so that 0 keeps meaning "no entry"
    // wherever an offset is looked up. An entry listed from its local
    // header carries the top bit: a damaged directory's archive lists some
    // entries each way.
    static constexpr uint64_t kLocalHeaderEntry = 1ull << 63;
    static uint64_t ToEntryOffset(uint64_t position);
    static uint64_t ToLocalEntryOffset(uint64_t position);
    static bool FromEntryOffset(uint64_t entryOffset, uint64_t& position, bool& local);
    // How far a header read reads ahead: the walks pass many small headers
    // one after the other (a page holds dozens of folder entries); an entry
    // located for its read needs its own header only.
    static constexpr size_t kWalkReadAhead = 4096;
    static constexpr size_t kLocateReadAhead = 512;
    static constexpr size_t kDirectoryReadAhead = 256 * 1024;

    // What the walk of local headers found of an entry written with a data
    // descriptor, whose local header leaves its sizes out.
    struct WalkedEntry {
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        uint32_t crc = 0;
        bool crcKnown = false;
        bool cutShort = false;
        bool endLost = false;
    };

    bool OpenRegularFile();
    bool ReadNextLocalHeader(OLMZipEntryInfo& info);
    bool ReadNextCentralRecord(OLMZipEntryInfo& info);
    bool LocateCentralDirectory();
    void EndCentralWalk(bool damaged);
    void AddNote(bool entriesLost, uint64_t lostCount, const char* format, ...);

    // Up to count bytes at position, through a window read ahead by at
    // least readAhead bytes: the walks read many small headers one after
    // the other. bytes stays valid until the next call.
    size_t PeekAt(uint64_t position, size_t count, size_t readAhead, const unsigned char*& bytes);
    // The local header at position. Header fields that cannot be accepted
    // mark it refused; false only when there is no header at all, and then
    // end (when given) says what is there instead.
    bool ReadLocalHeaderAt(uint64_t position, EntryLocation& entry, size_t readAhead, LocalWalkEnd* end = nullptr);
    // Whether an entry was taken to end before any byte of its data, where
    // its data may still run on, and at what.
    enum class EarlyEndingForm {
        kNone,
        kUnproven,     // bytes that read as an empty entry's descriptor without its signature
        kSignedEmpty,  // an empty entry's descriptor with its signature (EndsAtSignedEmptyDescriptor)
    };
    // Where a local-header entry written with a data descriptor ends: its
    // sizes, CRC and state are kept for its reads; false when the walk
    // cannot go on after it (how and where then say why). early receives
    // whether it was taken to end before any byte of its data.
    bool FollowDescriptorEntry(EntryLocation& entry, LocalWalkEnd& how, uint64_t& where,
                               EarlyEndingForm* early = nullptr);
    // An entry taken to end early, and where what the walk found after it
    // begins among the entries waiting to be listed.
    struct EarlyEnding {
        uint64_t header = 0;
        EntryLocation entry;
        size_t listed = 0;  // its own place among them
        uint64_t endedAt = 0;
        bool signedEmpty = false;  // ended at an empty entry's descriptor with its signature
    };
    // Whether an early ending waiting is no empty entry's descriptor with
    // its signature: only the archive's directory shows that it holds.
    bool AnyUnprovenEarlyEnding() const;
    // How an entry that may have ended early was read in the end, for the
    // note that says so.
    enum class EarlyEndingRead {
        kToLaterEnding,     // the walk after it broke off; a descriptor further on gives its size
        kToEitherEnding,    // the walk after it held to the end of a file cut short; so does a later descriptor
        kForeignDirectory,  // the walk after it ended in a ZIP file's directory that is not the archive's
        kCutUnproven,       // the file ends before anything shows where its data ends
        kBrokeOffUnproven,  // the walk after it broke off, and no descriptor further on gives its size
        kPastRewalkBound,   // the walk after it would be walked again past its bound
    };
    void WalkStep();
    void EndOrResolveWalk(LocalWalkEnd how, uint64_t position, bool strayDirectory);
    void CommitTentativeEntries();
    // The first later ending of any entry that may have ended early, found
    // from where the last look stopped (one look through the file serves
    // them all); which receives its place among them.
    OLMEntryEnd FindLaterEnding(size_t& which);
    void TakeLaterEnding(const EarlyEnding& early, const OLMEntryEnd& later, uint64_t brokeOffAt);
    // The entry's data holds all the walk found after its early ending: it
    // runs to the end of a file cut short (cut), or its end is lost where
    // the walk broke off (position).
    void KeepInsideEarlyEnding(const EarlyEnding& early, bool cut, uint64_t position, EarlyEndingRead read);
    void NoteEntryInsideEntry(const EntryLocation& entry, size_t inside, EarlyEndingRead read, uint64_t size,
                              uint64_t at);
    // A walk in local-header mode that meets a header it cannot read reads
    // it by the central record that points to it, where the archive's
    // directory can be found after it by its records' signatures.
    bool RepairHeaderByFoundRecord(uint64_t position, EntryLocation& entry, std::string& damage);
    // The central record found for the local header at header, the search
    // for records made once, from searchFrom, the first time one is asked.
    const EntryLocation* FoundRecordFor(uint64_t header, uint64_t searchFrom);
    // A walk that finds no header where the entry it passed last ends reads
    // that entry again by its record: a damaged length of its header that
    // still reads misplaces its data and the walk's next step. True when
    // the walk goes on from where the entry so read ends.
    bool RereadLastEntryByRecord(uint64_t position);
    // A walk that cannot find where a streamed entry's data ends, from
    // where its header places it, reads that header by its record, so
    // placing the data where it decodes whole (a damaged length of a header
    // that still reads), under the record's name. True, with entry so read,
    // when the record does.
    bool ReadWalkedHeaderByRecord(uint64_t position, EntryLocation& entry);
    void FindRecordsFrom(uint64_t position);
    void ApplyWalkedEnd(EntryLocation& entry) const;
    // Whether the central directory signature the walk met at position is
    // the archive's own directory (not one of a ZIP file inside an entry's
    // data): the file ends among its records, or they describe entries the
    // walk passed.
    bool IsArchiveDirectory(uint64_t position);
    bool DirectoryEndsTheFile(uint64_t position);
    bool RecordsDescribeWalkedEntries(uint64_t position);
    // Whether the file ends inside the directory's first record at position,
    // after its CRC, and what is there of it describes the archive's first
    // entry, as every writer's first record does.
    bool CutFirstRecordDescribesFirstEntry(uint64_t position);
    // What the central record at position points to: a local header the
    // walk (which ended at walkEnd) passed that gives its name, or an entry
    // of its name the walk passed over.
    enum class RecordDescribes { kWalkedEntry, kEntryNotWalked, kNothingKnown };
    RecordDescribes WhatRecordDescribes(uint64_t position, uint64_t walkEnd);
    void EndLocalWalk(LocalWalkEnd how, uint64_t position);
    void NoteNothingLostBeforeTheDirectory();
    void SayUnusedDirectoryNote();
    // recordLength, when given, receives the whole record's length (fixed
    // part, name, extra field and comment).
    bool ReadCentralRecord(uint64_t position, EntryLocation& entry, uint64_t* recordLength = nullptr);
    // The words naming what the local header gives otherwise than the
    // central record (its method, encryption, sizes, CRC); empty when
    // nothing. The local header is what the data was written with, and its
    // CRC checks the read: where they disagree the entry takes the local
    // header's (disagreeing), and always where its data begins.
    static std::string DescribeDisagreement(const EntryLocation& entry, const EntryLocation& local);
    // Whether there are any such words, without making them.
    static bool Disagree(const EntryLocation& entry, const EntryLocation& local);
    static void TakeLocalDescription(EntryLocation& entry, const EntryLocation& local, bool disagreeing);
    // Whether a local header of no sizes and no CRC, which may say nothing
    // of them, says its entry is empty: its data is, and the record's
    // description does not fit it.
    bool HeaderSaysEmpty(const EntryLocation& record, const EntryLocation& local);
    // Whether the entry so described decodes whole and matches its CRC (the
    // read is only checked, nothing kept): where a record and its local
    // header disagree on the data, the data tells which is damaged. An
    // empty entry's data too must end there and give no byte.
    bool DecodesWhole(const EntryLocation& entry);
    // The first of the descriptions of one entry's data, tried in turn, that
    // its data fits; nullptr for none. Each record (the central one, the
    // local header, the data descriptor) witnesses the sizes and the CRC as
    // the data does, and where they disagree the data decides.
    const EntryLocation* FirstTheDataFits(std::initializer_list<const EntryLocation*> descriptions);
    // The local header the central record points to, as the walk of the
    // records reads it (OLMHeaderRepair.cpp): as it reads when it is whole
    // and places the data where it lies, else, where its signature, name
    // length or extra field length is damaged, by the record, its data where
    // the record's CRC finds it (damage then names what was damaged). False
    // when there is no header of the record there.
    bool ReadHeaderOfRecord(const EntryLocation& record, EntryLocation& local, std::string& damage);
    // Whether the header places the data where it lies (OLMHeaderRepair.cpp).
    bool PlacesDataRight(const EntryLocation& record, const EntryLocation& local);
    // The bytes where the data of compressed bytes at dataStart ends, as
    // the OLMDataEndsBefore family looks at them; false past the file's end.
    bool PeekDataEnd(uint64_t dataStart, uint64_t compressed, const unsigned char*& bytes, size_t& count,
                     bool& atFileEnd);
    // Whether what follows the data of compressed bytes at dataStart is
    // what follows an entry's data (OLMDataEndsBefore).
    bool EndStandsAt(uint64_t dataStart, uint64_t compressed);
    bool RepairHeaderByRecord(const EntryLocation& record, EntryLocation& local, std::string& damage);
    // The length of the extra field that begins at extraStart, of any
    // length it may have, after which the record's data ends where an end
    // stands and fits (bounded in the decodes it costs).
    bool FindDataStartByItsEnd(const EntryLocation& record, uint64_t extraStart,
                               const std::function<bool(uint64_t)>& fits, uint16_t& extraLength);
    void NoteRepairedHeader(const EntryLocation& entry, const std::string& damage);
    void NoteStrayRecord(const EntryLocation& entry, bool parsed);
    // A streamed entry's CRC is given by its central record and again by the
    // data descriptor after its data: where the data does not fit the
    // record's, the descriptor is read, and true where its CRC is the data's.
    bool DescriptorGivesCRC(uint64_t record, const EntryLocation& entry, uint32_t dataCRC);
    // Its sizes too are given again, by the descriptor and by the data's own
    // end (a deflate stream ends itself; stored data runs to the descriptor
    // that counts it): where the record's sizes do not end the data there,
    // the entry takes those of its data's end when its data fits them.
    void TakeSizesTheDataGives(uint64_t record, const EntryLocation& header, EntryLocation& entry);
    // Whether a streamed entry's record gives sizes that end its data: a
    // descriptor of both stands there, or the next record where nothing
    // else is left to say (stored data's two sizes are one; the header
    // may give both despite bit 3). No data is read.
    bool RecordSizesEndTheData(const EntryLocation& header, const EntryLocation& entry);
    // The lines that say a streamed entry was read otherwise than its record
    // says (field: "CRC", "sizes"), by its data descriptor or, where none
    // follows its data, to where its data ends.
    void NoteReadByData(const EntryLocation& entry, const char* field, bool byDescriptor);
    void AddDescriptorWitness(OLMEntryDecoder& decoder, uint64_t record, const EntryLocation& entry);
    void NoteDirectoryGaps(bool walkComplete);
    // streamedRecord (optional) receives the position of the central record
    // of a streamed entry (its local header leaves the CRC to the data
    // descriptor) not yet read by its descriptor; kNoEntry for any other.
    bool LocateEntry(uint64_t entryOffset, EntryLocation& entry, uint64_t* streamedRecord = nullptr);
    // Each says an entry it refuses in the error line and, when reason is
    // given, the words of the refusal there.
    bool CheckEntryReadable(const EntryLocation& entry, std::string* reason = nullptr) const;
    // Why the entry's data cannot be decoded at all; empty when it can.
    std::string WhyUndecodable(const EntryLocation& entry) const;
    static bool IsEncrypted(const EntryLocation& entry);
    bool CheckEntryFitsInMemory(const EntryLocation& entry, std::string* reason = nullptr) const;
    // True for no words (why empty); else the error line, and false.
    static bool RefuseEntry(const EntryLocation& entry, const std::string& why, std::string* reason);

    // The archive's one descriptor, opened once: entry data is read here in
    // both modes, and the central directory is walked here; the ZIP library
    // reads it too, only to tell whether it accepts the archive.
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
    struct timespec m_modifiedWhenOpened {};
    // The entry opened for reading piece by piece, when it could be located.
    std::unique_ptr<OLMEntryDecoder> m_decoder;
    // The central directory: where the walk stands, where the directory
    // ends, the count the end record gives and the records found so far.
    uint64_t m_nextCentralRecord = 0;
    uint64_t m_centralEnd = 0;
    uint64_t m_declaredEntries = 0;
    uint64_t m_entriesFound = 0;
    bool m_centralWalkEnded = false;
    // Where the directory begins when it is known (also in local-header
    // mode, when the ZIP library refuses a directory that can be found), and
    // whether its entry count came from a Zip64 end record (not wrapped),
    // or its offset, escaped with no Zip64 end record, from its size.
    uint64_t m_centralStart = kNoEntry;
    bool m_declaredByZip64 = false;
    bool m_directoryPlacedByEnd = false;
    // The local headers the central directory's records were found to
    // point to, so that none is listed twice; the records that point where
    // no local header of their own is, and the first of them in words.
    // With the sizes the record gives, for the walk of the local headers
    // that follows a faulty directory to pass the entries it describes.
    OLMClaimedHeaders m_claimedHeaders;
    uint64_t m_strayRecords = 0;
    std::string m_firstStrayRecord;
    // A damaged or incomplete directory is followed by a walk of the local
    // headers that lists the entries it does not describe: what was wrong
    // with it, as the note says it, and how many entries the walk added.
    bool m_gapWalk = false;
    std::string m_directoryFault;
    uint64_t m_gapEntries = 0;
    // The local header walk: where it looks for the next header, the stored
    // name of the last entry it passed, and whether its end was said.
    uint64_t m_walkPosition = 0;
    std::string m_lastLocalEntry;
    bool m_localWalkEnded = false;
    // The entries the walk found, in order, waiting to be listed; those
    // found after an early ending wait apart until the archive's directory
    // shows that it held, or a later ending takes them for its data.
    std::deque<OLMZipEntryInfo> m_walkQueue;
    std::vector<OLMZipEntryInfo> m_walkTentative;
    std::vector<EarlyEnding> m_earlyEndings;
    // Where the look for later endings goes on: before it, none of the
    // early endings waiting has one.
    uint64_t m_laterEndingsSoughtTo = 0;
    // What the walk walked a second time after taking later endings, against
    // a bound (VelquistLimits::kRewalkFileMultiple): an archive of many
    // entries that each hide a ZIP file costs a bounded number of reads.
    uint64_t m_rewalkedBytes = 0;
    // The first local header the walk read (a directory's first record
    // describes it), and the one it passed last.
    uint64_t m_firstWalkedHeader = kNoEntry;
    uint64_t m_lastWalkedHeader = kNoEntry;
    // The central records found after a header the walk could not read, by
    // the local header each points to.
    std::unordered_map<uint64_t, EntryLocation> m_foundRecords;
    bool m_recordsSearched = false;
    // Where the note that the directory could not be used stands among the
    // notes (said when the archive opens, before the walk tells whether
    // anything was lost); m_notes.size() when there is none.
    size_t m_unusedDirectoryNote = ~size_t(0);
    // By local header position, the entries written with a data descriptor
    // that the walk passed.
    std::unordered_map<uint64_t, WalkedEntry> m_walked;
    // The bytes last read for a local header, and those last read of the
    // central directory (the walk of the records reads both in turn).
    OLMReadWindow m_window;
    OLMReadWindow m_directoryWindow;
    // The central records (by position) whose entries are read by their
    // own description rather than their local header's, which their data
    // does not fit.
    std::unordered_set<uint64_t> m_readByRecord;
    // The local headers read by their records, by position: what they
    // describe, for every later read of their entries.
    std::unordered_map<uint64_t, EntryLocation> m_repairedHeaders;
    // The central records (by position) of streamed entries read by the CRC
    // their data descriptor gives, which their data fits.
    std::unordered_map<uint64_t, uint32_t> m_descriptorCRCs;
    // The central records (by position) of streamed entries whose sizes do
    // not end their data where they say, and the sizes the data decided
    // they are read by (the record's own where it fits no others).
    std::unordered_map<uint64_t, OLMClaimedHeaders::Sizes> m_sizesByData;
    // The local headers the walk passed, by position: the hash of the
    // stored name each gives.
    std::unordered_map<uint64_t, size_t> m_walkedHeaders;
    // The searches for entries' ends: their bytes read and the listing's
    // cancel, kept from one entry to the next.
    OLMEntryEndSearch m_endSearch;
    std::vector<OLMArchiveNote> m_notes;
    std::vector<OLMArchiveNote> m_readNotes;
    std::string m_unreadableReason;
};
