#pragma once
// Where an archive entry ends when its local header does not say: streaming
// writers (bsdtar, the desktop's "compress", Java's and Python's writers to
// a pipe) set general purpose flag bit 3 and write the CRC and sizes in a
// data descriptor after the data (APPNOTE 4.3.9). Without a central
// directory, only the data itself tells where the next entry begins.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct OLMEntryEnd {
    enum Outcome {
        kFound,         // the data's end, and where the next entry begins (next)
        kFileEnds,      // the file ends before the data does, or before a descriptor
                        // matches it: the archive is cut (or the data damaged)
        kDamaged,       // the data cannot be decoded to its end (at damageAt)
        kNoNextRecord,  // the data is whole, but what follows it (at damageAt) is
                        // neither its descriptor nor the next record
        kCancelled,     // the search was cancelled (at damageAt)
    };
    Outcome outcome = kDamaged;
    // kFound: the entry's sizes; otherwise what could be read of it (the
    // bytes there, or those decoded before the damage).
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    // The CRC the descriptor gives (crcKnown), to check the data against
    // when it is read.
    uint32_t crc = 0;
    bool crcKnown = false;
    // kFound by looking through the data for a descriptor that gives the
    // size of the bytes before it (stored data, or data of a method whose
    // end cannot be decoded): a later place may give its size too.
    bool scanned = false;
    // kFound at a data descriptor that carries its signature (0x08074b50).
    bool descriptorSigned = false;
    uint64_t next = 0;      // kFound: the file position after the data and its descriptor
    uint64_t damageAt = 0;  // otherwise: where the walk cannot go on
};

// What the searches for entries' ends keep from one entry to the next: the
// bytes last read (grown as needed, never filled anew for each entry) and
// what tells them to stop, asked between the pieces they read.
struct OLMEntryEndSearch {
    std::vector<unsigned char> buffer;
    std::function<bool()> isCancelled;
};

// The end of the entry whose data begins at dataStart in the file fd of
// fileSize bytes. method and encrypted are its local header's; declared
// sizes, when the header (or a central directory record) gives them (some
// writers set bit 3 and still write the sizes), are tried first, and so are
// no sizes for a folder (a name that ends in "/"). A deflated
// entry ends where its deflate stream ends; a stored one where a descriptor
// gives the size of the bytes before it and the next record follows; an
// entry whose bytes cannot be counted (encrypted, another method) where a
// descriptor with its signature gives the size of the bytes before it and is
// followed by the next header. The walk then goes on after the descriptor,
// never inside the data: an attachment that is itself a ZIP file holds
// headers and descriptors of its own.
OLMEntryEnd FindOLMEntryEnd(int fd, uint64_t fileSize, uint64_t dataStart, uint16_t method, bool encrypted,
                            uint64_t declaredCompressed, uint64_t declaredUncompressed, bool folder,
                            OLMEntryEndSearch& search);

// An entry whose end a search looks for in the data that follows it: where
// its data begins, the first place its descriptor may stand, and whether its
// bytes count its size (stored, not encrypted), so that a descriptor without
// its signature may end it too.
struct OLMSoughtEnd {
    uint64_t dataStart = 0;
    uint64_t from = 0;
    bool sizesTwice = false;
};

// The first place at or after from where a descriptor gives the size of the
// bytes before it from the data start of one of the entries sought (each
// from its own from on): which receives its index. One look through the
// file finds the next ending of any of them. kFound, or kFileEnds for none.
OLMEntryEnd FindLaterOLMEntryEnd(int fd, uint64_t fileSize, const std::vector<OLMSoughtEnd>& sought, uint64_t from,
                                 OLMEntryEndSearch& search, size_t& which);

// Whether the data of an entry of no bytes once inflated ends at dataStart
// + compressed: the next record (or the file's end) follows there, or, for
// an entry written with a data descriptor (withDescriptor), its descriptor
// of these sizes does. What shows where such data, which any place fits,
// ends.
bool OLMEntryEndsAt(int fd, uint64_t fileSize, uint64_t dataStart, uint64_t compressed, bool withDescriptor);

// Whether an entry found by a look through its data (scanned) to end before
// any byte of it ended at the data descriptor an empty entry is written
// with: its signature, the CRC of no bytes (0) and sizes of 0. Unlike the
// same descriptor without its signature (twelve zero bytes, with which many
// files begin), no file's own bytes begin so: see OLMEntryEnd.cpp.
bool EndsAtSignedEmptyDescriptor(const OLMEntryEnd& end);

// What follows an entry's data, judged from the count bytes read where the
// data would end: kOLMDataEndLook of them (the longest data descriptor and
// the signature of the record after it), fewer only at the file's end
// (atFileEnd). Where records place an entry's data and give its sizes, what
// follows shows whether they are right, without reading the data.
constexpr size_t kOLMDataEndLook = 28;
// The next record, or the file's end.
bool OLMNextRecordBegins(const unsigned char* bytes, size_t count, bool atFileEnd);
// A data descriptor, with its signature or without, of both these sizes,
// followed by the next record.
bool OLMDescriptorGivesSizes(const unsigned char* bytes, size_t count, bool atFileEnd, uint64_t compressed,
                             uint64_t uncompressed);
// The next record, or a data descriptor of that compressed size followed
// by it.
bool OLMDataEndsBefore(const unsigned char* bytes, size_t count, bool atFileEnd, uint64_t compressed);

// The CRC the data descriptor at `at` gives, when one of those sizes is
// there (an entry's third witness, where its header deferred its CRC).
bool FindOLMDescriptorCRC(int fd, uint64_t fileSize, uint64_t at, uint64_t compressed, uint64_t uncompressed,
                          uint32_t& crc);
