// What the reports of `velquist convert` say, end to end: archive text with
// control characters reaches neither the detailed report nor the terminal
// raw; a run over several archives ends with the whole run's outcome and
// totals; a report the disk cannot take whole fails the run and says why; a
// document that declares more items than it holds is said; every loss said
// is counted.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "output_test_support.h"
#include "support/SpecialFiles.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

const std::string kVelquist = VELQUIST_BINARY_DIR "/velquist";
const std::string kStoreRule = [] {
    std::string rule;
    for (int i = 0; i < 70; ++i) rule += "\xE2\x96\xA0";  // U+25A0
    return rule;
}();

// velquist convert of archives into eml below output; its exit status, with
// its standard output in out and its standard error in errors.
int Convert(const std::vector<std::string>& archives, const std::string& output, std::string& out, std::string& errors,
            const std::string& shellPrefix = std::string(), const std::string& moreArguments = std::string(),
            const std::string& format = "eml") {
    std::string command = ShellQuote(kVelquist) + " convert";
    for (const std::string& archive : archives) command += " " + ShellQuote(archive);
    command += " --format " + format + " --output " + ShellQuote(output) + moreArguments;
    const std::string errorFile = output + "/velquist-stderr.txt";
    const int status =
        RunCommand("bash -c " + ShellQuote(shellPrefix + "exec " + command) + " 2>" + ShellQuote(errorFile), out);
    errors = ReadFile(errorFile);
    return status;
}

// The CR LF text as the terminal shows it.
std::string OnTerminal(const std::string& text) {
    std::string shown;
    for (char c : text)
        if (c != '\r') shown += c;
    return shown;
}

// The brief report velquist prints, without the lines on where things went.
std::string BriefReport(const std::string& out) { return out.substr(0, out.find("Converted Data is saved at")); }

// Everything from the last rule of U+25A0 on: the run's closing lines.
std::string ClosingLines(const std::string& report) {
    const std::size_t rule = report.rfind(kStoreRule);
    return rule == std::string::npos ? std::string() : report.substr(rule);
}

// The report's texts from the archive, with control characters, and how the
// report shows each.
const struct {
    const char* where;
    const char* shown;
} kShownTexts[] = {
    {"subject with a title sequence and BEL", "Subject : Title\\x1B]0;owned\\x07 \\x1B[2J"},
    {"subject with C1 CSI", "Subject : CSI\\u009B31m red"},
    {"subject with low controls and DEL", "Subject : Low\\x01\\x02\\x1F DEL\\x7F"},
    {"subject with a tab and a carriage return", "Subject : Tab\\there\\nCR"},
    {"sender name", "From : Eve\\x1B[5m <eve@example.com>"},
    {"encoded subject of a stored source", "Subject : Encoded\\x1B[31m bell\\x07"},
    {"encoded line break in a subject", "Subject : Hi\\r\\nOperation completed successfully."},
    // The archive reader names a folder with "_" for each C0 control.
    {"folder name", "Begin processing Folder: /On My Computer/Red_[31m\\u009B2J/"},
    {"folder display name", "End processing Folder: Red_[31m\\u009B2J"},
    {"contact name", "Name : Mallory\\x1B[8m"},
    {"event subject", "Subject : Standup\\x07\\x1B[?25l"},
};

// Every byte below 0x20 of text is a CR LF line end (or, with bareLF, an LF
// line end), and no DEL or C1 control is left: a terminal shows it as it is.
void ExpectNoRawControls(const std::string& text, bool bareLF) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r') {
            EXPECT_TRUE(!bareLF && i + 1 < text.size() && text[i + 1] == '\n') << "raw CR at " << i;
        } else if (byte == '\n') {
            EXPECT_TRUE(bareLF || (i > 0 && text[i - 1] == '\r')) << "bare LF at " << i;
        } else {
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "control " << int(byte) << " at " << i;
            if (byte == 0xC2 && i + 1 < text.size()) {
                const unsigned char next = static_cast<unsigned char>(text[i + 1]);
                EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << "C1 control at " << i;
            }
        }
    }
}

// How many lines of a CR LF text are exactly line.
int CountLines(const std::string& text, const std::string& line) {
    int n = 0;
    for (std::size_t at = text.find("\n" + line + "\r\n"); at != std::string::npos;
         at = text.find("\n" + line + "\r\n", at + 1))
        ++n;
    return n;
}

// How many lines of a CR LF text begin with start.
int CountLinesStarting(const std::string& text, const std::string& start) {
    int n = 0;
    for (std::size_t at = text.find("\n" + start); at != std::string::npos; at = text.find("\n" + start, at + 1)) ++n;
    return n;
}

// How often piece occurs in text.
int CountOf(const std::string& text, const std::string& piece) {
    int n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

class EndToEndReport : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(EndToEndReport, ControlCharactersFromTheArchiveAreShownEscaped) {
    const std::string archive = dir.Path() + "/controls.olm";
    GenerateArchiveFromDescription(R"({"messages": [
      {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00000.xml",
       "subject": "Title\u001b]0;owned\u0007 \u001b[2J", "message_id": "a@example.com", "plain": "x"},
      {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00001.xml",
       "subject": "CSI\u009b31m red", "message_id": "b@example.com", "plain": "x"},
      {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00002.xml",
       "subject": "Low\u0001\u0002\u001f DEL\u007f", "message_id": "c@example.com", "plain": "x"},
      {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00003.xml",
       "subject": "Tab\there\rCR", "message_id": "d@example.com", "plain": "x"},
      {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00004.xml",
       "subject": "sender", "message_id": "e@example.com", "plain": "x",
       "from": {"name": "Eve\u001b[5m", "address": "eve@example.com"}},
      {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00005.xml",
       "subject": "record subject", "message_id": "f@example.com", "plain": "x",
       "source": "From: a@example.com\r\nSubject: =?utf-8?q?Encoded=1B=5B31m_bell=07?=\r\nMessage-ID: <f@example.com>\r\n\r\nbody\r\n"},
      {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00006.xml",
       "subject": "record subject", "message_id": "h@example.com", "plain": "x",
       "source": "From: a@example.com\r\nSubject: =?utf-8?q?Hi=0D=0AOperation_completed_successfully=2E?=\r\nMessage-ID: <h@example.com>\r\n\r\nbody\r\n"},
      {"folder": "Local/com.microsoft.__Messages/Red\u001b[31m\u009b2J", "file": "message_00000.xml",
       "subject": "in a hostile folder", "message_id": "g@example.com", "plain": "x"}],
     "contacts": [{"path": "Local/Address Book/Contacts.xml",
                   "items": [{"OPFContactCopyDisplayName": "Mallory\u001b[8m"}]}],
     "calendars": [{"path": "Local/Calendar/Calendar.xml",
                    "items": [{"OPFCalendarEventCopySummary": "Standup\u0007\u001b[?25l",
                               "OPFCalendarEventCopyStartTime": "2021-03-03T16:00:00",
                               "OPFCalendarEventCopyEndTime": "2021-03-03T16:15:00"}]}]})",
                                   archive);
    std::string out, errors;
    EXPECT_EQ(0, Convert({archive}, dir.Path(), out, errors)) << out << errors;
    const std::string report = ReadFile(dir.Path() + "/Converted Data/Detailed Conversion Report.txt");
    for (const auto& text : kShownTexts) {
        SCOPED_TRACE(text.where);
        EXPECT_NE(std::string::npos, report.find(std::string(text.shown) + "\r\n")) << report;
    }
    // No line of the archive's own passes for one of the report's.
    EXPECT_EQ(1, CountLines(report, "Operation completed successfully."));
    // The brief report, printed by velquist, shows the folder lines the same.
    EXPECT_NE(std::string::npos, out.find("Begin processing Folder: /On My Computer/Red_[31m\\u009B2J/\n")) << out;
    ExpectNoRawControls(report, false);
    ExpectNoRawControls(out, true);
    ExpectNoRawControls(errors, true);
    boost::property_tree::ptree store = StoreSummary(CheckConverted(dir.Path() + "/Converted Data"), "controls.olm");
    EXPECT_EQ(8, store.get<int>("messages", -1));
    EXPECT_EQ(1, store.get<int>("contacts", -1));
    EXPECT_EQ(1, store.get<int>("events", -1));
    EXPECT_TRUE(ArrayOf(store, "errors").empty());
}

// The brief report of a run through many folders, more than a megabyte and so
// handed over in many pieces, is printed whole: its lines are the detailed
// report's, in order, none cut or joined where one piece ends, every folder's
// heading and count among them, names of more than one byte a character
// intact, each line ended by the terminal's LF.
TEST_F(EndToEndReport, ALongBriefReportIsPrintedWholeAcrossItsPieces) {
    const int kFolders = 8000;
    const std::string archive = dir.Path() + "/folders.olm";
    GenerateArchiveFromDescription(R"({"many_folders": [{"parent": "Local/com.microsoft.__Messages/\u00C9t\u00E9",
                                     "count": )" +
                                       std::to_string(kFolders) + "}]}",
                                   archive);
    std::string out, errors;
    ASSERT_EQ(0, Convert({archive}, dir.Path(), out, errors)) << errors;
    const std::string brief = BriefReport(out);
    ASSERT_GT(brief.size(), 1u << 20);
    EXPECT_EQ(std::string::npos, brief.find('\r'));
    const std::string report = OnTerminal(ReadFile(dir.Path() + "/Converted Data/Detailed Conversion Report.txt"));
    std::istringstream briefLines(brief), reportLines(report.substr(3));
    const std::string heading = "Begin processing Folder: /On My Computer/\xC3\x89t\xC3\xA9/Folder ";
    std::string line, reportLine;
    int folders = 0;
    while (std::getline(briefLines, line)) {
        bool found = false;
        while (!found && std::getline(reportLines, reportLine)) found = reportLine == line;
        ASSERT_TRUE(found) << "not in the detailed report, or out of its order: " << line;
        if (line.compare(0, heading.size(), heading) == 0) ++folders;
    }
    EXPECT_EQ(kFolders, folders);
    // Every folder's count, and the count of the folder that holds them.
    EXPECT_EQ(kFolders + 1, CountOf(brief, "\nProcessed Item Count: 0\n"));
    EXPECT_EQ(1, CountOf(brief, "\nOperation completed successfully.\n"));
}

// 20 + 1 items in two archives, one of them failing: each archive keeps its
// block with its own closing lines, and the report ends with the whole run's
// outcome and totals, which the exit status agrees with.
TEST_F(EndToEndReport, SeveralArchivesEndWithTheWholeRunsOutcomeAndTotals) {
    const std::string first = dir.Path() + "/first.olm";
    const std::string second = dir.Path() + "/second.olm";
    GenerateArchiveFromDescription(
        R"({"many_messages": [{"folder": "Local/com.microsoft.__Messages/Inbox", "count": 19}],
                     "messages": [{"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_99999.xml",
                                   "subject": "Damaged", "message_id": "d@example.com", "plain": "text",
                                   "attachments": [{"name": "a.txt", "data": "hello world", "bad_crc": true}]}]})",
        first);
    GenerateArchiveFromDescription(
        R"({"messages": [{"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00000.xml",
                                   "subject": "Alone", "message_id": "s@example.com", "plain": "x"}]})",
        second);
    const std::string output = dir.Path() + "/out";
    fs::create_directory(output);
    std::string out, errors;
    EXPECT_EQ(3, Convert({first, second}, output, out, errors)) << out << errors;

    const std::string support = " (Please contact our Support Team for assistance at support@velquist.org)";
    const std::string errorsLine =
        "Operation completed with errors. Please look for ERROR in export log emitted above.";
    const std::string firstEnd = kStoreRule + "\r\n" + errorsLine +
                                 "\r\n\r\nTotal number of items processed:19\r\nTotal number of items failed:1" +
                                 support + "\r\n";
    const std::string secondEnd =
        kStoreRule + "\r\nOperation completed successfully.\r\n\r\nTotal number of items processed:1\r\n";
    const std::string wholeRun = kStoreRule + "\r\nThe whole run, 2 archives:\r\n" + errorsLine +
                                 "\r\n\r\nTotal number of items processed:20\r\nTotal number of items failed:1" +
                                 support + "\r\n";
    const std::string report = ReadFile(output + "/Converted Data/Detailed Conversion Report.txt");
    const std::size_t atFirst = report.find(firstEnd);
    const std::size_t atSecondBlock = report.find("Processing Content From: " + second);
    ASSERT_NE(std::string::npos, atFirst) << report;
    EXPECT_LT(atFirst, atSecondBlock);
    EXPECT_LT(atSecondBlock, report.find(secondEnd));
    EXPECT_EQ(wholeRun, ClosingLines(report));

    // The brief report on the terminal ends the same way.
    std::string wholeRunOnTerminal;
    for (char c : wholeRun)
        if (c != '\r') wholeRunOnTerminal += c;
    EXPECT_NE(std::string::npos, out.find(wholeRunOnTerminal)) << out;
    EXPECT_EQ(wholeRunOnTerminal, ClosingLines(out.substr(0, out.find("Converted Data is saved at"))));

    boost::property_tree::ptree checked = CheckConverted(output + "/Converted Data");
    EXPECT_EQ(20, StoreSummary(checked, "first.olm").get<int>("messages", -1));
    EXPECT_EQ(1, StoreSummary(checked, "second.olm").get<int>("messages", -1));
}

// Archives that cannot be converted beside one that can: each archive given
// has its block in the report, in the order given, an unreadable one with a
// line naming it and why; the whole run's closing lines count every archive
// and say the run had errors, in the report and on the terminal alike, as
// the exit status does.
TEST_F(EndToEndReport, ArchivesThatCannotBeReadHaveTheirPlaceAndFailTheRun) {
    const std::string good = dir.Path() + "/good.olm";
    const std::string notZip = dir.Path() + "/not-a-zip.olm";
    const std::string empty = dir.Path() + "/empty.olm";
    const std::string textFiles = dir.Path() + "/text-files.olm";
    const std::string missing = dir.Path() + "/missing.olm";
    GenerateArchiveFromPreset("sample", good);
    GenerateArchiveFromPreset("not-a-zip", notZip);
    GenerateArchiveFromPreset("empty", empty);
    GenerateArchiveFromPreset("text-files", textFiles);
    auto unreadable = [](const std::string& path, const std::string& why) {
        return "ERROR : The file \"" + path + "\" cannot be read as an archive: " + why + ".";
    };
    auto nothing = [](const std::string& path) {
        return "ERROR : The file \"" + path + "\" holds no Outlook for Mac folders.";
    };
    const std::string notZipLine = unreadable(notZip, "it is not a ZIP archive, or one too damaged to read");
    const std::string missingLine = unreadable(missing, "it does not exist");
    const struct {
        const char* name;
        std::vector<std::string> archives;
        std::string moreArguments;
        std::vector<std::string> errorLines;
        int processed;
    } cases[] = {
        {"not a ZIP archive", {good, notZip}, "", {notZipLine}, 8},
        {"a path that does not exist", {good, missing}, "", {missingLine}, 8},
        {"an empty ZIP archive", {good, empty}, "", {nothing(empty)}, 8},
        {"four archives, the readable one between",
         {notZip, good, missing, textFiles},
         "",
         {notZipLine, missingLine, nothing(textFiles)},
         8},
        {"folders named",
         {good, empty, notZip},
         " --folder " + ShellQuote("/On My Computer/Inbox"),
         {nothing(empty), notZipLine},
         3},
    };
    const std::string errorsLine =
        "Operation completed with errors. Please look for ERROR in export log emitted above.";
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = dir.Path() + "/out" + std::to_string(++run);
        fs::create_directory(output);
        std::string out, errors;
        EXPECT_EQ(2, Convert(c.archives, output, out, errors, std::string(), c.moreArguments)) << out << errors;
        const std::string report = ReadFile(output + "/Converted Data/Detailed Conversion Report.txt");
        std::size_t previous = 0;
        for (const std::string& archive : c.archives) {
            const std::size_t at = report.find("\r\nProcessing Content From: " + archive + "\r\n");
            EXPECT_EQ(1, CountLines(report, "Processing Content From: " + archive)) << archive << "\n" << report;
            EXPECT_LT(previous, at) << archive;
            previous = at;
        }
        for (const std::string& line : c.errorLines) EXPECT_EQ(1, CountLines(report, line)) << line << "\n" << report;
        const std::string wholeRun =
            kStoreRule + "\r\nThe whole run, " + std::to_string(c.archives.size()) + " archives:\r\n" + errorsLine +
            "\r\n\r\nTotal number of items processed:" + std::to_string(c.processed) +
            "\r\nTotal number of archives not converted:" + std::to_string(c.errorLines.size()) + "\r\n";
        EXPECT_EQ(wholeRun, ClosingLines(report));
        // The terminal names the archives that could not be opened too.
        EXPECT_EQ(OnTerminal(wholeRun), ClosingLines(BriefReport(out))) << out;
        for (const std::string& line : {notZipLine, missingLine})
            EXPECT_EQ(CountLines(report, line), CountOf(out, "\n" + line + "\n")) << line;
    }
}

// velquist with arguments, given up after a minute (exit 124): its exit
// status, with its standard output in out and its standard error in errors.
int VelquistWithin(const std::string& arguments, const std::string& scratch, std::string& out, std::string& errors) {
    const std::string errorFile = scratch + "/velquist-stderr.txt";
    const int status =
        RunCommand("timeout -k 5 60 " + ShellQuote(kVelquist) + " " + arguments + " 2>" + ShellQuote(errorFile), out);
    errors = ReadFile(errorFile);
    return status;
}

// A path that is no regular file is refused at once, with exit 2 and one
// line saying what it is, by `list` and `convert` alike, and has its block in
// the report; a named pipe is not waited on for a writer (a command that
// waits is given up after a minute, which fails the test). A link to an
// archive is read as the archive.
TEST_F(EndToEndReport, PathsThatAreNoRegularFileAreRefusedAtOnce) {
    const std::string good = dir.Path() + "/good.olm";
    GenerateArchiveFromPreset("sample", good);
    const std::string pipe = dir.Path() + "/pipe.olm";
    const std::string socket = dir.Path() + "/socket.olm";
    const std::string folder = dir.Path() + "/folder.olm";
    const std::string linkToPipe = dir.Path() + "/link-to-pipe.olm";
    const std::string linkToGood = dir.Path() + "/link-to-good.olm";
    ASSERT_TRUE(MakeNamedPipe(pipe));
    ASSERT_TRUE(MakeSocketFile(socket));
    ASSERT_TRUE(fs::create_directory(folder));
    fs::create_symlink(pipe, linkToPipe);
    fs::create_symlink(good, linkToGood);
    const struct {
        std::string path;
        std::string reason;  // empty: it is read
    } cases[] = {
        {pipe, "it is a named pipe"}, {linkToPipe, "it is a named pipe"},        {socket, "it is a socket"},
        {folder, "it is a folder"},   {"/dev/null", "it is a character device"}, {linkToGood, ""},
    };
    std::string refused;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string out, errors;
        const int status = VelquistWithin("list " + ShellQuote(c.path), dir.Path(), out, errors);
        ASSERT_NE(124, status) << "velquist list waited on the path";
        if (c.reason.empty()) {
            EXPECT_EQ(0, status) << errors;
            EXPECT_NE(std::string::npos, out.find("/On My Computer/Inbox/\tmail\t")) << out;
            continue;
        }
        EXPECT_EQ(2, status) << out << errors;
        EXPECT_EQ("", out);
        const std::string line = "velquist: cannot read " + c.path + " as an Outlook for Mac archive: " + c.reason;
        EXPECT_EQ(1, CountOf(errors, "\n" + line + "\n")) << errors;
        EXPECT_EQ(1, CountOf(errors, "velquist: ")) << errors;
        EXPECT_EQ(0, CountOf(errors, "ERROR")) << errors;
        refused += " " + ShellQuote(c.path);
    }

    // Converted together with an archive: each has its block and line.
    const std::string output = dir.Path() + "/out";
    fs::create_directory(output);
    std::string out, errors;
    const int status =
        VelquistWithin("convert" + refused + " " + ShellQuote(good) + " --format eml --output " + ShellQuote(output),
                       dir.Path(), out, errors);
    ASSERT_NE(124, status) << "velquist convert waited on a path";
    EXPECT_EQ(2, status) << out << errors;
    const std::string report = ReadFile(output + "/Converted Data/Detailed Conversion Report.txt");
    for (const auto& c : cases) {
        if (c.reason.empty()) continue;
        EXPECT_EQ(1, CountLines(report,
                                "ERROR : The file \"" + c.path + "\" cannot be read as an archive: " + c.reason + "."))
            << c.path << "\n"
            << report;
    }
    EXPECT_EQ(4, StoreSummary(CheckConverted(output + "/Converted Data"), "good.olm").get<int>("messages", -1));
}

// Every loss has one ERROR line with its real cause, and is counted in the
// closing lines, so the brief report never reads as if nothing was lost.
// Items refused by one of our own limits say which limit and the size (a
// message's document, a calendar document, which keeps its folder and fails
// as one item since its count cannot be read, an attachment that would make
// the message too large, documents whose elements would take more memory
// than their size allows; each fixture is a few kilobytes claiming a
// gigabyte, or deflated from megabytes); an item that cannot be read for
// damage says the damage the reader found. What the archive's reading finds
// not converted counts as the items it names, or as one where how many
// cannot be told: a second archive zipped beside the one read, an entry of
// no usable name or lying too deep, message documents no mail folder reads,
// a tasks document that cannot be read, a document whose kind cannot be
// told, the archive cut short.
TEST_F(EndToEndReport, EveryLossSaysItsCauseAndIsCounted) {
    const std::string fine = R"({"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00000.xml",
                                 "subject": "fine", "message_id": "a@example.com", "plain": "x"})";
    auto message = [](const std::string& folder, const std::string& file) {
        return R"({"folder": ")" + folder + R"(", "file": ")" + file + R"(", "subject": "lost", "plain": "y"})";
    };
    std::string deep = "Local/com.microsoft.__Messages/Inbox";
    for (int i = 0; i < 300; ++i) deep += "/d";
    const std::string projects = "Local/Projects/com.microsoft.__Messages/Inbox";
    const std::string entryOf = "ERROR : The archive entry \"";
    const std::string second = R"({"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00001.xml",
                                   "subject": "refused", "message_id": "b@example.com", "plain": "x", )";
    const std::string entry = "Local/com.microsoft.__Messages/Inbox/message_00001.xml";
    const std::string tooLarge = "is too large (1074514230 bytes; the limit is 536870912 bytes)";
    // 8 MB of empty elements, which would take 17 times that parsed: the
    // parse of a document of that size may take 32 MiB.
    const std::string tinyBefore = "<emails><email><OPFMessageCopySubject>tiny</OPFMessageCopySubject>";
    const std::string tinyAfter = "</email></emails>";
    const std::size_t tinyBytes = tinyBefore.size() + 4 * 2000000 + tinyAfter.size();
    const std::size_t tinyCalendarBytes =
        std::string("<appointments elementCount=\"1\"><appointment/></appointments>").size() + 4 * 2000000;
    const auto TooManyElements = [](std::size_t bytes) {
        return "holds too many elements to be read (they would take more than 33554432 bytes of memory, the limit "
               "for a document of " +
               std::to_string(bytes) + " bytes)";
    };
    const std::string support = " (Please contact our Support Team for assistance at support@velquist.org)";
    const struct {
        const char* name;
        std::string description;
        std::string line;  // ARCHIVE stands for the archive's path; one ending "..." is a line's start
        int failed;        // in the closing lines
        int written = 1;
    } cases[] = {
        {"message document larger than a document may be",
         R"({"messages": [)" + fine + "," + second + R"("declared_size": 1074514230}]})",
         "ERROR : The item's document \"" + entry + "\" " + tooLarge + ".", 1},
        {"calendar document larger than a document may be",
         R"({"messages": [)" + fine + R"(], "entries": [{"name": "Local/Calendar/Calendar.xml",
            "data": "<appointments elementCount=\"1\"><appointment/></appointments>", "declared_size": 1074514230}]})",
         "ERROR : The item's document \"Local/Calendar/Calendar.xml\" " + tooLarge + ": its items were not converted.",
         1},
        {"attachment larger than a written message may be",
         R"({"messages": [)" + fine + "," + second +
             R"("attachments": [{"name": "big.bin", "data": "x", "method": "deflated", "declared_size": 3221225472}]}]})",
         "ERROR : Attachment \"big.bin\" was left out: it is 3221225472 bytes, and with it the message would be "
         "larger than a message may be (the limit is 2147483648 bytes). The rest of the item was written: From :  | "
         "Date :  | "
         "Subject : refused",
         1, 2},
        {"damaged message document", R"({"messages": [)" + fine + "," + second + R"("bad_crc": true}]})",
         "ERROR : The item's document \"" + entry + "\" has a CRC mismatch.", 1},
        {"message document of more elements than its size allows",
         R"({"messages": [)" + fine + R"(], "entries": [{"name": ")" + entry + R"(", "data": "<x/>",
            "repeat": 2000000, "method": "deflated", "around": [")" +
             tinyBefore + R"(", ")" + tinyAfter + R"("]}]})",
         "ERROR : The item's document \"" + entry + "\" " + TooManyElements(tinyBytes) + ".", 1},
        {"calendar document of more elements than its size allows",
         R"({"messages": [)" + fine + R"(], "entries": [{"name": "Local/Calendar/Calendar.xml", "data": "<x/>",
            "repeat": 2000000, "method": "deflated",
            "around": ["<appointments elementCount=\"1\"><appointment/>", "</appointments>"]}]})",
         "ERROR : The item's document \"Local/Calendar/Calendar.xml\" " + TooManyElements(tinyCalendarBytes) +
             ": its items were not converted.",
         1},
        {"a second archive zipped beside",
         R"({"messages": [)" + fine + R"(], "beside_archives": [{"folder": "second", "messages": [
            {"folder": "Local/com.microsoft.__Messages/Inbox", "subject": "other"}]}]})",
         "ERROR : The archive \"ARCHIVE\" holds the Outlook for Mac folders of another archive in its folder "
         "\"second\": they were not converted.",
         1},
        {"an entry of no usable name",
         R"({"messages": [)" + fine + R"(], "entries": [{"name": "/", "data": "lost bytes"}]})",
         entryOf + "/\" of \"ARCHIVE\" has no usable name: it was not converted.", 1},
        {"an entry lying too deep", R"({"messages": [)" + fine + "," + message(deep, "message_00001.xml") + "]}",
         entryOf + "Local/com.microsoft.__Messages/Inbox/d/d/...", 1},
        {"message documents no mail folder reads",
         R"({"messages": [)" + fine + "," + message(projects, "message_00000.xml") + "," +
             message(projects, "message_00001.xml") + "]}",
         "ERROR : The archive \"ARCHIVE\" holds 2 message documents in its folder \"" + projects +
             "\" that were not read, as no mail folder reads the folder they lie in: \"message_00000.xml\", "
             "\"message_00001.xml\".",
         2},
        {"a tasks document that cannot be read",
         R"({"messages": [)" + fine + R"(], "tasks": [{"path": "Local/Tasks/Tasks.xml", "bad_crc": true,
            "items": [{"OPFTaskCopyName": "a"}, {"OPFTaskCopyName": "b"}]}]})",
         entryOf + "Local/Tasks/Tasks.xml\" of \"ARCHIVE\" has a CRC mismatch: its items were not converted.", 1},
        {"a document whose kind cannot be told",
         R"({"messages": [)" + fine + R"(], "entries": [{"name": "Local/Projects/Plan.xml", "data": ""}]})",
         entryOf + "Local/Projects/Plan.xml\" of \"ARCHIVE\" is empty: what kind of document it is cannot be "
                   "told, and its items were not converted.",
         1},
        {"the archive cut short",
         R"({"messages": [)" + fine + "," + message("Local/com.microsoft.__Messages/Inbox", "message_00001.xml") +
             R"(], "truncate_at_entry": {"entry": "Local/com.microsoft.__Messages/Inbox/message_00001.xml",
            "at": "start"}})",
         "ERROR : The archive \"ARCHIVE\" is cut short: it ends at byte ...", 1},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = dir.Path() + "/items" + std::to_string(++run) + ".olm";
        GenerateArchiveFromDescription(c.description, archive);
        const std::string output = dir.Path() + "/items-out" + std::to_string(run);
        fs::create_directory(output);
        std::string out, errors;
        EXPECT_EQ(3, Convert({archive}, output, out, errors)) << out << errors;
        std::string line = c.line;
        const std::size_t placeholder = line.find("ARCHIVE");
        if (placeholder != std::string::npos) line.replace(placeholder, 7, archive);
        const std::string report = ReadFile(output + "/Converted Data/Detailed Conversion Report.txt");
        const bool start = line.compare(line.size() - 3, 3, "...") == 0;
        EXPECT_EQ(1, start ? CountLinesStarting(report, line.substr(0, line.size() - 3)) : CountLines(report, line))
            << line << "\n"
            << report;
        EXPECT_EQ(1, CountOf(report, "\nERROR : ")) << report;
        EXPECT_EQ(kStoreRule +
                      "\nOperation completed with errors. Please look for ERROR in export log emitted above.\n\n"
                      "Total number of items processed:1\n" +
                      (c.failed ? "Total number of items failed:" + std::to_string(c.failed) + support + "\n"
                                : std::string()),
                  ClosingLines(BriefReport(out)))
            << out;
        EXPECT_EQ(c.written,
                  StoreSummary(CheckConverted(output + "/Converted Data"), fs::path(archive).filename().string())
                      .get<int>("messages", -1));
    }
}

// A contacts document that declares five items and holds three gives the
// three, and the run succeeds: `list` shows the five it declares and says
// the difference on standard error, and the report says it in a WARNING line
// naming the document and both counts, so that a user who counts finds it
// explained.
TEST_F(EndToEndReport, ADocumentDeclaringMoreItemsThanItHoldsIsSaid) {
    const std::string archive = dir.Path() + "/declared.olm";
    GenerateArchiveFromDescription(R"({"contacts": [{"path": "Local/Address Book/Contacts.xml", "element_count": 5,
        "items": [{"OPFContactCopyDisplayName": "Ann"}, {"OPFContactCopyDisplayName": "Bob"},
                  {"OPFContactCopyDisplayName": "Cy"}]}]})",
                                   archive);
    const std::string warning = "The archive entry \"Local/Address Book/Contacts.xml\" of \"" + archive +
                                "\" declares 5 items but holds only 3.";
    std::string listing;
    const std::string listErrors = dir.Path() + "/list-stderr.txt";
    EXPECT_EQ(0, RunCommand(ShellQuote(kVelquist) + " list " + ShellQuote(archive) + " 2>" + ShellQuote(listErrors),
                            listing));
    EXPECT_NE(std::string::npos, listing.find("  /On My Computer/Address Book/Contacts/\tcontacts\t5\n")) << listing;
    EXPECT_EQ(1, CountOf(ReadFile(listErrors), "velquist: warning: " + warning + "\n")) << ReadFile(listErrors);

    const std::string output = dir.Path() + "/out";
    fs::create_directory(output);
    std::string out, errors;
    EXPECT_EQ(0, Convert({archive}, output, out, errors)) << out << errors;
    const std::string report = ReadFile(output + "/Converted Data/Detailed Conversion Report.txt");
    EXPECT_EQ(1, CountLines(report, "WARNING : " + warning)) << report;
    EXPECT_EQ(0, CountOf(report, "ERROR")) << report;
    EXPECT_EQ(1, CountOf(report, "Total number of items processed:3\r\n")) << report;
    EXPECT_EQ(3, StoreSummary(CheckConverted(output + "/Converted Data"), "declared.olm").get<int>("contacts", -1));
}

// Documents that cannot be read, or only part-way, and entry names holding
// a NUL byte: each loss has its ERROR line naming the document and what was
// not converted, the run ends with failed items and its closing counts agree
// with what was written (read back by Python's email, vobject and
// icalendar): the items a document holds are written or failed, never
// both, never neither. An item cut short by the damage is written as far
// as it was read and named incomplete; damage that took no item is a
// WARNING; a document whose root is misspelt around whole items gives them.
// `list` still shows every folder. A name's NUL byte is cleaned from its
// folder. The general formats and the Entourage package count alike.
TEST_F(EndToEndReport, DamagedDocumentsFailTheItemsTheyLose) {
    const std::string fine = R"({"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00000.xml",
                                 "subject": "fine", "message_id": "a@example.com", "plain": "x"})";
    const std::string inbox = "Local/com.microsoft.__Messages/Inbox/";
    const std::string twoContacts =
        R"("items": [{"OPFContactCopyDisplayName": "Ann One"}, {"OPFContactCopyDisplayName": "Bob Two"}])";
    const std::string twoEvents = R"("items": [
        {"OPFCalendarEventCopySummary": "Meet", "OPFCalendarEventCopyStartTime": "2021-07-05T09:00:00",
         "OPFCalendarEventCopyEndTime": "2021-07-05T10:00:00"},
        {"OPFCalendarEventCopySummary": "Lunch", "OPFCalendarEventCopyStartTime": "2021-07-06T12:00:00",
         "OPFCalendarEventCopyEndTime": "2021-07-06T13:00:00"}])";
    auto message = [](const std::string& file, const std::string& xml) {
        return R"({"folder": "Local/com.microsoft.__Messages/Inbox", "file": ")" + file + R"(", "raw_xml": ")" + xml +
               "\"}";
    };
    // Raw documents: single quotes in their XML keep the JSON plain.
    auto entry = [](const std::string& name, const std::string& data) {
        return R"({"name": ")" + name + R"(", "data": ")" + data + "\"}";
    };
    auto contact = [](const std::string& name) {
        return "<contact><OPFContactCopyDisplayName>" + name + "</OPFContactCopyDisplayName></contact>";
    };
    auto event = [](const std::string& summary, const std::string& day) {
        return "<appointment><OPFCalendarEventCopySummary>" + summary +
               "</OPFCalendarEventCopySummary><OPFCalendarEventCopyStartTime>2021-07-" + day +
               "T09:00:00</OPFCalendarEventCopyStartTime><OPFCalendarEventCopyEndTime>2021-07-" + day +
               "T10:00:00</OPFCalendarEventCopyEndTime>";
    };
    const std::string contactsXML = "Local/Address Book/Contacts.xml";
    const std::string calendarXML = "Local/Calendar/Calendar.xml";
    const std::string contactsDocument = "The item's document \"" + contactsXML + "\" ";
    const std::string calendarDocument = "The item's document \"" + calendarXML + "\" ";
    const std::string contactsListed = "/On My Computer/Address Book/Contacts/\tcontacts\t";
    const std::string calendarListed = "/On My Computer/Calendar/Calendar/\tcalendar\t";
    const std::string entryOf = "The archive entry \"";
    const std::string ofArchive = "\" of \"ARCHIVE\" ";
    const std::string support = " (Please contact our Support Team for assistance at support@velquist.org)";
    const struct {
        const char* name;
        std::string description;
        std::vector<std::string> lines;     // ERROR lines, without "ERROR : "; one ending "..." is a line's start
        std::vector<std::string> warnings;  // WARNING lines, without "WARNING : "
        std::vector<std::string> said;      // lines of the report that are neither
        std::vector<std::string> listed;
        int processed, failed, messages, contacts, events;
        std::vector<std::string> names;  // of the contacts and events written, when they matter
        std::string notConverted;        // the "Not converted: " line; empty: none
    } cases[] = {
        {"contacts and calendar documents failing their CRC, one declaring more contacts than it can hold",
         R"({"messages": [)" + fine + R"(], "contacts": [{"path": "Local/Address Book/Contacts.xml", "bad_crc": true,
            "element_count": "9223372036854775807", )" +
             twoContacts + R"(}], "calendars": [{"path": "Local/Calendar/Calendar.xml", "bad_crc": true, )" +
             twoEvents + "}]}",
         {contactsDocument + "has a CRC mismatch: its 2 items were not converted.",
          calendarDocument + "has a CRC mismatch: its 2 items were not converted."},
         {},
         {},
         {contactsListed + "0", calendarListed + "2"},
         1,
         4,
         1,
         0,
         0,
         {},
         ""},
        // The entries the damaged directory no longer describes are read
        // from their local headers: nothing is lost.
        {"an end record declaring 2^63 + 5 entries, its directory damaged after the first",
         R"({"entry_count": 9223372036854775813, "damage_central_record": 1, "messages": [)" + fine +
             R"(, {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00001.xml", "plain": "y"}]})",
         {},
         {},
         {"The central directory of the archive \"ARCHIVE\" is damaged at byte 999, after 1 record: the 3 entries it "
          "does not describe were read from their local headers."},
         {"/On My Computer/Inbox/\tmail\t2"},
         2,
         0,
         2,
         0,
         0,
         {},
         ""},
        {"contacts and calendar documents of no byte, and of plain text",
         R"({"messages": [)" + fine + "], \"entries\": [" + entry(contactsXML, "") + "," +
             entry(calendarXML, "Meet at nine, lunch at noon") + "]}",
         {contactsDocument + "is empty: its items were not converted.",
          calendarDocument +
              "could not be parsed as XML (No document element found at byte 27): its items were not converted."},
         {},
         {},
         {contactsListed + "0", calendarListed + "0"},
         1,
         2,
         1,
         0,
         0,
         {},
         ""},
        {"contacts and calendar documents cut inside their XML declaration, or with a NUL in it",
         R"({"messages": [)" + fine + "], \"entries\": [" + entry(contactsXML, "<?xml version='1.") + "," +
             entry(calendarXML, "<?xml ver\\u0000sion='1.0'?><appointments elementCount='2'>" + event("Meet", "05") +
                                    "</appointment>" + event("Lunch", "06") + "</appointment></appointments>") +
             "]}",
         {contactsDocument +
              "could not be parsed as XML (Error parsing document declaration/processing instruction at byte 16): "
              "its items were not converted.",
          calendarDocument +
              "could not be parsed as XML (Error parsing document declaration/processing instruction at byte 9): its "
              "items were not converted."},
         {},
         {},
         {contactsListed + "0", calendarListed + "0"},
         1,
         2,
         1,
         0,
         0,
         {},
         ""},
        {"a misspelt root around whole contacts, and one around items of no known name in the calendar's place",
         R"({"messages": [)" + fine + "], \"entries\": [" +
             entry(contactsXML,
                   "<contactz elementCount='2'>" + contact("Ann One") + contact("Bob Two") + "</contactz>") +
             "," + entry(calendarXML, "<appointmentz elementCount='2'><event/><event/></appointmentz>") + "]}",
         {calendarDocument + "has the root element \"appointmentz\" where \"appointments\" belongs, and no item in "
                             "it: its 2 items were not converted."},
         {},
         {entryOf + contactsXML + ofArchive +
          "has the root element \"contactz\" where \"contacts\" belongs: the 2 \"contact\" elements in it were "
          "taken as its items."},
         {contactsListed + "2", calendarListed + "2"},
         3,
         2,
         1,
         2,
         0,
         {"Ann One", "Bob Two"},
         ""},
        {"tasks, notes and groups documents that cannot be read, and a broken document of no kind",
         R"({"messages": [)" + fine + R"(], "tasks": [{"path": "Local/Tasks/Tasks.xml", "items": [
            {"OPFTaskCopyName": "a"}, {"OPFTaskCopyName": "b"}]}],
            "groups": [{"path": "Local/Address Book/Groups.xml", "bad_crc": true, "items": [
            {"OPFGroupCopyDisplayName": "g"}]}], "entries": [)" +
             entry("Local/Notes/Notes.xml", "a note, not XML") + "," + entry("Local/Projects/Plan.xml", "") + "]}",
         {entryOf + "Local/Address Book/Groups.xml" + ofArchive + "has a CRC mismatch: its items were not converted.",
          entryOf + "Local/Notes/Notes.xml" + ofArchive +
              "could not be parsed as XML (No document element found at byte 15): its items were not converted.",
          entryOf + "Local/Projects/Plan.xml" + ofArchive +
              "is empty: what kind of document it is cannot be told, and its items were not converted."},
         {},
         {},
         {"/On My Computer/Tasks/Tasks.xml\ttasks\t2\tnot converted"},
         1,
         3,
         1,
         0,
         0,
         {},
         "Not converted: 2 tasks"},
        {"contacts document damaged in its 4th of 5 contacts",
         R"({"messages": [)" + fine + R"(], "contacts": [{"path": "Local/Address Book/Contacts.xml",
            "element_count": 5, "items": [{"OPFContactCopyDisplayName": "C1"}, {"OPFContactCopyDisplayName": "C2"},
            {"OPFContactCopyDisplayName": "C3"}, {"raw_xml": "<contact><OPFContactCopyDisplayName>C4</OPFContactCopyDisplayName><OPFContactCopyFirstName>Four</Wrong></contact>"},
            {"OPFContactCopyDisplayName": "C5"}]}]})",
         {contactsDocument + "is damaged (Start-end tags mismatch at byte 499) in this item: what follows the damage "
                             "was not read. The rest of the item was written: Contact | Name : C4",
          contactsDocument + "is damaged (Start-end tags mismatch at byte 499): it was read as far as item 4, which "
                             "is incomplete; 1 of its 5 items was not converted."},
         {},
         {},
         {contactsListed + "5"},
         4,
         2,
         1,
         4,
         0,
         {"C1", "C2", "C3", "C4"},
         ""},
        {"contacts document cut inside its 3rd of 5 contacts, calendar document inside its 2nd of 2 events",
         R"({"messages": [)" + fine + "], \"entries\": [" +
             entry(contactsXML, "<contacts elementCount='5'>" + contact("Ann") + contact("Bob") +
                                    "<contact><OPFContactCopyDisplayName>Car") +
             "," +
             entry(calendarXML, "<appointments elementCount='2'>" + event("Meet", "05") + "</appointment>" +
                                    event("Lunch", "06") + "<OPFCalendarEventGetIsPrivate>1</OPFCalendarEventGetIsPr") +
             "]}",
         {contactsDocument + "is damaged (Start-end tags mismatch at byte 219) in this item: what follows the damage "
                             "was not read. The rest of the item was written: Contact | Name : Car",
          contactsDocument + "is damaged (Start-end tags mismatch at byte 219): it was read as far as item 3, which "
                             "is incomplete; 2 of its 5 items were not converted.",
          calendarDocument + "is damaged (Start-end tags mismatch at byte 551) in this item: what follows the damage "
                             "was not read. The rest of the item was written: Calendar Event | Subject : Lunch | "
                             "Start Date : ..."},
         {},
         {},
         {contactsListed + "5", calendarListed + "2"},
         4,
         4,
         1,
         3,
         2,
         {"Ann", "Bob", "Car", "Meet", "Lunch"},
         ""},
        {"damage after the last whole item: the root's end tag missing, bytes after it, a count above the items",
         R"({"messages": [)" + fine + "], \"entries\": [" +
             entry(contactsXML, "<contacts elementCount='2'>" + contact("Ann") + contact("Bob")) + "," +
             entry(calendarXML, "<appointments elementCount='3'>" + event("Meet", "05") + "</appointment>" +
                                    event("Lunch", "06") + "</appointment></appointments><") +
             "]}",
         {calendarDocument + "is damaged (Could not determine tag type at byte 547): its items were read whole as "
                             "far as item 2; 1 of its 3 items was not converted."},
         {contactsDocument + "is damaged (Start-end tags mismatch at byte 180) after this item, its last, which was "
                             "read whole. Item: Contact | Name : Bob"},
         {},
         {contactsListed + "2", calendarListed + "3"},
         5,
         1,
         1,
         2,
         2,
         {"Ann", "Bob", "Meet", "Lunch"},
         ""},
        {"whole messages followed by trailing bytes, or without the root's end tag",
         R"({"messages": [)" + fine + "," +
             message("message_00001.xml",
                     "<emails><email><OPFMessageCopySubject>Tail</OPFMessageCopySubject><OPFMessageCopyBody>b"
                     "</OPFMessageCopyBody></email></emails><") +
             "," +
             message("message_00002.xml",
                     "<emails><email><OPFMessageCopySubject>Open</OPFMessageCopySubject></email>") +
             "]}",
         {},
         {"The item's document \"" + inbox +
              "message_00001.xml\" is damaged (Could not determine tag type at byte 125) after its message, which "
              "was read whole. Item: From :  | Date :  | Subject : Tail",
          "The item's document \"" + inbox +
              "message_00002.xml\" is damaged (Start-end tags mismatch at byte 73) after its message, which was "
              "read whole. Item: From :  | Date :  | Subject : Open"},
         {},
         {"/On My Computer/Inbox/\tmail\t3"},
         3,
         0,
         3,
         0,
         0,
         {},
         ""},
        {"message documents damaged after their body, with and without headers read",
         R"({"messages": [)" + fine + "," +
             message("message_00001.xml",
                     "<emails><email><OPFMessageCopyBody>Body</OPFMessageCopyBody><OPFMessageCopySubject>Kept"
                     "</OPFMessageCopySubject><OPFMessageCopyFromAddresses><emailAddress "
                     "OPFContactEmailAddressAddress=\\\"ann@example.com\\\" OPFContactEmailAddressName=\\\"Ann\\\"/>"
                     "</OPFMessageCopyFromAddresses></Broken></email></emails>") +
             "," +
             message("message_00002.xml",
                     "<emails><email><OPFMessageCopyBody>Body</Broken><OPFMessageCopySubject>Lost"
                     "</OPFMessageCopySubject></email></emails>") +
             "]}",
         {"The item's document \"" + inbox +
              "message_00001.xml\" is damaged (Start-end tags mismatch at byte 268): what follows the damage was not "
              "read. The rest of the item was written: From : Ann <ann@example.com> | Date :  | Subject : Kept",
          "The item's document \"" + inbox +
              "message_00002.xml\" is damaged (Start-end tags mismatch at byte 41) before any header of its message "
              "was read."},
         {},
         {},
         {"/On My Computer/Inbox/\tmail\t3"},
         1,
         2,
         2,
         0,
         0,
         {},
         ""},
        {"message documents that are no XML or hold no message",
         R"({"messages": [)" + fine + "," + message("message_00001.xml", "This is plain text, not XML at all.") + "," +
             message("message_00002.xml", "<settings><view>hi</view></settings>") + "]}",
         {"The item's document \"" + inbox +
              "message_00001.xml\" could not be parsed as XML (No document element found at byte 35).",
          "The item's document \"" + inbox + "message_00002.xml\" holds no message."},
         {},
         {},
         {"/On My Computer/Inbox/\tmail\t3"},
         1,
         2,
         1,
         0,
         0,
         {},
         ""},
        {"a file of a mail folder with the messages' root, claiming two messages and holding none",
         R"({"messages": [)" + fine + "], \"entries\": [" +
             entry(inbox + "settings.xml", "<emails elementCount='2'><view/></emails>") + "]}",
         {"The item's document \"" + inbox + "settings.xml\" holds no message."},
         {},
         {},
         {"/On My Computer/Inbox/\tmail\t2"},
         1,
         1,
         1,
         0,
         0,
         {},
         ""},
        {"a folder name holding a NUL byte",
         R"({"messages": [{"folder": "Local/com.microsoft.__Messages/Fol\u0000der", "subject": "in Fol_der",
            "plain": "x"}]})",
         {},
         {},
         {},
         {"/On My Computer/Fol_der/\tmail\t1"},
         1,
         0,
         1,
         0,
         0,
         {},
         ""},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = dir.Path() + "/damaged" + std::to_string(++run) + ".olm";
        GenerateArchiveFromDescription(c.description, archive);
        std::string listing;
        RunCommand(ShellQuote(kVelquist) + " list " + ShellQuote(archive) + " 2>/dev/null", listing);
        for (const std::string& line : c.listed) EXPECT_EQ(1, CountOf(listing, "  " + line + "\n")) << listing;
        const bool errors = !c.lines.empty();
        for (const char* format : {"eml", "entourage"}) {
            SCOPED_TRACE(format);
            const std::string output = dir.Path() + "/damaged-out" + std::to_string(run) + format;
            fs::create_directory(output);
            std::string out, stderrText;
            EXPECT_EQ(errors ? 3 : 0, Convert({archive}, output, out, stderrText, std::string(), std::string(), format))
                << out << stderrText;
            const std::string report = ReadFile(output + "/Converted Data/Detailed Conversion Report.txt");
            auto placed = [&archive](std::string line) {
                const std::size_t at = line.find("ARCHIVE");
                if (at != std::string::npos) line.replace(at, 7, archive);
                return line;
            };
            for (std::string line : c.lines) {
                line = placed(line);
                const bool start = line.size() > 3 && line.compare(line.size() - 3, 3, "...") == 0;
                EXPECT_EQ(1, start ? CountLinesStarting(report, "ERROR : " + line.substr(0, line.size() - 3))
                                   : CountLines(report, "ERROR : " + line))
                    << line << "\n"
                    << report;
            }
            for (const std::string& line : c.warnings) EXPECT_EQ(1, CountLines(report, "WARNING : " + line)) << report;
            for (const std::string& line : c.said) EXPECT_EQ(1, CountLines(report, placed(line))) << report;
            EXPECT_EQ(static_cast<int>(c.lines.size()), CountOf(report, "\nERROR : ")) << report;
            EXPECT_EQ(static_cast<int>(c.warnings.size()), CountOf(report, "\nWARNING : ")) << report;
            const std::string brief = BriefReport(out);
            EXPECT_EQ(c.notConverted.empty() ? 0 : 1, CountOf(brief, "Not converted: ")) << brief;
            if (!c.notConverted.empty()) {
                EXPECT_EQ(1, CountOf(brief, c.notConverted + "\n")) << brief;
            }
            EXPECT_EQ(kStoreRule +
                          (errors ? "\nOperation completed with errors. Please look for ERROR in export log emitted "
                                    "above.\n\n"
                                  : "\nOperation completed successfully.\n\n") +
                          "Total number of items processed:" + std::to_string(c.processed) + "\n" +
                          (c.failed ? "Total number of items failed:" + std::to_string(c.failed) + support + "\n"
                                    : std::string()),
                      ClosingLines(brief))
                << out;
            // The package keeps contacts and events in its own files; the
            // readers look at its mail.
            const auto converted =
                StoreSummary(CheckConverted(output + "/Converted Data"), fs::path(archive).filename().string());
            EXPECT_EQ(c.messages, converted.get<int>("messages", -1));
            EXPECT_TRUE(ArrayOf(converted, "errors").empty());
            if (std::string(format) == "entourage") continue;
            EXPECT_EQ(c.contacts, converted.get<int>("contacts", -1));
            EXPECT_EQ(c.events, converted.get<int>("events", -1));
            if (c.names.empty()) continue;
            std::vector<std::string> names = ArrayOf(converted, "contact_names");
            const std::vector<std::string> events = ArrayOf(converted, "event_summaries");
            names.insert(names.end(), events.begin(), events.end());
            std::vector<std::string> expected = c.names;
            std::sort(names.begin(), names.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(expected, names);
        }
    }
}

// A disk that fills while the report is written (a file-size limit stands in
// for it: each message file stays under it, the report grows past it): the
// mail is all there, but the run fails, and the brief report on the terminal
// ends saying so and why, as the exit status and the line on standard error do.
TEST_F(EndToEndReport, ReportCutShortSaysWhyTheRunFailed) {
    std::string messages;
    for (int i = 0; i < 150; ++i) {
        if (i) messages += ",";
        messages += R"({"folder":"Local/com.microsoft.__Messages/Inbox","file":"message_)" + std::to_string(10000 + i) +
                    R"(.xml","subject":"Message )" + std::to_string(i) + R"(","plain":"short"})";
    }
    const std::string archive = dir.Path() + "/many.olm";
    GenerateArchiveFromDescription(R"({"messages":[)" + messages + "]}", archive);
    const std::string output = dir.Path() + "/out";
    fs::create_directory(output);
    std::string out, errors;
    EXPECT_EQ(2, Convert({archive}, output, out, errors, "trap '' XFSZ; ulimit -f 4; ")) << out << errors;
    const std::string reportPath = output + "/Converted Data/Detailed Conversion Report.txt";
    EXPECT_NE(std::string::npos,
              errors.find("velquist: the detailed report could not be written whole (is the disk full?); what is at\n" +
                          reportPath + "\nis not the complete report of this run\n"))
        << errors;
    EXPECT_EQ(std::string::npos, out.find("A detailed Log Report is saved")) << out;
    EXPECT_EQ(kStoreRule +
                  "\nThe whole run, 1 archive:\nOperation failed: the detailed report could not be written whole (is "
                  "the disk full?).\n\n"
                  "Total number of items processed:150\n",
              ClosingLines(out.substr(0, out.find("Converted Data is saved at"))))
        << out;

    const std::string report = ReadFile(reportPath);
    EXPECT_LE(report.size(), 4u * 1024);
    EXPECT_EQ("\r\n", report.substr(report.size() - 2));
    std::size_t messageFiles = 0;
    for (const std::string& file : ListFiles(output + "/Converted Data"))
        messageFiles += fs::path(file).extension() == ".eml";
    EXPECT_EQ(150u, messageFiles);
}

}  // namespace
