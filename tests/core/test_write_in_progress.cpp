// What a stop at once puts right: the file being written is removed (a file
// made for the item) or cut back (a shared file the item is appended to), and
// the report gets its closing lines. Exercised here as the desktop
// application uses it, by a direct call; the command-line converter's signal
// handler is tested end to end (tests/output/test_end_to_end.cpp).
#include <fstream>
#include <iterator>
#include <string>

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/WriteInProgress.h"

namespace fs = boost::filesystem;
using KorvaneMIMEEngineCommon::DiscardWriteInProgress;
using KorvaneMIMEEngineCommon::FileWriteInProgress;

namespace {

class WriteInProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / fs::unique_path("velquist-stop-%%%%-%%%%-%%%%");
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string PathOf(const std::string& name) const { return (m_folder / name).string(); }
    static std::string Read(const std::string& path) {
        std::ifstream in(path.c_str(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << bytes;
    }

    fs::path m_folder;
};

std::string Rule() {
    std::string rule;
    for (int i = 0; i < 70; ++i) rule += "\xE2\x96\xA0";
    return rule;
}

TEST_F(WriteInProgressTest, StopRemovesANewFileAndCutsASharedOneBack) {
    struct Case {
        const char* what;
        std::int64_t keepLength;
        const char* expected;  // nullptr: the file is gone
    };
    const Case cases[] = {
        {"a file made for the item", FileWriteInProgress::kRemoveFile, nullptr},
        {"a mailbox the item is appended to", 11, "From a\n\nA\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = PathOf("box");
        Write(path, "From a\n\nA\n\nFrom b\n\n");
        {
            FileWriteInProgress writing(path, c.keepLength);
            DiscardWriteInProgress();
        }
        if (c.expected)
            EXPECT_EQ(c.expected, Read(path));
        else
            EXPECT_FALSE(fs::exists(path));
    }
}

// Only while an item is being written: a file that is whole again (its
// record ended) is left alone, and an inner record gives way to the outer.
TEST_F(WriteInProgressTest, OnlyTheFileBeingWrittenNowIsTouched) {
    const std::string outer = PathOf("outer.mbox");
    const std::string inner = PathOf("inner.eml");
    Write(outer, "whole entry\nhalf");
    Write(inner, "whole message");
    { FileWriteInProgress first(inner, FileWriteInProgress::kRemoveFile); }
    DiscardWriteInProgress();
    EXPECT_EQ("whole message", Read(inner));
    {
        FileWriteInProgress mailbox(outer, 12);
        { FileWriteInProgress message(inner, 5); }
        DiscardWriteInProgress();
    }
    EXPECT_EQ("whole message", Read(inner));
    EXPECT_EQ("whole entry\n", Read(outer));
}

// The report closes with the cancelled outcome, on a line of its own even
// when the stop came in the middle of a record, and names what was not kept.
TEST_F(WriteInProgressTest, ReportSaysTheRunWasCancelled) {
    const std::string report = PathOf("report.txt");
    const std::string message = PathOf("Hello_3.eml");
    for (bool midRecord : {false, true}) {
        SCOPED_TRACE(midRecord);
        Write(report, midRecord ? "Subject: Hel" : "Subject: Hello\r\n");
        Write(message, "Subject: Hel");
        const int fd = ::open(report.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        KorvaneMIMEEngineCommon::SetReportForStopAtOnce(fd);
        KorvaneMIMEEngineCommon::SetReportRecordInProgress(midRecord);
        {
            FileWriteInProgress writing(message, FileWriteInProgress::kRemoveFile);
            DiscardWriteInProgress();
        }
        // The report is said once: a second stop adds nothing.
        DiscardWriteInProgress();
        ::close(fd);
        EXPECT_EQ(std::string(midRecord ? "Subject: Hel\r\n" : "Subject: Hello\r\n") +
                      "Stopped at once; the item being written was not kept: " + message + "\r\n" + Rule() +
                      "\r\nOperation canceled by user.\r\n\r\n",
                  Read(report));
    }
}

}  // namespace
