#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include "core/KVDataStream.h"
#include "core/KorvaneLogger.h"
#include "core/StringUtilities.h"

namespace fs = boost::filesystem;
using KorvaneMIMEEngineCommon::KorvaneLogger;
using KorvaneMIMEEngineCommon::MemoryLogPieces;

namespace {

std::string Joined(const MemoryLogPieces& pieces) {
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    return joined;
}

const std::string kMark = "\xEF\xBB\xBF";

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / fs::unique_path("velquist-log-%%%%-%%%%-%%%%");
        fs::create_directories(m_folder);
        m_path = (m_folder / "Detailed Conversion Report.txt").string();
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string Contents() const {
        std::ifstream in(m_path.c_str(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void Write(const std::string& bytes) const {
        std::ofstream out(m_path.c_str(), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // Only the log itself: copies made while rewriting it must not linger.
    std::size_t FilesInFolder() const {
        return std::distance(fs::directory_iterator(m_folder), fs::directory_iterator());
    }
    // Numbered lines of 10 bytes each ("line 0001\n").
    static std::string Lines(int count) {
        std::string text;
        char line[16];
        for (int i = 0; i < count; ++i) {
            std::snprintf(line, sizeof line, "line %04d\n", i);
            text += line;
        }
        return text;
    }

    fs::path m_folder;
    std::string m_path;
};

TEST_F(LoggerTest, TheFileAlwaysBeginsWithTheMark) {
    struct Case {
        const char* what;
        bool exists;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"missing", false, "", kMark},
        {"empty", true, "", kMark},
        {"no mark", true, "abc", kMark + "abc"},
        {"short", true, "\xEF\xBB", kMark + "\xEF\xBB"},
        {"marked", true, kMark + "abc\r\n", kMark + "abc\r\n"},
    };
    for (const Case& c : cases) {
        fs::remove(m_path);
        if (c.exists) Write(c.before);
        KorvaneLogger logger(m_path, 0, 0);
        EXPECT_EQ(c.after, Contents()) << c.what;
        EXPECT_EQ(1u, FilesInFolder()) << c.what;
        EXPECT_EQ(m_path, logger.GetLogPath());
    }
}

// The copy is written beside the log, so a temporary folder elsewhere (or none
// at all) cannot cost the report.
TEST_F(LoggerTest, MarkIsAddedWithoutTheTemporaryFolder) {
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved ? saved : "";
    setenv("TMPDIR", (m_folder / "no such folder").string().c_str(), 1);
    Write("abc\r\n");
    { KorvaneLogger logger(m_path, 0, 0); }
    saved ? setenv("TMPDIR", savedValue.c_str(), 1) : unsetenv("TMPDIR");
    EXPECT_EQ(kMark + "abc\r\n", Contents());
    EXPECT_EQ(1u, FilesInFolder());
}

TEST_F(LoggerTest, RecordsGoWhereTheFlagsSay) {
    KorvaneLogger logger(m_path, 0, 0);
    logger.Log(L"hello", true, true);
    EXPECT_EQ(kMark + "hello\r\n", Contents());
    EXPECT_EQ(L"hello\r\n", logger.GetMemoryLog());

    logger.Log(L"memory only", true, false);
    EXPECT_EQ(kMark + "hello\r\n", Contents());
    logger.Log(L"file only", false, true);
    logger.Log(L"", false, true);
    logger.Log(L"Gr\u00FC\u00DFe \u65E5\U0001F600", true, true);
    logger.Log(L"two\r\nlines", false, true);
    EXPECT_EQ(kMark +
                  "hello\r\nfile only\r\n\r\nGr\xC3\xBC\xC3\x9F"
                  "e \xE6\x97\xA5\xF0\x9F\x98\x80\r\ntwo\r\nlines\r\n",
              Contents());
    EXPECT_EQ(L"hello\r\nmemory only\r\nGr\u00FC\u00DFe \u65E5\U0001F600\r\n", logger.GetMemoryLog());
    // Taken, the copy is handed over in the UTF-8 of the file, and begins again.
    EXPECT_EQ(
        "hello\r\nmemory only\r\nGr\xC3\xBC\xC3\x9F"
        "e \xE6\x97\xA5\xF0\x9F\x98\x80\r\n",
        Joined(logger.TakeMemoryLog()));
    logger.Log(L"after", true, false);
    EXPECT_EQ(L"after\r\n", logger.GetMemoryLog());
}

// The in-memory copy of a long run is kept in pieces: every record comes back
// whole and in order across their bounds, one longer than any piece too, and
// taking it leaves the copy empty. Each piece ends with a whole record, so a
// piece is written out (a CR LF made a terminal's LF) or shown on its own.
TEST_F(LoggerTest, MemoryLogKeepsEveryRecordAcrossItsPieces) {
    KorvaneLogger logger(m_path, 0, 0);
    std::wstring expected;
    for (int i = 0; i < 60000; ++i) {
        const std::wstring record = L"Folder " + std::to_wstring(i) + std::wstring(i % 97, L'\u00E9');
        logger.Log(record, true, false);
        expected += record + L"\r\n";
        if (i == 30000) {
            const std::wstring longRecord(3u << 20, L'x');
            logger.Log(longRecord, true, false);
            expected += longRecord + L"\r\n";
        }
    }
    ASSERT_GT(expected.size(), 6u << 20);
    EXPECT_TRUE(logger.GetMemoryLog() == expected);
    const MemoryLogPieces pieces = logger.TakeMemoryLog();
    EXPECT_GT(pieces.size(), 2u);
    for (const std::string& piece : pieces) {
        ASSERT_GE(piece.size(), 2u);
        EXPECT_EQ(0, piece.compare(piece.size() - 2, 2, "\r\n"));
        EXPECT_TRUE(piece.compare(0, 7, "Folder ") == 0 || piece[0] == 'x') << piece.substr(0, 20);
    }
    EXPECT_TRUE(Joined(pieces) == WideToUTF8(expected));
    EXPECT_TRUE(logger.TakeMemoryLog().empty());
    logger.Log(L"after", true, false);
    EXPECT_EQ(L"after\r\n", logger.GetMemoryLog());
}

// Subjects, names and folder names reach the report inside its records; their
// control characters, the line and paragraph separators that would start a
// line of their own, and the bidirectional controls that would make a record
// read backwards, are written as visible escapes, in the file and in the
// in-memory copy alike, while a record's own CR LF line ends and the time
// prefix's tab stay. Other text, backslashes and the rest of Unicode, is
// untouched.
TEST_F(LoggerTest, ControlCharactersAreWrittenAsVisibleEscapes) {
    const struct {
        std::wstring text;
        std::string written;  // UTF-8, before the record's CR LF
    } cases[] = {
        {L"Subject : Title\x1B]0;owned\x07 \x1B[2J", "Subject : Title\\x1B]0;owned\\x07 \\x1B[2J"},
        {L"Red\u009B31m and DEL\x7F", "Red\\u009B31m and DEL\\x7F"},
        {L"\x01\x02\x1F", "\\x01\\x02\\x1F"},
        {L"tab\there", "tab\\there"},
        {L"lone CR\rlone LF\nLF CR\n\r", "lone CR\\rlone LF\\nLF CR\\n\\r"},
        {L"From : a\r\nSubject : b", "From : a\r\nSubject : b"},
        {L"C:\\path \\x1B stays", "C:\\path \\x1B stays"},
        {L"Caf\u00E9 \u00A0 \uFEFF \U0001F600", "Caf\xC3\xA9 \xC2\xA0 \xEF\xBB\xBF \xF0\x9F\x98\x80"},
        {L"invoice \u202Etxt.exe", "invoice \\u202Etxt.exe"},
        {L"Subject : one\u2028Subject : forged\u2029", "Subject : one\\u2028Subject : forged\\u2029"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        fs::remove(m_path);
        KorvaneLogger logger(m_path, 0, 0);
        logger.Log(c.text, true, true);
        EXPECT_EQ(kMark + c.written + "\r\n", Contents());
        EXPECT_EQ(UTF8ToWide(c.written) + L"\r\n", logger.GetMemoryLog());
    }
    fs::remove(m_path);
    KorvaneLogger prefixed(m_path, 1, 0);
    prefixed.Log(L"bell\x07", true, true);
    const std::regex record("\xEF\xBB\xBF[^\t]*\tbell\\\\x07\r\n");
    EXPECT_TRUE(std::regex_match(Contents(), record)) << Contents();
}

// The log stays open between records, yet every record is in the file when
// Log returns, and a log removed during the run is made again, mark first.
TEST_F(LoggerTest, RecordsReachTheFileEvenAfterItWasRemoved) {
    KorvaneLogger logger(m_path, 0, 0);
    logger.Log(L"first", false, true);
    EXPECT_EQ(kMark + "first\r\n", Contents());
    fs::remove(m_path);
    logger.Log(L"second", false, true);
    EXPECT_EQ(kMark + "second\r\n", Contents());
    logger.Log(L"third", false, true);
    EXPECT_EQ(kMark + "second\r\nthird\r\n", Contents());
}

// A report the disk cannot take whole (a file-size limit in a child process
// stands in for a full disk) says so when it is closed, and what reached the
// file still ends on a whole record; the in-memory copy loses nothing.
TEST_F(LoggerTest, ReportThatCannotBeWrittenWholeSaysSo) {
    {
        KorvaneLogger whole(m_path, 0, 0);
        whole.Log(L"fits", true, true);
        EXPECT_TRUE(whole.Close());
    }
    fs::remove(m_path);
    const int kRecords = 100;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        KorvaneLogger logger(m_path, 0, 0);
        for (int i = 0; i < kRecords; ++i) logger.Log(L"record " + std::to_wstring(i) + L" of the run", true, true);
        const std::wstring memory = logger.GetMemoryLog();
        const bool complete = logger.Close();
        _exit(complete ? 1 : memory.find(L"record 99 of the run\r\n") == std::wstring::npos ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: reported complete, 2: the in-memory copy lost records";

    const std::string text = Contents();
    ASSERT_EQ(0u, text.find(kMark));
    EXPECT_LE(text.size(), 1000u);
    std::istringstream lines(text.substr(kMark.size()));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ("record " + std::to_string(count) + " of the run\r", line);
        ++count;
    }
    EXPECT_GT(count, 10);
    EXPECT_LT(count, kRecords);
    EXPECT_EQ("\r\n", text.substr(text.size() - 2));
}

TEST_F(LoggerTest, TimePrefixIsTheLocalTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    KorvaneLogger logger(m_path, 1, 0);
    logger.Log(L"hello", true, true);
    const std::regex record("\xEF\xBB\xBF\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} (AM|PM)\thello\r\n");
    EXPECT_TRUE(std::regex_match(Contents(), record)) << Contents();
    const std::wregex memory(L"\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} (AM|PM)\thello\r\n");
    EXPECT_TRUE(std::regex_match(logger.GetMemoryLog(), memory));
}

TEST_F(LoggerTest, TrimKeepsTheWholeLinesOfTheLastLimitBytes) {
    const std::string head = kMark + "header line\n" + Lines(10);  // 115 bytes
    Write(head + "end.\n");                                        // 120: not past 1.2 x 100
    {
        KorvaneLogger logger(m_path, 0, 100);
        logger.Log(L"x", true, false);
        EXPECT_EQ(head + "end.\n", Contents());
    }
    Write(head + "end..\n");  // 121 bytes: the last 100 begin inside "line 0000"
    KorvaneLogger logger(m_path, 0, 100);
    logger.Log(L"tail", false, true);
    EXPECT_EQ(kMark + Lines(10).substr(10) + "end..\n" + "tail\r\n", Contents());
    EXPECT_EQ(1u, FilesInFolder());
}

TEST_F(LoggerTest, TrimmedFileStaysNearTheLimit) {
    KorvaneLogger logger(m_path, 0, 1000);
    for (int i = 0; i < 500; ++i) logger.Log(L"record " + std::to_wstring(i), false, true);
    const std::string text = Contents();
    EXPECT_LE(text.size(), 1200u);
    EXPECT_EQ(0u, text.find(kMark + "record "));
    EXPECT_EQ("record 499\r\n", text.substr(text.size() - 12));
    EXPECT_EQ(1u, FilesInFolder());
}

TEST_F(LoggerTest, TailHoldsTheCompleteLastLines) {
    Write(kMark + Lines(30).substr(0, 297));  // 300 bytes
    KorvaneLogger logger(m_path, 0, 0);
    struct Case {
        std::size_t n;
        std::string tail;
    };
    const Case cases[] = {
        {1000, Lines(30).substr(10, 287)},  // the first line is dropped too
        {300, Lines(30).substr(10, 287)},
        {25, Lines(30).substr(280, 17)},
        {0, ""},
    };
    for (const Case& c : cases) {
        std::wstring expected(c.tail.begin(), c.tail.end());
        EXPECT_EQ(expected, logger.GetLogTail(c.n)) << c.n;
    }
    fs::remove(m_path);
    EXPECT_EQ(L"", logger.GetLogTail(100));
}

// zstd's own decoder; the frame must also end where the bytes end.
std::string Decompress(const std::vector<unsigned char>& frame) {
    ZSTD_DStream* stream = ZSTD_createDStream();
    ZSTD_initDStream(stream);
    ZSTD_inBuffer in = {frame.data(), frame.size(), 0};
    std::string text;
    std::vector<char> chunk(ZSTD_DStreamOutSize());
    std::size_t left = 1;
    while (in.pos < in.size) {
        ZSTD_outBuffer out = {chunk.data(), chunk.size(), 0};
        left = ZSTD_decompressStream(stream, &out, &in);
        if (ZSTD_isError(left)) break;
        text.append(chunk.data(), out.pos);
    }
    ZSTD_freeDStream(stream);
    return left == 0 ? text : "(not one complete frame)";
}

TEST_F(LoggerTest, CompressedLogIsOneFrameOfTheWholeFile) {
    KorvaneLogger logger(m_path, 1, 0);
    for (int i = 0; i < 2000; ++i) logger.Log(L"Saved message " + std::to_wstring(i) + L" \u00E9", false, true);
    boost::shared_ptr<KVContainerData<std::vector<unsigned char>>> compressed = logger.GetCompressedLog();
    ASSERT_TRUE(compressed);
    const std::vector<unsigned char>& bytes = *compressed->GetContainer();
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(compressed->Seek(0, SEEK_CUR)));  // positioned at its end
    EXPECT_LT(bytes.size(), Contents().size() / 4);
    EXPECT_EQ(Contents(), Decompress(bytes));
}

TEST_F(LoggerTest, RecordsFromManyThreadsNeverInterleave) {
    KorvaneLogger logger(m_path, 0, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 200; ++i)
                logger.Log(
                    L"thread " + std::to_wstring(t) + L" record " + std::to_wstring(i) + L" " + std::wstring(40, L'x'),
                    true, true);
        });
    for (std::thread& thread : threads) thread.join();
    std::istringstream lines(Contents().substr(3));
    std::set<std::string> seen;
    std::string line;
    const std::regex record("thread [0-3] record \\d+ x{40}\r");
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, record)) << line;
        seen.insert(line);
    }
    EXPECT_EQ(800u, seen.size());
    const std::wstring memory = logger.GetMemoryLog();
    EXPECT_EQ(800, std::count(memory.begin(), memory.end(), L'\n'));
}

}  // namespace
