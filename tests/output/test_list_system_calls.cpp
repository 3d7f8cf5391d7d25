// What one folder costs `velquist list` in system calls, counted by strace:
// a folder's id once made and freed a library handle, a dozen signal-handler
// calls a folder, most of the time of listing a large archive. And how often
// the archive is opened: once, so that what was checked is what is read.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output_test_support.h"
#include "support/Sanitizers.h"

using namespace velquist_test;

namespace {

const std::string kVelquist = VELQUIST_BINARY_DIR "/velquist";

// LeakSanitizer cannot run under ptrace and stops a traced program at once;
// the leak check is the job of the rest of the suite.
const std::string kTraceable = kUnderSanitizers ? "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" " : "";

// The calls of each system call (and "total") in the table of `strace -c`.
std::map<std::string, long> CallCounts(const std::string& table) {
    std::map<std::string, long> counts;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string percent, seconds, perCall, calls, last, field;
        if (!(fields >> percent >> seconds >> perCall >> calls)) continue;
        while (fields >> field) last = field;
        if (!last.empty() && calls.find_first_not_of("0123456789") == std::string::npos)
            counts[last] = std::stol(calls);
    }
    return counts;
}

class ListSystemCalls : public ::testing::Test {
protected:
    // The counts of `velquist list` over an archive of that many empty
    // folders in the inbox; empty when strace cannot trace.
    std::map<std::string, long> ListWithFolders(int folders) {
        const std::string archive = dir.Path() + "/folders-" + std::to_string(folders) + ".olm";
        GenerateArchiveFromDescription(R"({"many_folders": [{"parent": "Local/com.microsoft.__Messages/Inbox",
                                                              "count": )" +
                                           std::to_string(folders) + "}]}",
                                       archive);
        const std::string table = archive + ".strace";
        std::string out;
        const int status = RunCommand("strace -f -c -o " + ShellQuote(table) + " " + ShellQuote(kVelquist) + " list " +
                                          ShellQuote(archive) + " >/dev/null 2>&1",
                                      out);
        if (status != 0) return std::map<std::string, long>();
        return CallCounts(ReadFile(table));
    }
    TempDir dir;
};

TEST_F(ListSystemCalls, AFolderCostsNoSignalHandlerCalls) {
    if (kUnderSanitizers) GTEST_SKIP() << "the sanitizers' runtime makes system calls of its own, counted with ours";
    const int fewer = 10, more = 1010;
    std::map<std::string, long> few = ListWithFolders(fewer);
    std::map<std::string, long> many = ListWithFolders(more);
    if (few.empty() || many.empty()) GTEST_SKIP() << "strace cannot trace here";
    const long folders = more - fewer;
    EXPECT_EQ(few["rt_sigaction"], many["rt_sigaction"]);
    // Reading the larger central directory costs calls too, but well under
    // a few per folder (there were 13 with a handle per folder).
    EXPECT_LT(many["total"] - few["total"], 3 * folders) << many["total"] << " against " << few["total"];
}

// The archive is opened once, by its reader, and read through that one
// descriptor: the ZIP library, which judges its central directory, is given
// the descriptor rather than the name, so nothing put at the path after the
// check is read.
TEST_F(ListSystemCalls, TheArchiveIsOpenedOnce) {
    const std::string archive = dir.Path() + "/once.olm";
    GenerateArchiveFromPreset("sample", archive);
    const std::string trace = archive + ".strace";
    std::string out;
    const int status = RunCommand(kTraceable + "strace -f -e trace=open,openat,openat2,creat -o " + ShellQuote(trace) +
                                      " " + ShellQuote(kVelquist) + " list " + ShellQuote(archive) + " >/dev/null 2>&1",
                                  out);
    if (status != 0) GTEST_SKIP() << "strace cannot trace here";
    std::istringstream calls(ReadFile(trace));
    std::vector<std::string> opens;
    for (std::string line; std::getline(calls, line);)
        if (line.find("\"" + archive + "\"") != std::string::npos) opens.push_back(line);
    ASSERT_EQ(1u, opens.size()) << ReadFile(trace);
    // Without waiting: a named pipe given instead would not hold the open.
    EXPECT_NE(std::string::npos, opens[0].find("O_NONBLOCK")) << opens[0];
}

}  // namespace
