/*
 * Tests the splitting of byte input into lines by KVLineReader, GetLineAnyEnding and
 * NormalizeHeaderBlock, with CR LF, a lone CR and a lone LF each ending a line. ReadEveryLine
 * calls ReadLine until it returns false, giving each call a fresh memory stream. Expected splits
 * the same text on its own, and ExpectSameLines compares the two over every named stream that
 * StreamShapes builds from the input. Further tests check how long the reader holds its input
 * lock, how large its reads are, and how header blocks are rewritten.
 */
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "core/KVLineReader.h"
#include "stream_test_support.h"

using namespace velquist_test;

namespace {

// What ReadLine delivered: each call's line text and result, the last one
// being the call that returned false.
struct Delivered {
    std::vector<std::string> lines;
    std::vector<bool> ended;
};

Delivered ReadEveryLine(const boost::shared_ptr<KVDataStreamIn>& input) {
    Delivered delivered;
    KVLineReader reader(input);
    // The guard caps the loop at 100000 calls, so a reader that never returns false fails the
    // comparison instead of hanging the test.
    for (int guard = 0; guard < 100000; ++guard) {
        auto bytes = boost::make_shared<Bytes>();
        bool ended = false;
        {
            // The inner block releases the output lock before the bytes are read back below.
            KVDataLock<KVDataStreamOut> out = LockStreamOut(MakeMemoryDataStream(bytes));
            ended = reader.ReadLine(out);
        }
        delivered.lines.push_back(ToString(*bytes));
        delivered.ended.push_back(ended);
        // The false call is recorded too, so there is always one more entry than line ends.
        if (!ended) break;
    }
    return delivered;
}

// An independent splitter: CR LF, CR and LF each end a line.
Delivered Expected(const std::string& input) {
    Delivered expected;
    std::string line;
    for (std::size_t i = 0; i < input.size(); ++i) {
        char c = input[i];
        if (c == '\r' || c == '\n') {
            // A CR followed by LF is one line end. "\r\r\n" ends two empty lines: the lone CR ends
            // the first, CR LF the second.
            if (c == '\r' && i + 1 < input.size() && input[i + 1] == '\n') ++i;
            expected.lines.push_back(line);
            expected.ended.push_back(true);
            line.clear();
        } else {
            line += c;
        }
    }
    // Whatever follows the last line end comes from the call that returns false, even when it is
    // empty. An empty input gives {""}.
    expected.lines.push_back(line);
    expected.ended.push_back(false);
    return expected;
}

void ExpectSameLines(const std::string& input, const Delivered& expected) {
    for (auto& shape : StreamShapes(ToBytes(input))) {
        Delivered got = ReadEveryLine(shape.second);
        EXPECT_EQ(expected.lines, got.lines) << shape.first << " over [" << input << "]";
        EXPECT_EQ(expected.ended, got.ended) << shape.first << " over [" << input << "]";
    }
}

}  // namespace

TEST(KVLineReader, LineEndsOfEveryKind) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;  // the last one is written by the call returning false
    } cases[] = {
        {"AB\nCD\n", {"AB", "CD", ""}},
        {"X\nABCD", {"X", "ABCD"}},
        {"\n\n", {"", "", ""}},
        {"A\r\nB", {"A", "B"}},
        {"ABCDEFG\r\nH", {"ABCDEFG", "H"}},  // CR is the 8th byte of the first word
        {"\r\r\n", {"", "", ""}},
        {"", {""}},
        {"a\rb\r\nc\n\rd", {"a", "b", "c", "", "d"}},
        {"0123456789abcdefghij\n", {"0123456789abcdefghij", ""}},
        {"01234567\n", {"01234567", ""}},  // line end starts the second word
        {"0123456\r", {"0123456", ""}},    // CR is the last byte of all
        {"\r\n\r\n\r\n", {"", "", "", ""}},
        {"abc\n\r\n\rx", {"abc", "", "", "x"}},
        {std::string("a\0b\n", 4), {std::string("a\0b", 3), ""}},
        {"\xff\x8d\x8a\x0d\x0a\x80", {"\xff\x8d\x8a", "\x80"}},  // high bytes are not line ends
    };
    for (const Case& c : cases) {
        Delivered expected;
        expected.lines = c.lines;
        // Every call but the last returned true.
        expected.ended.assign(c.lines.size(), true);
        expected.ended.back() = false;
        ExpectSameLines(c.input, expected);
    }
}

TEST(KVLineReader, LineEndsAtEveryOffsetOfTheWord) {
    const char* ends[] = {"\n", "\r", "\r\n", "\r\r\n", "\n\r"};
    for (const char* end : ends) {
        // With `before` running from 0 to 17, the line end lands at each offset of the first two
        // 8-byte words and just into a third. The before % 5 trailing bytes vary the length of the
        // last line.
        for (std::size_t before = 0; before <= 17; ++before) {
            std::string input = std::string(before, 'a') + end + std::string(before % 5, 'b');
            ExpectSameLines(input, Expected(input));
        }
    }
}

TEST(KVLineReader, AgreesWithASimpleSplitterOnRandomText) {
    // A fixed seed makes each run produce the same 300 inputs.
    std::mt19937 random(20261212);
    const char alphabet[] = {'a', 'b', '\r', '\n', ' ', '\0', '\x80', '\x0d', '\xff'};
    for (int round = 0; round < 300; ++round) {
        // Inputs are 0 to 69 bytes long.
        std::string input(random() % 70, ' ');
        for (char& c : input) c = alphabet[random() % sizeof alphabet];
        ExpectSameLines(input, Expected(input));
    }
}

TEST(KVLineReader, HoldsItsInputLockedForItsLife) {
    auto input = boost::make_shared<ChunkedReadStream>(ToBytes("a\nb\n"), std::vector<std::size_t>{8});
    {
        KVLineReader reader(input);
        // The reader takes its lock on the input when it is built. A depth of 0 after the scope
        // closes shows that destroying the reader releases it.
        EXPECT_EQ(1, input->LockDepth());
        std::string text;
        KVDataLock<KVDataStreamOut> out = LockStreamOut(boost::make_shared<KVStringData>(&text));
        while (reader.ReadLine(out)) text += '|';
        EXPECT_EQ("a|b|", text);
        // A count of 1 after every read shows the input was locked only once, not once per
        // ReadLine.
        EXPECT_EQ(1, input->LockCount());
    }
    EXPECT_EQ(0, input->LockDepth());
}

TEST(KVLineReader, ReadsLongLinesAWordAtATime) {
    std::string line(800, 'x');
    auto input = boost::make_shared<ChunkedReadStream>(ToBytes(line + "\n"), std::vector<std::size_t>{4096});
    KVLineReader reader(input);
    std::string text;
    KVDataLock<KVDataStreamOut> out = LockStreamOut(boost::make_shared<KVStringData>(&text));
    EXPECT_TRUE(reader.ReadLine(out));
    EXPECT_EQ(line, text);
    // The stream could hand over 4096 bytes at once, so a largest request of 8 shows the reader
    // asks for one 8-byte word at a time.
    EXPECT_EQ(8u, input->LargestRequest());
}

TEST(GetLineAnyEnding, LinesOfEveryEnding) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\rb\r\nc", {"a", "b", "c"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"", {}},
        {"\r", {""}},
        {"\r\n\r", {"", ""}},
        {"x\n\r\n", {"x", ""}},
        {std::string("n\0l\n", 4), {std::string("n\0l", 3)}},
    };
    for (const Case& c : cases) {
        std::istringstream input(c.input);
        // Starting with "zzz" shows that each call empties the line instead of appending to it.
        std::vector<char> line(3, 'z');  // emptied by every call
        std::vector<std::string> got;
        while (GetLineAnyEnding(input, line)) got.push_back(std::string(line.begin(), line.end()));
        EXPECT_EQ(c.lines, got) << "[" << c.input << "]";
        EXPECT_TRUE(line.empty());
        EXPECT_FALSE(GetLineAnyEnding(input, line)) << "stays at the end";
    }
}

TEST(NormalizeHeaderBlock, CopiesTheHeaderLinesWithCRLF) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"To: x\r\nSubject: y\n\nbody", "To: x\r\nSubject: y\r\n"},
        {"\r\nX", ""},
        {"A: b", "A: b\r\n"},
        {"A: 1\r\n\r\nB: 2\r\n", "A: 1\r\n"},
        // Bare CRs end lines, as in the message sources real archives keep.
        {"To: x\rSubject: y\r\rbody", "To: x\r\nSubject: y\r\n"},
        {"a\rb\nc\n", "a\r\nb\r\nc\r\n"},
        {"A: 1\n\r\nB: 2", "A: 1\r\n"},
        {"A: 1\r\r\nB: 2", "A: 1\r\n"},
        {"", ""},
        {"\n", ""},
        {"A: 1\n continued\n", "A: 1\r\n continued\r\n"},
    };
    for (const Case& c : cases) {
        // The "kept:" prefix shows that the output is appended to, not replaced.
        std::string out = "kept:";
        // Copying stops at the first empty line. Each copied line ends in CR LF, including a last
        // line that had no ending, so "A: b" becomes "A: b\r\n".
        NormalizeHeaderBlock(c.text, out);
        EXPECT_EQ("kept:" + c.expected, out) << "[" << c.text << "]";

        Bytes bytes = ToBytes(c.text);
        Bytes byteOut = ToBytes("kept:");
        NormalizeHeaderBlock(bytes.data(), bytes.data() + bytes.size(), byteOut);
        EXPECT_EQ("kept:" + c.expected, ToString(byteOut)) << "[" << c.text << "]";

        Bytes charOut;
        NormalizeHeaderBlock(c.text.data(), c.text.data() + c.text.size(), charOut);
        EXPECT_EQ(c.expected, ToString(charOut)) << "[" << c.text << "]";
    }
}
