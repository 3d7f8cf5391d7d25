#include "olm/zip/OLMDeflateWalk.h"

#include <algorithm>
#include <cstring>

#include "olm/zip/OLMZipFormat.h"

namespace {

constexpr int kMaxCodeBits = 15;
constexpr int kLiteralLengthCodes = 288;  // 286 and 287 have codes but are invalid
constexpr int kDistanceCodes = 32;        // 30 and 31 likewise
constexpr int kEndOfBlock = 256;
// The first read of a stream is small, as most entries are; each further
// read doubles, up to this.
constexpr size_t kFirstRead = 4096;
constexpr size_t kLargestRead = 256 * 1024;
// A stream of long runs decodes about a million symbols in a few
// milliseconds: asked this often, a cancel is heard at once.
constexpr uint64_t kSymbolsPerCancelCheck = 1u << 20;

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the lengths of its code length code.
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code: how many codes each length has, and the symbols
// in code order.
// Codes this long or shorter, most of a stream's, are decoded by one look
// at a table.
constexpr int kTableBits = 9;

struct HuffmanCode {
    uint16_t count[kMaxCodeBits + 1];
    uint16_t symbol[kLiteralLengthCodes];
    // By the next kTableBits bits of the stream: the symbol whose code they
    // begin with, and that code's length (0: a longer code, or none).
    uint16_t tableSymbol[1 << kTableBits];
    uint8_t tableLength[1 << kTableBits];
};

// The codes' bits come first bit first, the highest bit of the code first:
// read as a number, least significant bit first, a code is its reverse.
uint32_t Reversed(uint32_t code, int length) {
    uint32_t reversed = 0;
    for (int i = 0; i < length; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
    return reversed;
}

void BuildTable(HuffmanCode& code) {
    uint32_t next = 0;
    int index = 0;
    for (int length = 1; length <= kTableBits; ++length, next <<= 1) {
        for (int i = 0; i < code.count[length]; ++i, ++index, ++next) {
            for (uint32_t at = Reversed(next, length); at < (1u << kTableBits); at += 1u << length) {
                code.tableSymbol[at] = code.symbol[index];
                code.tableLength[at] = static_cast<uint8_t>(length);
            }
        }
    }
}

// 0 for a complete code (or one with no codes at all), the number of codes
// missing for an incomplete one, negative for an over-subscribed one.
int BuildCode(HuffmanCode& code, const uint8_t* lengths, int n) {
    std::memset(code.count, 0, sizeof code.count);
    std::memset(code.tableLength, 0, sizeof code.tableLength);
    for (int s = 0; s < n; ++s) ++code.count[lengths[s]];
    if (code.count[0] == n) return 0;
    int left = 1;
    for (int length = 1; length <= kMaxCodeBits; ++length) {
        left = (left << 1) - code.count[length];
        if (left < 0) return left;
    }
    uint16_t offsets[kMaxCodeBits + 1];
    offsets[1] = 0;
    for (int length = 1; length < kMaxCodeBits; ++length) offsets[length + 1] = offsets[length] + code.count[length];
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0) code.symbol[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
    BuildTable(code);
    return left;
}

// An incomplete code is refused, as inflaters refuse it, unless it is a
// single code of one bit (a block that uses one distance only).
bool Acceptable(const HuffmanCode& code, int built, int n) {
    return built == 0 || (built > 0 && n == code.count[0] + code.count[1]);
}

struct FixedCodes {
    HuffmanCode literalLength;
    HuffmanCode distance;
    FixedCodes() {
        uint8_t lengths[kLiteralLengthCodes];
        int s = 0;
        for (; s < 144; ++s) lengths[s] = 8;
        for (; s < 256; ++s) lengths[s] = 9;
        for (; s < 280; ++s) lengths[s] = 7;
        for (; s < kLiteralLengthCodes; ++s) lengths[s] = 8;
        BuildCode(literalLength, lengths, kLiteralLengthCodes);
        std::fill(lengths, lengths + kDistanceCodes, 5);
        BuildCode(distance, lengths, kDistanceCodes);
    }
};

// The stream's bits, least significant first, read from the file in pieces.
class BitReader {
public:
    BitReader(int fd, uint64_t start, uint64_t end, std::vector<unsigned char>& buffer)
        : m_fd(fd), m_next(start), m_end(end), m_buffer(buffer) {}

    // Whether n bits (at most 32) are there; false once the bytes run out.
    bool Need(int n) {
        while (m_bitCount < n) {
            if (m_at == m_length && !Refill()) return false;
            m_bits |= uint64_t(m_buffer[m_at++]) << m_bitCount;
            m_bitCount += 8;
        }
        return true;
    }
    // The next n bits, left where they are, after Need(n).
    uint32_t Peek(int n) const { return static_cast<uint32_t>(m_bits & ((uint64_t(1) << n) - 1)); }
    // n bits, after Need(n).
    uint32_t Take(int n) {
        const uint32_t value = static_cast<uint32_t>(m_bits & ((uint64_t(1) << n) - 1));
        m_bits >>= n;
        m_bitCount -= n;
        return value;
    }
    // Drops the bits up to the next byte boundary (a stored block's data
    // begins there).
    void AlignToByte() { Take(m_bitCount % 8); }
    // Passes count whole bytes after a byte boundary; false when the bytes
    // run out first.
    bool SkipBytes(uint64_t count) {
        while (count > 0 && m_bitCount >= 8) {
            Take(8);
            --count;
        }
        const uint64_t buffered = std::min<uint64_t>(count, m_length - m_at);
        m_at += static_cast<size_t>(buffered);
        count -= buffered;
        if (count > m_end - m_next) {
            m_next = m_end;
            return false;
        }
        m_next += count;
        return true;
    }
    // Bytes taken from the stream: whole bytes still held are not.
    uint64_t Consumed(uint64_t start) const { return m_next - (m_length - m_at) - m_bitCount / 8 - start; }
    // Pieces read so far, to ask for a cancel between them.
    uint64_t Reads() const { return m_reads; }

private:
    bool Refill() {
        if (m_next >= m_end) return false;
        m_piece = m_piece == 0 ? kFirstRead : std::min(m_piece * 2, kLargestRead);
        if (m_buffer.size() < m_piece) m_buffer.resize(m_piece);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(m_piece, m_end - m_next));
        m_length = OLMZip::ReadAt(m_fd, m_next, m_buffer.data(), want);
        m_next += m_length;
        m_at = 0;
        ++m_reads;
        if (m_length < want) m_end = m_next;  // a read error ends the bytes as the file's end does
        return m_length > 0;
    }

    int m_fd;
    uint64_t m_next;  // file position of the next read
    uint64_t m_end;
    std::vector<unsigned char>& m_buffer;
    size_t m_piece = 0;
    size_t m_at = 0;
    size_t m_length = 0;
    uint64_t m_bits = 0;
    int m_bitCount = 0;
    uint64_t m_reads = 0;
};

enum class Step { kGoOn, kInputEnds, kBroken, kCancelled };

// The next symbol of code: -1 when the bytes run out, -2 for bits that are
// no code of it. Codes are read bit by bit, the first bit the highest.
int DecodeBitByBit(BitReader& bits, const HuffmanCode& code) {
    int value = 0, first = 0, index = 0;
    for (int length = 1; length <= kMaxCodeBits; ++length) {
        if (!bits.Need(1)) return -1;
        value |= static_cast<int>(bits.Take(1));
        const int count = code.count[length];
        if (value - count < first) return code.symbol[index + (value - first)];
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return -2;
}

// The same, a short code through the table wherever the stream still holds
// the table's bits.
int Decode(BitReader& bits, const HuffmanCode& code) {
    if (bits.Need(kTableBits)) {
        const uint32_t head = bits.Peek(kTableBits);
        if (code.tableLength[head] != 0) {
            bits.Take(code.tableLength[head]);
            return code.tableSymbol[head];
        }
    }
    return DecodeBitByBit(bits, code);
}

Step Failed(int decoded) { return decoded == -1 ? Step::kInputEnds : Step::kBroken; }

class StreamWalker {
public:
    StreamWalker(BitReader& bits, const std::function<bool()>& isCancelled)
        : m_bits(bits), m_isCancelled(isCancelled) {}

    uint64_t Produced() const { return m_produced; }

    Step Stored() {
        m_bits.AlignToByte();
        if (!m_bits.Need(32)) return Step::kInputEnds;
        const uint32_t length = m_bits.Take(16);
        if ((m_bits.Take(16) ^ 0xFFFFu) != length) return Step::kBroken;
        if (!m_bits.SkipBytes(length)) return Step::kInputEnds;
        m_produced += length;
        return Step::kGoOn;
    }

    Step Dynamic() {
        if (!m_bits.Need(14)) return Step::kInputEnds;
        const int literalLengths = static_cast<int>(m_bits.Take(5)) + 257;
        const int distances = static_cast<int>(m_bits.Take(5)) + 1;
        const int codeLengths = static_cast<int>(m_bits.Take(4)) + 4;
        if (literalLengths > 286 || distances > 30) return Step::kBroken;
        uint8_t lengths[kLiteralLengthCodes + kDistanceCodes] = {};
        for (int i = 0; i < codeLengths; ++i) {
            if (!m_bits.Need(3)) return Step::kInputEnds;
            lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(m_bits.Take(3));
        }
        HuffmanCode lengthCode;
        if (BuildCode(lengthCode, lengths, 19) != 0) return Step::kBroken;
        const int total = literalLengths + distances;
        for (int i = 0; i < total;) {
            const int symbol = Decode(m_bits, lengthCode);
            if (symbol < 0) return Failed(symbol);
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            uint8_t repeated = 0;
            int times = 0;
            if (symbol == 16) {
                if (i == 0) return Step::kBroken;
                if (!m_bits.Need(2)) return Step::kInputEnds;
                repeated = lengths[i - 1];
                times = 3 + static_cast<int>(m_bits.Take(2));
            } else if (symbol == 17) {
                if (!m_bits.Need(3)) return Step::kInputEnds;
                times = 3 + static_cast<int>(m_bits.Take(3));
            } else {
                if (!m_bits.Need(7)) return Step::kInputEnds;
                times = 11 + static_cast<int>(m_bits.Take(7));
            }
            if (i + times > total) return Step::kBroken;
            while (times-- > 0) lengths[i++] = repeated;
        }
        if (lengths[kEndOfBlock] == 0) return Step::kBroken;
        HuffmanCode literalLength, distance;
        const int builtLiteralLength = BuildCode(literalLength, lengths, literalLengths);
        if (!Acceptable(literalLength, builtLiteralLength, literalLengths)) return Step::kBroken;
        const int builtDistance = BuildCode(distance, lengths + literalLengths, distances);
        if (!Acceptable(distance, builtDistance, distances)) return Step::kBroken;
        return Codes(literalLength, distance);
    }

    Step Codes(const HuffmanCode& literalLength, const HuffmanCode& distance) {
        for (;;) {
            if (++m_symbols % kSymbolsPerCancelCheck == 0 && m_isCancelled && m_isCancelled()) return Step::kCancelled;
            int symbol = Decode(m_bits, literalLength);
            if (symbol < 0) return Failed(symbol);
            if (symbol < kEndOfBlock) {
                ++m_produced;
                continue;
            }
            if (symbol == kEndOfBlock) return Step::kGoOn;
            symbol -= 257;
            if (symbol >= 29) return Step::kBroken;
            if (!m_bits.Need(kLengthExtra[symbol])) return Step::kInputEnds;
            const uint32_t length = kLengthBase[symbol] + m_bits.Take(kLengthExtra[symbol]);
            const int distanceSymbol = Decode(m_bits, distance);
            if (distanceSymbol < 0) return Failed(distanceSymbol);
            if (distanceSymbol >= 30) return Step::kBroken;
            if (!m_bits.Need(kDistanceExtra[distanceSymbol])) return Step::kInputEnds;
            const uint32_t back = kDistanceBase[distanceSymbol] + m_bits.Take(kDistanceExtra[distanceSymbol]);
            // Nothing that far back has been produced.
            if (back > m_produced) return Step::kBroken;
            m_produced += length;
        }
    }

private:
    BitReader& m_bits;
    const std::function<bool()>& m_isCancelled;
    uint64_t m_produced = 0;
    uint64_t m_symbols = 0;
};

}  // namespace

OLMDeflateWalk WalkOLMDeflateStream(int fd, uint64_t start, uint64_t end, std::vector<unsigned char>& buffer,
                                    const std::function<bool()>& isCancelled) {
    static const FixedCodes fixed;
    BitReader bits(fd, start, end, buffer);
    StreamWalker walker(bits, isCancelled);
    OLMDeflateWalk walk;
    bool last = false;
    Step step = Step::kGoOn;
    uint64_t readsAsked = 0;
    while (!last && step == Step::kGoOn) {
        if (bits.Reads() != readsAsked) {
            readsAsked = bits.Reads();
            if (isCancelled && isCancelled()) {
                step = Step::kCancelled;
                break;
            }
        }
        if (!bits.Need(3)) {
            step = Step::kInputEnds;
            break;
        }
        last = bits.Take(1) == 1;
        switch (bits.Take(2)) {
            case 0: step = walker.Stored(); break;
            case 1: step = walker.Codes(fixed.literalLength, fixed.distance); break;
            case 2: step = walker.Dynamic(); break;
            default: step = Step::kBroken; break;
        }
    }
    walk.consumed = bits.Consumed(start);
    walk.produced = walker.Produced();
    switch (step) {
        case Step::kGoOn: walk.outcome = OLMDeflateWalk::kEnded; break;
        case Step::kInputEnds: walk.outcome = OLMDeflateWalk::kInputEnds; break;
        case Step::kBroken: walk.outcome = OLMDeflateWalk::kBroken; break;
        case Step::kCancelled: walk.outcome = OLMDeflateWalk::kCancelled; break;
    }
    return walk;
}
