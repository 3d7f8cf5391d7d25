// What a stop at once puts right: the file being written is removed (a file
// made for the item) or cut back (a shared file the item is appended to), and
// the report gets its closing lines. Exercised here as the desktop
// application uses it, by a direct call; the command-line converter's signal
// handler is tested end to end (tests/output/test_end_to_end.cpp).
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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
    void TearDown() override {
        for (int fd : m_fileFds) ::close(fd);
        if (m_folderFd >= 0) ::close(m_folderFd);
        fs::remove_all(m_folder);
    }

    std::string PathOf(const std::string& name) const { return (m_folder / name).string(); }
    // The descriptors the writers hold: the folder, and a file in it.
    int Folder() {
        if (m_folderFd < 0) m_folderFd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return m_folderFd;
    }
    int OpenFile(const std::string& name) {
        m_fileFds.push_back(::open(PathOf(name).c_str(), O_WRONLY | O_CLOEXEC));
        return m_fileFds.back();
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path.c_str(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << bytes;
    }

    fs::path m_folder;
    int m_folderFd = -1;
    std::vector<int> m_fileFds;
};

std::string Rule() {
    std::string rule;
    for (int i = 0; i < 70; ++i) rule += "\xE2\x96\xA0";
    return rule;
}

TEST_F(WriteInProgressTest, StopRemovesANewFileAndCutsASharedOneBack) {
    for (bool made : {true, false}) {
        SCOPED_TRACE(made ? "a file made for the item" : "a mailbox the item is appended to");
        const std::string path = PathOf("box");
        Write(path, "From a\n\nA\n\nFrom b\n\n");
        {
            std::unique_ptr<FileWriteInProgress> writing(made ? new FileWriteInProgress(path, Folder(), "box")
                                                              : new FileWriteInProgress(path, OpenFile("box"), 11));
            DiscardWriteInProgress();
        }
        if (made)
            EXPECT_FALSE(fs::exists(path));
        else
            EXPECT_EQ("From a\n\nA\n\n", Read(path));
    }
}

// The stop acts on the file the writer holds, not on whatever the path names
// by then: someone who moves the folder away and puts a link to another
// folder in its place gets nothing removed or cut there.
TEST_F(WriteInProgressTest, StopNeverFollowsTheNameToWhereItPointsNow) {
    const fs::path work = m_folder / "work";
    const fs::path moved = m_folder / "moved";
    const fs::path victim = m_folder / "victim";
    fs::create_directories(work);
    fs::create_directories(victim);
    for (bool made : {true, false}) {
        SCOPED_TRACE(made ? "removal" : "cut back");
        Write((work / "box").string(), "kept|written");
        Write((victim / "box").string(), "victim's own");
        const int folder = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int file = ::open((work / "box").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        ASSERT_GE(file, 0);
        {
            const std::string path = (work / "box").string();
            std::unique_ptr<FileWriteInProgress> writing(made ? new FileWriteInProgress(path, folder, "box")
                                                              : new FileWriteInProgress(path, file, 5));
            fs::rename(work, moved);
            fs::create_directory_symlink(victim, work);
            DiscardWriteInProgress();
        }
        ::close(file);
        ::close(folder);
        EXPECT_EQ("victim's own", Read((victim / "box").string()));
        if (made)
            EXPECT_FALSE(fs::exists(moved / "box"));
        else
            EXPECT_EQ("kept|", Read((moved / "box").string()));
        fs::remove(work);
        fs::rename(moved, work);
    }
}

// Only while an item is being written: a file that is whole again (its
// record ended) is left alone, and an inner record gives way to the outer.
TEST_F(WriteInProgressTest, OnlyTheFileBeingWrittenNowIsTouched) {
    const std::string outer = PathOf("outer.mbox");
    const std::string inner = PathOf("inner.eml");
    Write(outer, "whole entry\nhalf");
    Write(inner, "whole message");
    { FileWriteInProgress first(inner, Folder(), "inner.eml"); }
    DiscardWriteInProgress();
    EXPECT_EQ("whole message", Read(inner));
    {
        FileWriteInProgress mailbox(outer, OpenFile("outer.mbox"), 12);
        { FileWriteInProgress message(inner, OpenFile("inner.eml"), 5); }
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
            FileWriteInProgress writing(message, Folder(), "Hello_3.eml");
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
