/*
 * Streams one archive entry through ReadEntryPieces, which rewinds it and hands fixed-size pieces
 * to a callback for each operation. The chunk writers carry their line state in FromEscapeState or
 * CRLFNormalizeState, so a line end or a "From " prefix split between two pieces comes out as if
 * the text were whole; each text needs a fresh state. ScanBytesStream runs the same reader to
 * learn an entry's transfer encoding before it is written. CountingStreamBuffer forwards output to
 * another buffer, counting the bytes and keeping the last one.
 */
#include "mail/StreamEncodings.h"

#include <vector>

#include "core/IBytesStream.h"
#include "core/TransferEncodings.h"

namespace {

// A multiple of 57, the bytes of one 76-character base64 line, so lines never
// break at a read boundary.
constexpr std::size_t kEncodeReadSize = 5700;
// An unchanged copy needs no line alignment, so a smaller piece serves.
constexpr std::size_t kCopyReadSize = 1024;
// Longest line of a 7bit or 8bit body (RFC 5322 section 2.1.1, without CR LF).
constexpr std::size_t kMaxMIMELineBytes = 998;

// Reads the rewound entry in full pieces (short reads are topped up, so a
// source that hands out odd amounts still gives whole base64 lines) and hands
// each to `consume`, the last one flagged; false when the archive reported
// damage.
template <typename Consume>
bool ReadEntryPieces(IBytesStream& in, std::size_t pieceSize, std::uint64_t* bytesRead, Consume&& consume) {
    std::vector<char> buffer(pieceSize);
    std::uint64_t total = 0;
    // Rewinding lets a caller read the same entry twice, for example ScanBytesStream first and
    // then one of the writers.
    in.Seek(0, 0);
    bool ended = false;
    while (!ended) {
        std::size_t filled = 0;
        // Only a Read of 0 or less ends the entry, so a short read never leaves a piece partly
        // filled in the middle of the entry.
        while (filled < pieceSize) {
            const std::int64_t got = in.Read(buffer.data() + filled, static_cast<std::uint32_t>(pieceSize - filled));
            if (got <= 0) {
                ended = true;
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        total += filled;
        // The last call is made even when it carries no bytes, so consumers learn of the end: a
        // 5700-byte entry gives one full piece, then an empty piece flagged last.
        if (filled > 0 || ended) consume(buffer.data(), filled, ended);
    }
    if (bytesRead) *bytesRead = total;
    // Damage is reported only after every piece was handed on, so the output holds all that could
    // be read.
    return !in.HasReadError();
}

}  // namespace

CountingStreamBuffer::int_type CountingStreamBuffer::overflow(int_type c) {
    // EOF is acknowledged without writing anything; a character the target refuses is neither
    // counted nor kept as the last one.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (!m_target || traits_type::eq_int_type(m_target->sputc(traits_type::to_char_type(c)), traits_type::eof()))
        return traits_type::eof();
    ++m_count;
    m_last = traits_type::to_char_type(c);
    return c;
}

std::streamsize CountingStreamBuffer::xsputn(const char* data, std::streamsize n) {
    const std::streamsize written = m_target ? m_target->sputn(data, n) : 0;
    // Only bytes the target accepted are counted: if 10 of 12 are taken, Count grows by 10 and
    // Last is data[9].
    if (written > 0) {
        m_count += static_cast<std::uint64_t>(written);
        m_last = data[written - 1];
    }
    return written;
}

// previous starts as '\n', so the text's first line can be a "From " line like any other.
FromEscapeState::FromEscapeState() : candidate(true), quote(false), lineEnded(false), previous('\n') {
    pending.reserve(512);
}

void WriteFromEscapedChunk(const char* data, std::size_t length, bool lastChunk, FromEscapeState& s,
                           std::ostream& out) {
    for (std::size_t i = 0; i < length; ++i) {
        const char c = data[i];
        // A line end is written only when a later byte arrives: for LF or a lone CR that is the
        // next line's first byte, for CR LF the LF itself.
        if (s.lineEnded) {
            if (s.quote) {
                out.put('>');
                s.quote = false;
            }
            out.write(s.pending.data(), static_cast<std::streamsize>(s.pending.size()));
            out.put('\n');
            s.pending.clear();
            s.candidate = true;
            s.lineEnded = false;
        }
        switch (c) {
            case '\n': s.lineEnded = (s.previous != '\r'); break;
            case '\r': s.lineEnded = true; break;
            case '>':
            case 'F':
                // '>' and 'F' keep the line a candidate only at its start or straight after a '>'.
                if (s.previous != '\n' && s.previous != '\r' && s.previous != '>') s.candidate = false;
                break;
            case 'r':
                if (s.previous != 'F') s.candidate = false;
                break;
            case 'o':
                if (s.previous != 'r') s.candidate = false;
                break;
            case 'm':
                if (s.previous != 'o') s.candidate = false;
                break;
            case ' ':
                // Only a space right after "From", with the line still a candidate, marks it:
                // ">>From x" gets a third '>', while ">From" at a line's end gets none.
                if (s.candidate && s.previous == 'm') s.quote = true;
                s.candidate = false;
                break;
            default: s.candidate = false; break;
        }
        // Line-end bytes never enter pending; the LF is written when the line is flushed.
        if (c != '\r' && c != '\n') s.pending.push_back(c);
        s.previous = c;
    }
    // While the line could still turn out to be a "From " line its bytes stay pending across
    // chunks; once that is ruled out, or on the last chunk, they are written, with the extra '>'
    // first.
    if ((!s.candidate || lastChunk) && !s.pending.empty()) {
        if (s.quote) {
            out.put('>');
            s.quote = false;
        }
        out.write(s.pending.data(), static_cast<std::streamsize>(s.pending.size()));
        s.pending.clear();
    }
    out.flush();
}

// Runs of ordinary bytes go out in one write each. afterCR, kept across chunks, makes an LF
// straight after a CR add nothing: "a\r" then "\nb" gives "a\r\nb".
void WriteCRLFNormalizedChunk(const char* data, std::size_t length, CRLFNormalizeState& state, std::ostream& out) {
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n') {
            // Any other byte breaks the pairing, so CR, x, LF gives two line ends.
            state.afterCR = false;
            continue;
        }
        out.write(data + runStart, static_cast<std::streamsize>(i - runStart));
        runStart = i + 1;
        if (c == '\n' && state.afterCR) {
            // The CR before it has already written this line's end.
            state.afterCR = false;
            continue;
        }
        out.write("\r\n", 2);
        state.afterCR = (c == '\r');
    }
    out.write(data + runStart, static_cast<std::streamsize>(length - runStart));
}

bool WriteFromEscapedStream(IBytesStream& in, std::ostream& out, std::uint64_t* bytesRead, bool keepFinalLineEnd) {
    FromEscapeState state;
    const bool intact = ReadEntryPieces(in, kEncodeReadSize, bytesRead, [&](const char* p, std::size_t n, bool last) {
        WriteFromEscapedChunk(p, n, last, state, out);
    });
    // lineEnded is still set only when the text's last line end has not been written;
    // keepFinalLineEnd writes it as one LF.
    if (keepFinalLineEnd && state.lineEnded) out.put('\n');
    return intact;
}

bool WriteCRLFNormalizedStream(IBytesStream& in, std::ostream& out, std::uint64_t* bytesRead) {
    CRLFNormalizeState state;
    const bool intact = ReadEntryPieces(in, kEncodeReadSize, bytesRead, [&](const char* p, std::size_t n, bool) {
        WriteCRLFNormalizedChunk(p, n, state, out);
    });
    out.flush();
    return intact;
}

bool CopyBytesStreamToOStream(IBytesStream& in, std::ostream& out, std::uint64_t* bytesRead) {
    const bool intact = ReadEntryPieces(in, kCopyReadSize, bytesRead, [&](const char* p, std::size_t n, bool) {
        out.write(p, static_cast<std::streamsize>(n));
    });
    out.flush();
    return intact;
}

bool Base64EncodeBytesStream(IBytesStream& in, std::ostream& out, const char* separator, std::uint64_t* bytesRead) {
    std::string lines;
    const bool intact = ReadEntryPieces(in, kEncodeReadSize, bytesRead, [&](const char* p, std::size_t n, bool) {
        // Pieces hold whole lines, so each is encoded on its own.
        lines.clear();
        // A 6000-byte entry gives 100 full lines from its first piece, then 5 full lines and a
        // 20-character last line from the remaining 300 bytes.
        Base64EncodeLines(p, n, separator, lines);
        out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    });
    out.flush();
    return intact;
}

bool ScanBytesStream(IBytesStream& in, const std::string& needle, EntryScanResult& result) {
    result = EntryScanResult();
    std::size_t lineLength = 0;
    std::string window;  // the tail of the previous piece, so a needle may straddle pieces
    const bool intact = ReadEntryPieces(in, kEncodeReadSize, &result.bytes, [&](const char* p, std::size_t n, bool) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(p[i]);
            // CR and LF reset the count without being counted, so a line is measured without its
            // line end, as kMaxMIMELineBytes is.
            if (c == '\r' || c == '\n') {
                lineLength = 0;
                continue;
            }
            if (c == 0) result.needsBinary = true;
            if (c >= 0x80) result.has8Bit = true;
            // The 999th byte of a single line sets needsBinary.
            if (++lineLength > kMaxMIMELineBytes) result.needsBinary = true;
        }
        // The search stops once the needle is found; an empty needle is never searched for.
        if (needle.empty() || result.containsNeedle) return;
        window.append(p, n);
        if (window.find(needle) != std::string::npos) result.containsNeedle = true;
        // Only the last needle.size()-1 bytes are kept, enough for a match that begins in this
        // piece and ends in the next: a 5-byte needle keeps 4.
        if (window.size() >= needle.size()) window.erase(0, window.size() - (needle.size() - 1));
    });
    return intact;
}
