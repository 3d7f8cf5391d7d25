// The line-wrapping base64 encoder that attachments go through, checked
// against a bit-by-bit reference and the RFC 4648 vectors.
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/TransferEncodings.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six bits at a time, MSB first: nothing shared with the encoder's tables.
std::string ReferenceBase64(const std::string& bytes) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (unsigned char c : bytes) {
        // Only the low count bits are still pending. Older bits shifted upward are dropped by &
        // 63, and count stays below 14, so unsigned wraparound never reaches the bits in use.
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 63];
        }
    }
    // Two or four leftover bits are padded with zeros on the right. For "f" (0x66) the loop emits
    // 'Z', the last two bits 10 become 100000 ('g'), and "==" follows.
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
    while (out.size() % 4 != 0) out += '=';
    return out;
}

std::string ReferenceLines(const std::string& bytes, const std::string& separator) {
    std::string out;
    std::size_t at = 0;
    // Each 57-byte chunk is 19 groups, one 76-character line. A chunk ending exactly at the
    // input's end still gets its separator, and the empty tail then encodes to nothing.
    for (; bytes.size() - at >= 57; at += 57) out += ReferenceBase64(bytes.substr(at, 57)) + separator;
    return out + ReferenceBase64(bytes.substr(at));
}

// Every 12-bit value occurs, at every offset modulo 3.
std::string AllGroups(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 151 + (i >> 8) * 7 + 3) & 0xFF);
    return s;
}

}  // namespace

TEST(Base64Lines, RFC4648Vectors) {
    const struct {
        const char* plain;
        const char* encoded;
    } rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& row : rows) {
        const std::string plain = row.plain;
        std::string lines;
        Base64EncodeLines(plain.data(), plain.size(), "\r\n", lines);
        EXPECT_EQ(row.encoded, lines) << plain;
        EXPECT_EQ(row.encoded, Base64Encode(plain.data(), plain.size())) << plain;
        EXPECT_EQ(std::string(row.encoded).size(), Base64EncodedLength(plain.size())) << plain;
    }
}

// A separator follows every full 76-character line and nothing else; a last
// line that is exactly full still gets one.
TEST(Base64Lines, LayoutMatchesTheReferenceAtEveryLineEdge) {
    const std::string data = AllGroups(3 * 4096 + 2);
    // Sizes straddle one and two full lines (57, 114) and 5700, exactly 100 lines, so the
    // separator after a full last line is checked.
    const std::size_t sizes[] = {1, 2, 3, 56, 57, 58, 113, 114, 115, 5700, 5701, 3 * 4096 + 2};
    // With an empty separator the result must equal plain base64, since 57 is a multiple of 3 and
    // no chunk is padded.
    for (const char* separator : {"\r\n", "\n", ""}) {
        for (std::size_t size : sizes) {
            const std::string bytes = data.substr(0, size);
            std::string lines;
            Base64EncodeLines(bytes.data(), bytes.size(), separator, lines);
            EXPECT_EQ(ReferenceLines(bytes, separator), lines) << size << " [" << separator << "]";
        }
    }
    EXPECT_EQ(ReferenceBase64(data), Base64Encode(data.data(), data.size()));
}

TEST(Base64Lines, AppendsToWhatIsThere) {
    std::string out = "Content: ";
    Base64EncodeLines("abc", 3, "\n", out);
    Base64EncodeLines("", 0, "\n", out);
    Base64EncodeLines("a", 1, "\n", out);
    // Each call pads its own input: "abc" gives YWJj and "a" gives YQ==. The empty call adds
    // neither characters nor a separator.
    EXPECT_EQ("Content: YWJjYQ==", out);
}

TEST(Base64Lines, ImpossibleLengthsAreRefusedBeforeAllocating) {
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    // Four characters for each started group of three would exceed the range of size_t.
    EXPECT_THROW(Base64EncodedLength(huge), std::length_error);
    // The largest whole-group input whose length still fits is accepted.
    EXPECT_EQ(4u * (huge / 4 / 3), Base64EncodedLength(huge / 4 / 3 * 3));
    std::string out;
    // The source holds one byte, so the claimed length must be refused before anything is read or
    // appended to out.
    EXPECT_THROW(Base64EncodeLines("x", huge / 2, "\r\n", out), std::length_error);
    EXPECT_TRUE(out.empty());
}
