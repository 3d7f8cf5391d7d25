#include "core/KVLineReader.h"

#include <algorithm>

namespace {

const unsigned char kCR = 0x0D;
const unsigned char kLF = 0x0A;

const std::uint64_t kOnes = 0x0101010101010101ull;
const std::uint64_t kHighBits = 0x8080808080808080ull;

// High bit of every byte of the word that equals the pattern byte (exact for
// the lowest such byte, which is all the callers need: they test "any" over a
// low part of the word, and borrows only run upwards).
std::uint64_t MatchBytes(std::uint64_t word, std::uint64_t pattern) {
    std::uint64_t x = word ^ pattern;
    return (x - kOnes) & ~word & kHighBits;
}

// Whether any of the low byteCount bytes of the word is CR or LF.
bool HasLineEnd(std::uint64_t word, std::size_t byteCount) {
    std::uint64_t found = MatchBytes(word, kOnes * kCR) | MatchBytes(word, kOnes * kLF);
    std::uint64_t mask = byteCount >= 8 ? kHighBits : kHighBits & ((1ull << (8 * byteCount)) - 1);
    return (found & mask) != 0;
}

unsigned char ByteAt(std::uint64_t word, std::size_t index) { return static_cast<unsigned char>(word >> (8 * index)); }

}  // namespace

KVLineReader::KVLineReader(const boost::shared_ptr<KVDataStreamIn>& input)
    : m_input(LockStreamIn(input)), m_word(0), m_pending(0) {}

// Reads up to 8 - at bytes into the word behind its first `at` bytes; the
// bytes above them become zero first, so no stale byte can look like a line
// end. Returns the count read.
std::size_t KVLineReader::ReadIntoWord(std::size_t at) {
    unsigned char bytes[8];
    std::size_t count = m_input ? m_input->Read(bytes, 8 - at) : 0;
    if (count > 8 - at) count = 8 - at;  // a stream that claims more than asked
    m_word = at == 0 ? 0 : m_word & ((1ull << (8 * at)) - 1);
    for (std::size_t i = 0; i < count; ++i) {
        m_word |= static_cast<std::uint64_t>(bytes[i]) << (8 * (at + i));
    }
    return count;
}

void KVLineReader::DropBytes(std::size_t count) { m_word = count >= 8 ? 0 : m_word >> (8 * count); }

void KVLineReader::WriteLowBytes(const KVDataLock<KVDataStreamOut>& output, std::size_t count) {
    unsigned char bytes[8];
    for (std::size_t i = 0; i < count; ++i) bytes[i] = ByteAt(m_word, i);
    if (output) output->Write(bytes, count);
    DropBytes(count);
}

bool KVLineReader::ReadLine(const KVDataLock<KVDataStreamOut>& output) {
    // Refill first, so a CR LF split over two reads is seen as one line end.
    std::size_t valid = m_pending;
    if (m_pending < 8) valid += ReadIntoWord(m_pending);
    if (m_pending != 0) {
        std::size_t drop = (ByteAt(m_word, 0) == kCR && valid > 1 && ByteAt(m_word, 1) == kLF) ? 2 : 1;
        DropBytes(drop);
        valid -= drop;
        m_pending = 0;
    }

    for (;;) {
        if (valid == 0) {
            // Dropping the line end may empty the word although the input goes on
            // (a stream that hands over fewer bytes than asked): read before
            // deciding that the input has ended.
            valid = ReadIntoWord(0);
            if (valid == 0) return false;
        }
        if (HasLineEnd(m_word, valid)) break;
        WriteLowBytes(output, valid);
        valid = 0;
    }

    // Only the word holding the line end is split, into pieces of 4, 2 and 1.
    m_pending = valid;
    bool lowFourHoldLineEnd = true;
    if (valid >= 5) {
        lowFourHoldLineEnd = HasLineEnd(m_word, 4);
        if (!lowFourHoldLineEnd) {
            WriteLowBytes(output, 4);
            m_pending -= 4;
        }
    }
    if ((m_pending >= 3 || (lowFourHoldLineEnd && valid >= 5)) && !HasLineEnd(m_word, 2)) {
        WriteLowBytes(output, 2);
        m_pending -= 2;
    }
    if (!HasLineEnd(m_word, 1)) {
        WriteLowBytes(output, 1);
        m_pending -= 1;
    }
    return true;
}

bool GetLineAnyEnding(std::istream& input, std::vector<char>& line) {
    typedef std::istream::traits_type Traits;
    line.clear();
    bool readAny = false;
    for (;;) {
        Traits::int_type c = input.get();
        if (Traits::eq_int_type(c, Traits::eof())) return readAny;
        readAny = true;
        char ch = Traits::to_char_type(c);
        if (ch == '\n') return true;
        if (ch == '\r') {
            if (Traits::eq_int_type(input.peek(), Traits::to_int_type('\n'))) input.get();
            return true;
        }
        line.push_back(ch);
    }
}

namespace {

template <class Byte, class Output>
void NormalizeHeaderBlockBytes(const Byte* begin, const Byte* end, Output& output) {
    typedef typename Output::value_type OutByte;
    const Byte cr = static_cast<Byte>('\r');
    const Byte lf = static_cast<Byte>('\n');
    const Byte* cursor = begin;
    while (cursor < end) {
        // CR LF, LF and a bare CR each end a line: Outlook for Mac keeps message
        // sources with bare-CR line ends, and dropping those CRs would run every
        // header into one line.
        const Byte* lineEnd = cursor;
        while (lineEnd < end && *lineEnd != cr && *lineEnd != lf) ++lineEnd;
        if (lineEnd == cursor) return;  // an empty line ends the block
        for (const Byte* p = cursor; p < lineEnd; ++p) output.push_back(static_cast<OutByte>(*p));
        output.push_back(static_cast<OutByte>('\r'));
        output.push_back(static_cast<OutByte>('\n'));
        if (lineEnd == end) return;
        cursor = lineEnd + 1;
        if (*lineEnd == cr && cursor < end && *cursor == lf) ++cursor;
    }
}

}  // namespace

void NormalizeHeaderBlock(const unsigned char* begin, const unsigned char* end, std::vector<unsigned char>& output) {
    if (begin && end) NormalizeHeaderBlockBytes(begin, end, output);
}

void NormalizeHeaderBlock(const char* begin, const char* end, std::vector<unsigned char>& output) {
    if (begin && end) NormalizeHeaderBlockBytes(begin, end, output);
}

void NormalizeHeaderBlock(const std::string& text, std::string& output) {
    NormalizeHeaderBlockBytes(text.data(), text.data() + text.size(), output);
}
