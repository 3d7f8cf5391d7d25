#pragma once
// The archive reader's entry decoder: the decoding of an entry's data front
// to back, as its records describe it (OLMZipRecords).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "olm/zip/OLMZipRecords.h"

// Entry data is read in pieces this large, each with one positioned read: a
// writer asking for a few kilobytes at a time then costs one system call per
// piece instead of a seek and a read per request.
constexpr size_t kOLMEntryReadPiece = 256 * 1024;

// Decodes one entry's data front to back in pieces, whatever its size: a
// stored entry is copied, a deflated one inflated, both counted against the
// declared size and checked against the CRC once the end is reached. Every
// read is positioned, so other reads may come in between.
class OLMEntryDecoder {
public:
    // quiet: a trial read, whose failure is no error of its own.
    OLMEntryDecoder(int fd, const OLMEntryLocation& entry, bool quiet = false);
    ~OLMEntryDecoder();
    OLMEntryDecoder(const OLMEntryDecoder&) = delete;
    OLMEntryDecoder& operator=(const OLMEntryDecoder&) = delete;

    uint64_t Size() const { return m_entry.uncompressedSize; }
    uint64_t Produced() const { return m_produced; }
    bool Failed() const { return m_failed; }
    // What the failure was, in the words of the error line.
    const char* FailureWords() const { return m_failureWords; }
    bool CRCMismatch() const { return m_crcMismatch; }
    // Another record of the entry that gives its CRC again, asked only where
    // the data does not fit the CRC the entry is read by: true when it gives
    // the data's CRC, which the entry is then read by.
    void SetCRCWitness(std::function<bool(uint32_t dataCRC)> witness) { m_crcWitness = std::move(witness); }

    // Back to the first byte (the way to read an earlier part again).
    void Restart();
    // Up to count bytes from where the last call ended; fewer only at the
    // entry's end or on damage (then Failed() tells).
    uint64_t Produce(unsigned char* out, uint64_t count);
    // Moves on by count bytes without handing them out.
    void Skip(uint64_t count);

private:
    void Fail(const char* what);
    // Stored data comes through a window of the next piece of the entry;
    // a request as large as a piece is read straight into place.
    uint64_t Copy(unsigned char* out, uint64_t count);
    // Refills the input when it is empty; false when nothing more is there.
    bool Refill();
    uint64_t Inflate(unsigned char* out, uint64_t count);
    // At the declared end: a deflate stream must end here too (more data is
    // damage), and the bytes must match the CRC.
    void CheckEnd();

    int m_fd;
    OLMEntryLocation m_entry;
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
    bool m_quiet = false;
    std::function<bool(uint32_t)> m_crcWitness;
};
