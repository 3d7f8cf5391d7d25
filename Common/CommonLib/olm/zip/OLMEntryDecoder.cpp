/*
 * Delivers an archive entry's uncompressed bytes in order from fd, either as a stored copy or as a
 * raw deflate stream read from dataStart. Produce is the one path for output. It clamps each
 * request to the declared size, passes it to Copy or Inflate, folds the result into a running CRC,
 * and runs CheckEnd once when the declared size is reached. The first failure is recorded by Fail
 * and stops further output. Restart rewinds to the entry's start, clears that state and builds a
 * fresh inflater.
 */
#include "olm/zip/OLMEntryDecoder.h"

#include <algorithm>
#include <cstring>

#include "core/ErrorLogFile.h"
#include "olm/zip/OLMZipFormat.h"

using namespace OLMZip;

OLMEntryDecoder::OLMEntryDecoder(int fd, const OLMEntryLocation& entry, bool quiet)
    : m_fd(fd), m_entry(entry), m_quiet(quiet) {
    std::memset(&m_zs, 0, sizeof m_zs);
    Restart();
}

OLMEntryDecoder::~OLMEntryDecoder() {
    if (m_inflating) inflateEnd(&m_zs);
}

void OLMEntryDecoder::Restart() {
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
        // Negative window bits select raw deflate, with no zlib header or trailer, as a ZIP entry
        // holds it.
        if (inflateInit2(&m_zs, -MAX_WBITS) != Z_OK) {
            Fail("cannot be inflated");
            return;
        }
        m_inflating = true;
    }
}

uint64_t OLMEntryDecoder::Produce(unsigned char* out, uint64_t count) {
    // Nothing is produced past the declared size. For example, with 100 bytes declared and 90
    // produced, a request for 50 asks for only 10.
    count = std::min(count, m_entry.uncompressedSize - m_produced);
    uint64_t made = 0;
    if (!m_failed && count > 0) made = m_entry.method == kMethodStored ? Copy(out, count) : Inflate(out, count);
    m_crc = crc32_z(m_crc, out, static_cast<size_t>(made));
    m_produced += made;
    // Since count is already clamped, a short result means the data ended or broke before the
    // declared size, never that the entry is merely finished.
    if (!m_failed && made < count) Fail("is truncated or damaged");
    if (!m_failed && !m_checked && m_produced == m_entry.uncompressedSize) CheckEnd();
    return made;
}

void OLMEntryDecoder::Skip(uint64_t count) {
    unsigned char scratch[16384];
    while (count > 0 && !m_failed) {
        const uint64_t got = Produce(scratch, std::min<uint64_t>(count, sizeof scratch));
        // A call that makes nothing ends the skip, so a failure or lack of input cannot loop
        // forever.
        if (got == 0) break;
        count -= got;
    }
}

void OLMEntryDecoder::Fail(const char* what) {
    m_failed = true;
    m_failureWords = what;
    if (!m_quiet) ReportErrorLine("OLMFileProxy : ReadEntryData", "entry \"%s\" %s", m_entry.name.c_str(), what);
}

uint64_t OLMEntryDecoder::Copy(unsigned char* out, uint64_t count) {
    uint64_t done = 0;
    while (done < count) {
        const uint64_t at = m_produced + done;
        // For a stored entry the packed offset equals the produced offset, so bytes already in the
        // window are served from memory.
        if (at >= m_windowStart && at < m_windowStart + m_windowLength) {
            const uint64_t n = std::min<uint64_t>(count - done, m_windowStart + m_windowLength - at);
            std::memcpy(out + done, m_window.data() + (at - m_windowStart), static_cast<size_t>(n));
            done += n;
            continue;
        }
        const uint64_t left = m_entry.compressedSize - at;
        // A large request, or one reaching exactly the entry's last byte, goes straight into out.
        // A small one fills the window with one piece so that the next small requests avoid file
        // reads.
        if (count - done >= kOLMEntryReadPiece || count - done == left) {
            const size_t want = static_cast<size_t>(count - done);
            const size_t got = ReadAt(m_fd, m_entry.dataStart + at, out + done, want);
            done += got;
            if (got < want) break;
            continue;
        }
        if (m_window.empty()) m_window.resize(kOLMEntryReadPiece);
        m_windowStart = at;
        m_windowLength = ReadAt(m_fd, m_entry.dataStart + at, m_window.data(),
                                static_cast<size_t>(std::min<uint64_t>(left, kOLMEntryReadPiece)));
        if (m_windowLength == 0) break;
    }
    return done;
}

bool OLMEntryDecoder::Refill() {
    // Input still held by inflate is used up first. Reads stop at compressedSize, so inflate never
    // sees the bytes that follow the entry.
    if (m_zs.avail_in > 0) return true;
    const uint64_t left = m_entry.compressedSize - m_packedRead;
    if (left == 0) return false;
    if (m_packed.empty()) m_packed.resize(kOLMEntryReadPiece);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, m_packed.size()));
    const size_t got = ReadAt(m_fd, m_entry.dataStart + m_packedRead, m_packed.data(), want);
    m_packedRead += got;
    m_zs.next_in = m_packed.data();
    m_zs.avail_in = static_cast<uInt>(got);
    return got > 0;
}

uint64_t OLMEntryDecoder::Inflate(unsigned char* out, uint64_t count) {
    uint64_t made = 0;
    while (made < count) {
        const bool haveInput = Refill();
        // avail_out is a uInt, so each call is offered at most 1 GiB.
        const uInt room = static_cast<uInt>(std::min<uint64_t>(count - made, 1u << 30));
        m_zs.next_out = out + made;
        m_zs.avail_out = room;
        const int rc = inflate(&m_zs, Z_NO_FLUSH);
        made += room - m_zs.avail_out;
        // Z_BUF_ERROR only means no progress on this call, so the loop goes on while Refill can
        // still supply input.
        if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) break;
        if (!haveInput && m_zs.avail_out == room) break;  // no input left, no progress
    }
    return made;
}

void OLMEntryDecoder::CheckEnd() {
    m_checked = true;
    if (m_inflating) {
        unsigned char extra[1];
        int rc = Z_OK;
        // With all declared bytes produced, the stream must now end. One more byte of output means
        // extra data. A second try lets Refill supply input the first call lacked before the
        // stream is judged cut short.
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
        // A witness may accept the computed CRC, which then replaces the entry's, and no failure
        // is recorded.
        if (m_crcWitness && m_crcWitness(static_cast<uint32_t>(m_crc))) {
            m_entry.crc = static_cast<uint32_t>(m_crc);
            return;
        }
        m_crcMismatch = true;
        Fail("has a CRC mismatch");
    }
}
