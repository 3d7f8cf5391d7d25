#pragma once
// Streaming encoders the message writer runs over text and archive entries:
// mbox "From " quoting of text that arrives in chunks, line-end normalisation
// to CR LF, and copying or base64-encoding one archive entry without holding
// it in memory.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

#include "core/IBytesStream.h"

// Passes everything written on to another stream buffer, counting the bytes
// and keeping the last one: a writer that streams learns how much it has
// written without holding any of it.
class CountingStreamBuffer : public std::streambuf {
public:
    explicit CountingStreamBuffer(std::streambuf* target) : m_target(target) {}
    std::uint64_t Count() const { return m_count; }
    char Last() const { return m_last; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize n) override;
    int sync() override { return m_target ? m_target->pubsync() : -1; }

private:
    std::streambuf* m_target;
    std::uint64_t m_count = 0;
    char m_last = 0;
};

// What one text's "From " quoting carries from one chunk to the next. Make a
// fresh one per text.
struct FromEscapeState {
    FromEscapeState();
    bool candidate;       // the current line may still turn out to be a "From " line
    std::string pending;  // the part of the current line not yet written
    bool quote;           // the current line gets one more ">"
    bool lineEnded;       // a line ended whose line end is not yet written
    char previous;
};

// Copies a chunk to `out` with LF line ends (CR LF, LF and a lone CR each end
// one line) and writes lines made of zero or more ">" and "From " with one
// more ">" in front (mboxrd). A line end that closes the whole text is left
// out, since callers write their own separators. Flushes `out`.
void WriteFromEscapedChunk(const char* data, std::size_t length, bool lastChunk, FromEscapeState& state,
                           std::ostream& out);

// Line-end state for WriteCRLFNormalizedChunk: a CR seen at the end of the
// previous chunk may pair with an LF at the start of the next.
struct CRLFNormalizeState {
    bool afterCR = false;
};

// Copies a chunk with every line end (CR LF, a lone LF or a lone CR) written
// as exactly one CR LF; no other byte changes.
void WriteCRLFNormalizedChunk(const char* data, std::size_t length, CRLFNormalizeState& state, std::ostream& out);

// The entry functions read the entry the caller opened on `in`: each rewinds
// it, reads until Read returns 0 and answers false when the archive reported
// damage on the way (what was read is written all the same). They never open
// or close the entry. `bytesRead`, when given, receives the count read.

// What a message needs to know about an entry before it is written: the
// transfer encoding it needs and whether it holds a given text.
struct EntryScanResult {
    bool has8Bit = false;      // bytes 0x80 and above
    bool needsBinary = false;  // NUL bytes or lines longer than 998 bytes
    bool containsNeedle = false;
    std::uint64_t bytes = 0;
};

// Reads the entry once and fills `result`; `needle` may be empty.
bool ScanBytesStream(IBytesStream& in, const std::string& needle, EntryScanResult& result);

// The entry quoted as WriteFromEscapedChunk does, read in 5700-byte pieces.
// With keepFinalLineEnd, a line end that closes the entry is written too.
bool WriteFromEscapedStream(IBytesStream& in, std::ostream& out, std::uint64_t* bytesRead = nullptr,
                            bool keepFinalLineEnd = false);

// The entry with its line ends normalised to CR LF.
bool WriteCRLFNormalizedStream(IBytesStream& in, std::ostream& out, std::uint64_t* bytesRead = nullptr);

// The entry copied unchanged, in 1024-byte pieces.
bool CopyBytesStreamToOStream(IBytesStream& in, std::ostream& out, std::uint64_t* bytesRead = nullptr);

// The entry in base64, 76 characters per line, `separator` after each full
// line (a last shorter line gets none).
bool Base64EncodeBytesStream(IBytesStream& in, std::ostream& out, const char* separator,
                             std::uint64_t* bytesRead = nullptr);
