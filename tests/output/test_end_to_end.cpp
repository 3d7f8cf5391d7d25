// The command-line converter end to end: the sample archive and the
// generator's archives into every general format, read back by Python's
// email/mailbox, vobject and icalendar; damaged archives, hostile names,
// folder selection, arguments and Ctrl-C.
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "output_test_support.h"
#include "support/SampleArchive.h"
#include "support/Sanitizers.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

// The built converter, under the build directory fixed at compile time. EndToEnd::SetUp asserts
// that it exists before every test.
const std::string kVelquist = VELQUIST_BINARY_DIR "/velquist";
// The general formats most tests loop over. The text-part test adds "entourage" on its own.
const char* const kFormats[] = {"eml", "mbox", "apple-mail"};

// Runs the converter through the shell; the tests compare the result with exit statuses. Standard
// error is merged into out only when withStderr is set, and discarded otherwise, so report parsing
// normally sees standard output alone. args is pasted in as it is, so callers quote paths with
// ShellQuote.
int Velquist(const std::string& args, std::string& out, bool withStderr = false) {
    return RunCommand(ShellQuote(kVelquist) + " " + args + (withStderr ? " 2>&1" : " 2>/dev/null"), out);
}

// What `velquist list` says an archive holds.
struct ArchiveContents {
    // Only folders with a count above 0 are entered. ConvertAndCheck drops the zero entries from
    // the checker's map to match.
    std::map<std::string, int> mailFolders;  // path without the outer slashes -> count, non-empty ones
    int messages = 0, contacts = 0, events = 0;
};

// Reads rows shaped "  /<path>/\t<kind>\t<count>", and regex_match must cover the whole line. For
// example, "  /On My Computer/Inbox/\tmail\t3" adds 3 messages and sets mailFolders["On My
// Computer/Inbox"] to 3. Rows for unconverted documents name a file with no trailing slash and
// carry a fourth field, so they never match. Kinds other than mail, contacts and calendar are
// ignored.
ArchiveContents ListArchive(const std::string& archive) {
    ArchiveContents contents;
    std::string out;
    // gtest's ASSERT cannot be used in a function that returns a value, so a failed listing is
    // only recorded and whatever output came back is still parsed.
    EXPECT_EQ(0, Velquist("list " + ShellQuote(archive), out)) << out;
    std::istringstream lines(out);
    std::string line;
    const std::regex row("  /(.*)/\t(\\w+)\t(\\d+)");
    std::smatch m;
    while (std::getline(lines, line)) {
        if (!std::regex_match(line, m, row)) continue;
        const int count = std::stoi(m[3]);
        if (m[2] == "mail") {
            contents.messages += count;
            if (count > 0) contents.mailFolders[m[1]] = count;
        }
        if (m[2] == "contacts") contents.contacts += count;
        if (m[2] == "calendar") contents.events += count;
    }
    return contents;
}

// A number from a report line such as "Total number of items processed:7".
int ReportNumber(const std::string& report, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(report, m, std::regex(label + "(\\d+)"))) return 0;
    return std::stoi(m[1]);
}

// How often pattern occurs in text.
int CountMatches(const std::string& text, const std::string& pattern) {
    // Counts non-overlapping matches. pattern is a regular expression, which is why callers escape
    // dots and parentheses.
    const std::regex re(pattern);
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// Converts archive into format below out, expecting the exit status; the
// brief report and the detailed one.
std::pair<std::string, std::string> ConvertExpecting(int status, const std::string& archive, const std::string& format,
                                                     const std::string& out) {
    std::string report;
    EXPECT_EQ(
        status,
        Velquist("convert " + ShellQuote(archive) + " --format " + format + " --output " + ShellQuote(out), report));
    return {report, ReadFile(out + "/Converted Data/Detailed Conversion Report.txt")};
}

// Output and checker summaries are keyed by the archive's file name; for example
// "/tmp/x/sample.olm" gives "sample.olm".
std::string StoreName(const std::string& archive) { return fs::path(archive).filename().string(); }

// Converts archive into format and checks the output against the archive's
// own listing with the independent readers; the checker's summary.
boost::property_tree::ptree ConvertAndCheck(const std::string& archive, const std::string& format) {
    TempDir out;
    const ArchiveContents expected = ListArchive(archive);
    std::string report;
    EXPECT_EQ(0,
              Velquist("convert " + ShellQuote(archive) + " --format " + format + " --output " + ShellQuote(out.Path()),
                       report))
        << report;
    EXPECT_EQ(expected.messages + expected.contacts + expected.events,
              ReportNumber(report, "Total number of items processed:"));
    EXPECT_NE(std::string::npos, report.find("Operation completed successfully."));

    boost::property_tree::ptree checked = CheckConverted(out.Path() + "/Converted Data");
    EXPECT_TRUE(checked.get<bool>("report", false));
    boost::property_tree::ptree store = StoreSummary(checked, StoreName(archive));
    EXPECT_EQ(expected.messages, store.get<int>("messages", -1));
    std::map<std::string, int> folders = ObjectOf(store, "mail_folders");
    // erase returns the next position, so the loop only calls std::next when nothing was erased.
    // What remains is the set of non-empty folders, the same rule ListArchive applies.
    for (auto it = folders.begin(); it != folders.end();) it = it->second == 0 ? folders.erase(it) : std::next(it);
    EXPECT_EQ(expected.mailFolders, folders);
    EXPECT_EQ(expected.contacts, store.get<int>("contacts", -1));
    EXPECT_EQ(expected.events, store.get<int>("events", -1));
    std::set<std::string> tops;
    for (const std::string& t : ArrayOf(store, "top_folders")) tops.insert(t);
    std::set<std::string> wantTops{"Mails"};
    if (expected.contacts) wantTops.insert("Contacts");
    if (expected.events) wantTops.insert("Calendar");
    EXPECT_EQ(wantTops, tops);
    std::vector<std::string> errors = ArrayOf(store, "errors");
    // The streamed front() is only evaluated when the expectation fails, that is, when errors
    // holds at least one entry.
    EXPECT_TRUE(errors.empty()) << errors.front();
    return store;
}

bool Contains(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Each test gets a fresh temporary folder, dir. SetUp stops the test when the converter has not
// been built.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first"; }
    TempDir dir;
};

// The sample archive holds 7 messages, 5 contacts and 8 events in every format.
TEST_F(EndToEnd, SampleArchiveConvertsToEveryFormat) {
    REQUIRE_SAMPLE_ARCHIVE();
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        boost::property_tree::ptree store = ConvertAndCheck(SampleArchivePath(), format);
        EXPECT_EQ(7, store.get<int>("messages", -1));
        EXPECT_EQ(5, store.get<int>("contacts", -1));
        EXPECT_EQ(8, store.get<int>("events", -1));
    }
}

TEST_F(EndToEnd, GeneratorArchivesConvertToEveryFormat) {
    // The presets differ in how the archive is stored: entries as they are, deflated entries, and
    // no end record. Every one must give the same content in every format.
    for (const char* preset : {"sample", "sample-deflated", "sample-no-end-record"}) {
        const std::string archive = dir.Path() + "/" + preset + ".olm";
        GenerateArchiveFromPreset(preset, archive);
        for (const char* format : kFormats) {
            SCOPED_TRACE(std::string(preset) + " " + format);
            boost::property_tree::ptree store = ConvertAndCheck(archive, format);
            EXPECT_EQ(4, store.get<int>("messages", -1));
            // Non-ASCII subjects and contact names, and attachment names holding shell-special
            // characters, must survive whole.
            EXPECT_TRUE(Contains(ArrayOf(store, "subjects"), "Grüße aus Köln"));
            EXPECT_TRUE(Contains(ArrayOf(store, "attachments"), "notes $1 #2.txt"));
            EXPECT_TRUE(Contains(ArrayOf(store, "attachments"), "late.bin"));
            EXPECT_TRUE(Contains(ArrayOf(store, "contact_names"), "Zoë Ångström"));
            EXPECT_TRUE(Contains(ArrayOf(store, "event_summaries"), "Weekly"));
        }
    }
}

// What mail, contact and calendar programs look for: every priority as its
// importance, attachments with a Content-ID the HTML never shows listed as
// attachments, instant-messaging handles apart from the mail addresses.
TEST_F(EndToEnd, FieldsArchiveShowsWhatReadersLookFor) {
    const std::string archive = dir.Path() + "/fields.olm";
    GenerateArchiveFromPreset("fields", archive);
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        boost::property_tree::ptree store = ConvertAndCheck(archive, format);
        std::vector<std::string> importances = ArrayOf(store, "importances");
        std::sort(importances.begin(), importances.end());
        // Sorting first makes the order the messages are written in irrelevant. Only the multiset
        // of importances is compared.
        EXPECT_EQ((std::vector<std::string>{"High", "High", "Low", "Low", "Normal"}), importances);
        for (const char* name : {"report.doc", "card.vcf", "details.txt", "logo.png", "photo.jpg"})
            EXPECT_TRUE(Contains(ArrayOf(store, "attachments"), name)) << name;
        // The whole vector is compared, so the addresses must come in this order, and the
        // instant-messaging handle must appear only among the handles.
        EXPECT_EQ((std::vector<std::string>{"ana@work.example", "ana@home.example"}), ArrayOf(store, "contact_emails"));
        EXPECT_EQ(std::vector<std::string>{"x-apple:ana.chat"}, ArrayOf(store, "contact_ims"));
    }
}

// Tasks, notes and contact groups are not converted, and both the listing
// and the reports say so; the run's status does not change for them.
TEST_F(EndToEnd, UnconvertedDocumentsAreListedAndReported) {
    REQUIRE_SAMPLE_ARCHIVE();
    const std::string generated = dir.Path() + "/sample.olm";
    GenerateArchiveFromPreset("sample", generated);
    const struct {
        std::string archive;
        std::vector<std::string> listed;
        std::string reported;
    } cases[] = {
        {SampleArchivePath(),
         {"  /On My Computer/Address Book/Groups.xml\tcontact groups\t2\tnot converted",
          "  /On My Computer/Notes/Notes.xml\tnotes\t1\tnot converted",
          "  /On My Computer/Tasks/Tasks.xml\ttasks\t5\tnot converted"},
         "Not converted: 5 tasks, 1 note, 2 contact groups"},
        {generated,
         {"  /On My Computer/Address Book/Groups.xml\tcontact groups\t1\tnot converted",
          "  /On My Computer/Notes/Notes.xml\tnotes\t1\tnot converted",
          "  /On My Computer/Tasks/Tasks.xml\ttasks\t2\tnot converted"},
         "Not converted: 2 tasks, 1 note, 1 contact group"},
    };
    // Unconverted documents leave the exit status at 0. Their counts must agree between the
    // listing and both reports, with "note" and "contact group" in the singular for a count of 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        std::string listing;
        EXPECT_EQ(0, Velquist("list " + ShellQuote(c.archive), listing));
        // The trailing "\n" makes each expected row end where it is given.
        for (const std::string& line : c.listed) EXPECT_NE(std::string::npos, listing.find(line + "\n")) << listing;
        TempDir out;
        std::string report;
        EXPECT_EQ(0, Velquist("convert " + ShellQuote(c.archive) + " --format mbox --output " + ShellQuote(out.Path()),
                              report));
        EXPECT_NE(std::string::npos, report.find(c.reported + "\n")) << report;
        EXPECT_NE(std::string::npos,
                  ReadFile(out.Path() + "/Converted Data/Detailed Conversion Report.txt").find(c.reported));
    }
}

// Three message documents that cannot be read (bad CRC, declared beyond the
// end of the archive, damaged deflate stream) among good items.
const char kDamagedArchive[] = R"({
 "entries": [
  {"name": "Local/com.microsoft.__Messages/Inbox/message_00007.xml", "bad_crc": true,
   "data": "<emails><email><OPFMessageCopySubject>crc</OPFMessageCopySubject></email></emails>"},
  {"name": "Local/com.microsoft.__Messages/Inbox/message_00008.xml", "declared_size": 100000,
   "data": "<emails><email><OPFMessageCopySubject>short</OPFMessageCopySubject></email></emails>"},
  {"name": "Local/com.microsoft.__Messages/Inbox/message_00009.xml", "method": "deflated", "declared_size": 5,
   "data": "<emails><email><OPFMessageCopySubject>deflated</OPFMessageCopySubject></email></emails>"}],
 "messages": [
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00000.xml", "subject": "good one",
   "message_id": "g1@example.com", "plain": "fine"},
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00001.xml", "subject": "good two",
   "message_id": "g2@example.com", "plain": "fine too"}],
 "contacts": [{"path": "Local/Address Book/Contacts.xml", "items": [{"OPFContactCopyDisplayName": "Bob"}]}]
})";

TEST_F(EndToEnd, DamagedArchiveConvertsWhatCanBeReadAndCountsTheRest) {
    const std::string archive = dir.Path() + "/damaged.olm";
    GenerateArchiveFromDescription(kDamagedArchive, archive);
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        TempDir out;
        // Status 3 is a run completed with errors. Processed 3 is the two good messages plus the
        // contact, and failed 3 is the three unreadable documents.
        const auto reports = ConvertExpecting(3, archive, format, out.Path());
        EXPECT_EQ(3, ReportNumber(reports.first, "Total number of items processed:"));
        EXPECT_EQ(3, ReportNumber(reports.first, "Total number of items failed:"));
        EXPECT_NE(std::string::npos, reports.first.find("Operation completed with errors."));
        // Each says what the reader found, as standard error does.
        EXPECT_EQ(0, CountMatches(reports.second, "ERROR : Failed to retrieve item from data source"));
        for (const char* line : {"message_00007\\.xml\" has a CRC mismatch\\.",
                                 "message_00008\\.xml\" declares 100000 bytes but the archive ends after [0-9]+\\.",
                                 "message_00009\\.xml\" holds more data than it declares\\."}) {
            // Each reason must appear once, as a whole line framed by "\nERROR : " and "\r\n". The
            // byte count after which the archive ends is allowed to be any number.
            EXPECT_EQ(1, CountMatches(reports.second, std::string("\nERROR : The item's document "
                                                                  "\"Local/com\\.microsoft\\.__Messages/Inbox/") +
                                                          line + "\r\n"))
                << line << "\n"
                << reports.second;
        }
        // The readers still find exactly the two good messages and the contact, with no read
        // errors.
        boost::property_tree::ptree store = StoreSummary(CheckConverted(out.Path() + "/Converted Data"), "damaged.olm");
        EXPECT_EQ(2, store.get<int>("messages", -1));
        EXPECT_EQ(1, store.get<int>("contacts", -1));
        EXPECT_TRUE(ArrayOf(store, "errors").empty());
    }
}

// What opening found wrong with an archive is said in the detailed report,
// once, naming the archive; entries it could not take in fail the run's
// outcome as failed items do.
TEST_F(EndToEnd, ReportSaysWhatOpeningFoundWrongWithTheArchive) {
    std::string deep;
    // Three hundred "/d" segments below Inbox, enough for the expected line to report the entry as
    // past the 256 levels that are read.
    for (int i = 0; i < 300; ++i) deep += "/d";
    const struct {
        const char* name;
        std::string description;
        int status;
        int processed;
        int failed;
        std::string line;  // a regular expression for the report line, archive path excluded
    } cases[] = {
        {"wrapped",
         R"({"zip64": false, "many_folders": [{"parent": "Local/Padding", "count": 65536}],
             "many_messages": [{"folder": "Local/com.microsoft.__Messages/Inbox", "count": 1}]})",
         0, 1, 0,
         "The end record of the archive \"[^\"]*wrapped\\.olm\" counts 1 entries, but its central "
         "directory holds 65537: all 65537 were read\\."},
        {"recovered",
         R"({"cut": "end_record", "messages": [{"folder": "Local/com.microsoft.__Messages/Inbox",
             "subject": "kept", "plain": "x"}]})",
         0, 1, 0,
         "The central directory of the archive \"[^\"]*recovered\\.olm\", or the records that end it, are "
         "damaged or missing, or other bytes follow them: its entries were read from their local headers up to "
         "the directory, and none was lost\\."},
        // Without its directory the archive may have held more: cut short.
        {"cut",
         R"({"cut": "central_directory", "messages": [{"folder": "Local/com.microsoft.__Messages/Inbox",
             "subject": "kept", "plain": "x"}]})",
         3, 1, 1,
         "ERROR : The archive \"[^\"]*cut\\.olm\" is cut short: it ends at byte [0-9]+, after the entry "
         "\"Accounts/\", and whatever followed that entry is lost\\. This counts as one failed item, as how many "
         "items were lost cannot be told\\."},
        {"deep",
         R"({"messages": [{"folder": "Local/com.microsoft.__Messages/Inbox", "subject": "kept", "plain": "x"},
             {"folder": "Local/com.microsoft.__Messages/Inbox)" +
             deep + R"(", "subject": "deep", "plain": "y"}]})",
         3, 1, 1,
         "ERROR : The archive entry \"Local/com\\.microsoft\\.__Messages/Inbox/d/d/[d/]*\\.\\.\\.\" of "
         "\"[^\"]*deep\\.olm\" lies 304 folders deep \\(at most 256 are read\\): it was not converted\\."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = dir.Path() + "/" + c.name + ".olm";
        GenerateArchiveFromDescription(c.description, archive);
        TempDir out;
        const auto reports = ConvertExpecting(c.status, archive, "mbox", out.Path());
        EXPECT_EQ(c.processed, ReportNumber(reports.first, "Total number of items processed:"));
        EXPECT_EQ(c.failed, ReportNumber(reports.first, "Total number of items failed:"));
        EXPECT_EQ(1, CountMatches(reports.second, "\n" + c.line + "\r\n")) << reports.second;
        // At the start of the archive's block, before its first folder.
        EXPECT_LT(reports.second.find("Processing Content From: "), reports.second.find(c.line.substr(0, 10)));
        EXPECT_GT(reports.second.find("Begin processing Folder: "), reports.second.find(c.line.substr(0, 10)));
    }
}

// A message whose attachments cannot all be read: one has no entry, one is
// declared 1 byte but stored empty, one fails its CRC check, one has an empty
// entry where the message gives it 100 bytes, one inflates to fewer bytes
// than its entry declares.
const char kLostAttachments[] = R"({"messages": [
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00000.xml", "subject": "partly lost",
   "message_id": "p1@example.com", "plain": "see attached",
   "attachments": [{"name": "good.txt", "data": "fine\n", "content_type": "text/plain"},
                   {"name": "gone.bin", "entry": false, "file_size": 10},
                   {"name": "empty.bin", "data": "", "declared_size": 1, "file_size": 1},
                   {"name": "crc.bin", "data": "damaged", "bad_crc": true},
                   {"name": "zero.bin", "data": "", "file_size": 100},
                   {"name": "short.bin", "fill": [65, 1000], "method": "deflated", "declared_size": 5000}]},
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00001.xml", "subject": "whole",
   "message_id": "p2@example.com", "plain": "x"}]})";

TEST_F(EndToEnd, LostAttachmentsAreReportedAndTheMessageKept) {
    const std::string archive = dir.Path() + "/lost.olm";
    GenerateArchiveFromDescription(kLostAttachments, archive);
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        TempDir out;
        // The message with lost attachments is written, and the readers find 2 messages, yet it
        // counts as failed rather than processed. That is why processed is 1 (the whole message),
        // failed is 1, and the status is 3.
        const auto reports = ConvertExpecting(3, archive, format, out.Path());
        EXPECT_NE(std::string::npos, reports.first.find("Operation completed with errors."));
        EXPECT_EQ(1, ReportNumber(reports.first, "Total number of items processed:"));
        EXPECT_EQ(1, ReportNumber(reports.first, "Total number of items failed:"));
        const std::string& detailed = reports.second;
        EXPECT_NE(std::string::npos, detailed.find("ERROR : Attachment \"gone.bin\" is missing from the archive."));
        EXPECT_NE(std::string::npos, detailed.find("ERROR : Attachment \"zero.bin\" is damaged in the archive: its "
                                                   "entry holds 0 bytes of the 100 declared."))
            << detailed;
        EXPECT_NE(std::string::npos, detailed.find("ERROR : Attachment \"short.bin\" is damaged in the archive: its "
                                                   "entry holds 1000 bytes of the 5000 declared; the readable part "
                                                   "was kept."))
            << detailed;
        // Each of the five unreadable attachments has its own error line. That line goes on to say
        // the rest of the item was written, naming it by From and Subject; the \r is optional.
        for (const char* name : {"gone.bin", "empty.bin", "crc.bin", "zero.bin", "short.bin"}) {
            const std::regex line(std::string("ERROR : Attachment \"") + name +
                                  "\" [^\n]*The rest of the item was written: From : [^\n]*Subject : partly lost\r?\n");
            EXPECT_TRUE(std::regex_search(detailed, line)) << name << "\n" << detailed;
        }
        boost::property_tree::ptree store = StoreSummary(CheckConverted(out.Path() + "/Converted Data"), "lost.olm");
        EXPECT_EQ(2, store.get<int>("messages", -1));
        EXPECT_TRUE(Contains(ArrayOf(store, "attachments"), "good.txt"));
        EXPECT_TRUE(ArrayOf(store, "errors").empty());
    }
}

// A small hostile archive: one 10 MB attachment entry that deflates about
// 780:1, listed 10,000 times by one message. The message may write no more
// than a message may hold; the copies past that are left out and reported.
// Memory is capped, so a writer that holds what it writes fails at once.
TEST_F(EndToEnd, OneEntryListedThousandsOfTimesEndsInBoundedOutput) {
    const std::string url = "Local/com.microsoft.__Messages/Inbox/com.microsoft.__Attachments/blank";
    // block is 8192 hex digits, which is 4096 bytes. Repeated 2560 times it gives 10,485,760
    // bytes, the same file_size the other references declare.
    std::string block = "070102c8";
    block.resize(2 * 4096, '0');
    std::string attachments = R"({"name": "blank.img", "method": "deflated", "repeat": 2560, "url": ")" + url +
                              R"(", "data_hex": ")" + block + R"("})";
    // The other 9,999 references have no entry of their own; they point at the same URL and each
    // declare 10,485,760 bytes, about 98 GiB in all.
    for (int i = 1; i < 10000; ++i)
        attachments += R"(, {"name": "blank.img", "entry": false, "file_size": 10485760, "url": ")" + url + R"("})";
    const std::string archive = dir.Path() + "/hostile.olm";
    GenerateArchiveFromDescription(
        R"({"messages": [{"folder": "Local/com.microsoft.__Messages/Inbox", "subject": "hostile",
                   "message_id": "h@example.com", "plain": "x", "attachments": [)" +
            attachments + "]}]}",
        archive);
    // The deflated archive must stay small, so any large output comes from the converter expanding
    // it.
    ASSERT_LT(fs::file_size(archive), 3u * 1024 * 1024);
    // Sanitized builds reserve far more address space than the 1 GB cap below allows.
    if (kUnderSanitizers)
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: the converter cannot start under "
                        "this test's cap of 1 GB";
    TempDir out;
    // The bound is what one message may hold, so showing it takes room for
    // about 2 GB of output; a full disk would fail the run for another reason.
    if (fs::space(out.Path()).available < 3ull * 1024 * 1024 * 1024)
        GTEST_SKIP() << "less than 3 GB free in " << out.Path();
    std::string report;
    // ulimit -v 1000000 caps virtual memory at about 1 GB, counted in KiB. timeout ends the run
    // after 300 seconds and then exits with 124, so a hang fails the status check. Status 3 means
    // the message was written with items left out.
    EXPECT_EQ(3,
              RunCommand("ulimit -v 1000000; timeout 300 " + ShellQuote(kVelquist) + " convert " + ShellQuote(archive) +
                             " --format mbox --output " + ShellQuote(out.Path()) + " 2>/dev/null",
                         report))
        << report;
    EXPECT_EQ(1, ReportNumber(report, "Total number of items failed:"));
    const std::string mailbox = out.Path() + "/Converted Data/hostile.olm/Mails/On My Computer/Inbox.mbox";
    ASSERT_TRUE(fs::exists(mailbox));
    // The mailbox must reach the bound, over 1 GiB, without passing it at 2 GiB.
    EXPECT_LE(fs::file_size(mailbox), 2ull * 1024 * 1024 * 1024);
    EXPECT_GT(fs::file_size(mailbox), 1ull * 1024 * 1024 * 1024);
    const std::string detailed = ReadFile(out.Path() + "/Converted Data/Detailed Conversion Report.txt");
    // More than 9000 of the references must be reported as left out; the copies that fit under the
    // bound are not.
    EXPECT_GT(CountMatches(detailed, "ERROR : Attachment \"blank.img\" was left out"), 9000);
}

TEST_F(EndToEnd, UnreadableArchiveFailsButTheOthersConvert) {
    const std::string bad = dir.Path() + "/not-a-zip.olm";
    const std::string good = dir.Path() + "/good.olm";
    GenerateArchiveFromPreset("not-a-zip", bad);
    GenerateArchiveFromPreset("sample", good);
    std::string out;
    // An archive that cannot be read ends the run with 2, says so on standard error, and creates
    // no output folder.
    EXPECT_EQ(2,
              Velquist("convert " + ShellQuote(bad) + " --format eml --output " + ShellQuote(dir.Path()), out, true));
    EXPECT_NE(std::string::npos, out.find("cannot read " + bad));
    EXPECT_FALSE(fs::exists(dir.Path() + "/Converted Data"));

    // With a readable archive beside it the status is still 2, but the readable one converts in
    // full.
    EXPECT_EQ(2, Velquist("convert " + ShellQuote(bad) + " " + ShellQuote(good) + " --format eml --output " +
                              ShellQuote(dir.Path()),
                          out));
    EXPECT_EQ(4, StoreSummary(CheckConverted(dir.Path() + "/Converted Data"), "good.olm").get<int>("messages", -1));
}

// Text parts whose encoded lines would begin with "From ": in mailboxes the
// framing would quote them, and readers that do not unquote would decode the
// ">" into the text.
const char kFromLines[] = R"({"messages": [
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00000.xml", "subject": "start",
   "message_id": "f1@example.com", "plain": "From the first line on\nFrom me\n"},
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00001.xml", "subject": "soft break",
   "message_id": "f2@example.com",
   "plain": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxFrom here, yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy>From there"}]})";

// Every text/plain part under a folder, decoded by Python's email package
// (.eml files and mbox files, the latter with mailbox.mbox), one per line.
const char kReadPlainParts[] =
    "import email, email.policy, json, mailbox, os, sys\n"
    "found = []\n"
    "def take(raw):\n"
    "    for part in email.message_from_bytes(raw, policy=email.policy.default).walk():\n"
    "        if part.get_content_type() == 'text/plain':\n"
    "            found.append(part.get_content().replace('\\r\\n', '\\n'))\n"
    "for d, subdirs, files in os.walk(sys.argv[1]):\n"
    "    for f in files:\n"
    "        path = os.path.join(d, f)\n"
    "        head = open(path, 'rb').read(5)\n"
    "        if f.endswith('.eml'):\n"
    "            take(open(path, 'rb').read())\n"
    "        elif head == b'From ':\n"
    "            for key in mailbox.mbox(path, create=False).keys():\n"
    "                take(mailbox.mbox(path, create=False).get_bytes(key))\n"
    "print(json.dumps(sorted(found)))\n";

TEST_F(EndToEnd, TextPartsDecodeToTheirTextInEveryMailFormat) {
    const std::string archive = dir.Path() + "/from.olm";
    GenerateArchiveFromDescription(kFromLines, archive);
    const std::string script = dir.Path() + "/read.py";
    std::ofstream(script.c_str()) << kReadPlainParts;
    // Python's sorted order puts the "From the" text before the one of x's, since 'F' sorts before
    // 'x'. Both bodies must come back unchanged, including the ">" that was part of the text
    // itself.
    const std::string expected = "[\"From the first line on\\nFrom me\\n\", \"" + std::string(75, 'x') + "From here, " +
                                 std::string(62, 'y') + ">From there\"]";
    // Each format is decoded by the script: .eml files whole, and other files starting with "From
    // " as mbox.
    for (const char* format : {"eml", "mbox", "apple-mail", "entourage"}) {
        SCOPED_TRACE(format);
        TempDir out;
        std::string report;
        ASSERT_EQ(0, Velquist("convert " + ShellQuote(archive) + " --format " + format + " --output " +
                                  ShellQuote(out.Path()),
                              report))
            << report;
        std::string bodies;
        ASSERT_EQ(
            0, RunCommand("/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(out.Path()) + " 2>&1", bodies));
        EXPECT_EQ(expected + "\n", bodies);
    }
}

// A message without a sent time (absent or 0) is dated by its delivery, not
// by the archive's modification time (the moment of the export).
TEST_F(EndToEnd, MessagesWithoutSentTimeAreDatedByTheirDelivery) {
    const std::string archive = dir.Path() + "/received.olm";
    GenerateArchiveFromDescription(R"({"messages": [
      {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00000.xml", "subject": "no sent time",
       "message_id": "r1@example.com", "received": "2021-03-05T10:11:12", "modified": "2021-03-08T06:00:00"},
      {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00001.xml", "subject": "sent time 0",
       "message_id": "r2@example.com", "sent": "0", "received": "2021-03-05T10:11:12",
       "modified": "2021-03-08T06:00:00"}]})",
                                   archive);
    std::string report;
    // TZ=UTC keeps the dates the converter writes independent of the machine's zone.
    ASSERT_EQ(0, RunCommand("TZ=UTC " + ShellQuote(kVelquist) + " convert " + ShellQuote(archive) +
                                " --format mbox --output " + ShellQuote(dir.Path()) + " 2>/dev/null",
                            report))
        << report;
    const std::string mbox = dir.Path() + "/Converted Data/received.olm/Mails/On My Computer/Inbox.mbox";
    std::string read;
    ASSERT_EQ(
        0, RunCommand("/usr/bin/python3 -c " +
                          ShellQuote("import mailbox, sys\n"
                                     "for m in mailbox.mbox(sys.argv[1], create=False):\n"
                                     "    print(m.get_from(), '|', m['Date'], '|', m['Received'].split('; ')[1])\n") +
                          " " + ShellQuote(mbox) + " 2>&1",
                      read));
    // For both messages, the mbox From_ line's date, the Date header and the date after "; " in
    // Received all give the delivery time, 10:11:12 on the 5th, and none gives the modification
    // time of the 8th.
    const std::string line =
        "- Fri Mar 05 10:11:12 2021 | Fri, 05 Mar 2021 10:11:12 +0000 | Fri Mar 05 10:11:12 2021\n";
    EXPECT_EQ(line + line, read);
    const std::string detailed = ReadFile(dir.Path() + "/Converted Data/Detailed Conversion Report.txt");
    // The detailed report shows that same delivery time, once per message, in its own format.
    EXPECT_EQ(2, CountMatches(detailed, "\nDate : Fri, 05 Mar 2021 10:11 AM"));
}

// What RFC 5545 requires of every calendar file, as Python's icalendar reads
// it: one line per broken rule.
const char kCheckCalendars[] =
    "import icalendar, os, re, sys\n"
    "files = 0\n"
    "for d, subdirs, names in os.walk(sys.argv[1]):\n"
    "    for n in names:\n"
    "        if not n.endswith('.ics'): continue\n"
    "        files += 1\n"
    "        raw = open(os.path.join(d, n), 'rb').read()\n"
    "        cal = icalendar.Calendar.from_ical(raw)\n"
    "        if not str(cal.get('PRODID', '')).startswith('-//Velquist//'): print(n, 'no PRODID')\n"
    "        for c in cal.walk('VEVENT') + cal.walk('VTODO'):\n"
    "            if c.get('DTSTAMP') is None or c.decoded('DTSTAMP').utcoffset() is None: print(n, 'DTSTAMP')\n"
    "        zones = set(str(tz['TZID']) for tz in cal.walk('VTIMEZONE'))\n"
    "        for line in raw.decode().replace('\\r\\n ', '').split('\\r\\n'):\n"
    "            if re.match(r'[^:]*;TZID=[^:]*:\\d{8}T\\d{6}Z$', line): print(n, line)\n"
    "            if re.match(r'[^:]*;TZID=[^:]*:\\d{8}$', line): print(n, 'zone on a date:', line)\n"
    "            m = re.match(r'[^:]*;TZID=\"?([^\":;]*)', line)\n"
    "            if m and m.group(1) not in zones: print(n, 'no VTIMEZONE:', line)\n"
    "print(files, 'files')\n";

TEST_F(EndToEnd, CalendarFilesFollowTheRequiredICalendarRules) {
    REQUIRE_SAMPLE_ARCHIVE();
    const std::string generated = dir.Path() + "/sample.olm";
    GenerateArchiveFromPreset("sample", generated);
    const std::string script = dir.Path() + "/check.py";
    std::ofstream(script.c_str()) << kCheckCalendars;
    // The script prints nothing for a file that keeps the rules, so the equality below fails on
    // any broken rule.
    for (const std::string& archive : {SampleArchivePath(), generated}) {
        // One file per event, and one calendar file per folder.
        for (const char* merge : {"", " --merge-calendar"}) {
            SCOPED_TRACE(archive + merge);
            TempDir out;
            std::string report;
            ASSERT_EQ(
                0, RunCommand("TZ=UTC " + ShellQuote(kVelquist) + " convert " + ShellQuote(archive) + " --format eml" +
                                  merge + " --output " + ShellQuote(out.Path()) + " 2>/dev/null",
                              report))
                << report;
            std::string found;
            ASSERT_EQ(0, RunCommand("/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(out.Path()) + " 2>&1",
                                    found));
            // Merged, one calendar file is written. Otherwise there is one file per event: 8 for
            // the sample archive and 2 for the generated one.
            EXPECT_EQ(*merge ? "1 files\n" : archive == generated ? "2 files\n" : "8 files\n", found);
        }
    }
}

// The README's first commands, run as written from the project root (only
// their output folders moved into a temporary one): a fresh machine where the
// user is root often has no sudo, so they must not need it.
TEST_F(EndToEnd, ReadmeCommandsRunAsWritten) {
    std::istringstream readme(ReadFile(VELQUIST_SOURCE_DIR "/README.md"));
    std::string line;
    bool inSection = false;
    int run = 0;
    while (std::getline(readme, line)) {
        // A "## " heading turns inSection on only for the named section, and the next heading
        // turns it off again.
        if (line.compare(0, 3, "## ") == 0) inSection = line == "## On a fresh Debian machine";
        // Commands are the section's lines indented by four spaces.
        if (!inSection || line.compare(0, 4, "    ") != 0) continue;
        std::string command = line.substr(4);
        // Running this suite from inside itself would recurse.
        if (command.find("scripts/test.sh") != std::string::npos) continue;  // this very suite
        for (const std::string& path : {std::string("~/Converted"), std::string("/tmp/demo")}) {
            // Each output folder is moved into dir under its last part; for example "~/Converted"
            // becomes "<dir>/Converted". at moves past the replacement so it is not scanned again.
            for (std::size_t at = command.find(path); at != std::string::npos; at = command.find(path, at)) {
                const std::string moved = dir.Path() + path.substr(path.rfind('/'));
                command.replace(at, path.size(), moved);
                at += moved.size();
            }
        }
        std::string out;
        // Commands run from the source root with VELQUIST_BUILD_DIR set to the build under test;
        // 2>&1 keeps their errors for the failure message.
        EXPECT_EQ(0, RunCommand("cd " + ShellQuote(VELQUIST_SOURCE_DIR) + " && VELQUIST_BUILD_DIR=" +
                                    ShellQuote(VELQUIST_BINARY_DIR) + " " + command + " 2>&1",
                                out))
            << line << "\n"
            << out;
        ++run;
    }
    // Exactly three commands must have run, so adding or dropping one in that section fails here.
    EXPECT_EQ(3, run);
}

// Folder names from the archive cannot lead output outside the chosen folder.
const char kHostileNames[] = R"({
 "messages": [
  {"folder": "Local/com.microsoft.__Messages/../../../../escaped", "file": "message_00000.xml",
   "subject": "up", "message_id": "u@example.com", "plain": "x"},
  {"folder": "Local/com.microsoft.__Messages/..", "file": "message_00000.xml",
   "subject": "dots", "message_id": "d@example.com", "plain": "x"},
  {"folder": "Local/com.microsoft.__Messages/a\\\\b:c*?", "file": "message_00000.xml",
   "subject": "odd", "message_id": "o@example.com", "plain": "x"}]
})";

TEST_F(EndToEnd, HostileFolderNamesStayInsideTheOutputFolder) {
    const std::string archive = dir.Path() + "/hostile.olm";
    GenerateArchiveFromDescription(kHostileNames, archive);
    const ArchiveContents expected = ListArchive(archive);
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        TempDir root;
        const std::string chosen = root.Path() + "/chosen/deep";
        fs::create_directories(chosen);
        std::string out;
        // The exit status is not checked; what matters is where files land.
        Velquist("convert " + ShellQuote(archive) + " --format " + format + " --output " + ShellQuote(chosen), out);
        // Every file below root must lie under chosen/deep/Converted Data. ".." segments in folder
        // names therefore cannot write into chosen or root.
        for (const std::string& file : ListFiles(root.Path()))
            EXPECT_EQ(0u, file.find("chosen/deep/Converted Data/")) << file;
        // All three messages are still written, under folder names the output folder can hold.
        EXPECT_EQ(expected.messages,
                  StoreSummary(CheckConverted(chosen + "/Converted Data"), "hostile.olm").get<int>("messages", -1));
    }
}

// Names and subjects come from the archive; escape sequences in them must not
// reach the user's terminal.
TEST_F(EndToEnd, ArchiveTextCannotSendEscapeSequencesToTheTerminal) {
    const std::string archive = dir.Path() + "/escapes.olm";
    // The folder name and subject carry CSI and OSC sequences, a BEL, and the single-character C1
    // form U+009B.
    GenerateArchiveFromDescription(R"({"messages": [
      {"folder": "Local/com.microsoft.__Messages/Red\u001b[31m\u009b2J", "file": "message_00000.xml",
       "subject": "Title\u001b]0;owned\u0007 \u001b[2J", "message_id": "e@example.com", "plain": "x"}]})",
                                   archive);
    for (const std::string& args :
         {"list " + ShellQuote(archive),
          "convert " + ShellQuote(archive) + " --format eml --output " + ShellQuote(dir.Path())}) {
        std::string out;
        Velquist(args, out, true);
        // Neither ESC, nor U+009B in UTF-8 (C2 9B), nor BEL may reach either output stream, for
        // listing or for conversion.
        EXPECT_EQ(std::string::npos, out.find('\x1b')) << args;
        EXPECT_EQ(std::string::npos, out.find("\xc2\x9b")) << args;
        EXPECT_EQ(std::string::npos, out.find('\x07')) << args;
    }
}

TEST_F(EndToEnd, FolderOptionConvertsThatFolderWithItsSubfolders) {
    const std::string archive = dir.Path() + "/sample.olm";
    GenerateArchiveFromPreset("sample", archive);
    std::string report;
    EXPECT_EQ(0, Velquist("convert " + ShellQuote(archive) +
                              " --format mbox --folder 'On My Computer/Inbox' --output " + ShellQuote(dir.Path()),
                          report))
        << report;
    boost::property_tree::ptree store = StoreSummary(CheckConverted(dir.Path() + "/Converted Data"), "sample.olm");
    // Inbox with its subfolders holds 3 messages, and only Mails appears at the top.
    EXPECT_EQ(3, store.get<int>("messages", -1));
    EXPECT_EQ(std::vector<std::string>{"Mails"}, ArrayOf(store, "top_folders"));
    // A folder the archive does not hold ends the run with 64.
    EXPECT_EQ(64, Velquist("convert " + ShellQuote(archive) + " --format mbox --folder /Nowhere/ --output " +
                               ShellQuote(dir.Path()),
                           report));
}

TEST_F(EndToEnd, MergeOptionsWriteOneFilePerFolder) {
    const std::string archive = dir.Path() + "/sample.olm";
    GenerateArchiveFromPreset("sample", archive);
    std::string report;
    ASSERT_EQ(0, Velquist("convert " + ShellQuote(archive) +
                              " --format eml --merge-contacts --merge-calendar --output " + ShellQuote(dir.Path()),
                          report))
        << report;
    const std::string store = dir.Path() + "/Converted Data/sample.olm";
    // The merge options give one contacts file and one calendar file, and the readers find 2
    // contacts and 2 events in them.
    EXPECT_EQ(1u, ListFiles(store + "/Contacts").size());
    EXPECT_EQ(1u, ListFiles(store + "/Calendar").size());
    boost::property_tree::ptree summary = StoreSummary(CheckConverted(dir.Path() + "/Converted Data"), "sample.olm");
    EXPECT_EQ(2, summary.get<int>("contacts", -1));
    EXPECT_EQ(2, summary.get<int>("events", -1));
    EXPECT_TRUE(ArrayOf(summary, "errors").empty());
}

TEST_F(EndToEnd, ArgumentsAndExitStatus) {
    const std::string archive = dir.Path() + "/sample.olm";
    GenerateArchiveFromPreset("sample", archive);
    const std::string a = ShellQuote(archive), d = ShellQuote(dir.Path());
    const struct {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"", 64, "Usage:"},
        {"--help", 0, "velquist convert ARCHIVE.olm..."},
        {"convert --help", 0, "--format apple-mail|"},
        {"--version", 0, "velquist " VELQUIST_VERSION},
        {"frobnicate " + a, 64, "unknown command"},
        {"list", 64, "no archive"},
        {"convert " + a + " --output " + d, 64, "needs --format"},
        {"convert " + a + " --format pst --output " + d, 64, "unknown format pst"},
        {"convert " + a + " --format eml --output", 64, "--output needs a value"},
        {"convert " + a + " --format=eml --output " + d + " --bogus", 64, "unknown option --bogus"},
        {"list " + a + " --format eml", 64, "unknown option"},
    };
    // Standard error is merged, so each message may come on either stream. Every usage error ends
    // with 64, while help and version end with 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(c.status, Velquist(c.args, out, true));
        EXPECT_NE(std::string::npos, out.find(c.says)) << out;
    }
}

// Ctrl-C, SIGTERM (a logout, kill) or SIGHUP (the terminal closed) in the
// middle: the run ends "cancelled" and every mailbox written so far reads back
// whole, holding what the report counts.
TEST_F(EndToEnd, InterruptCancelsAndLeavesWellFormedOutput) {
    const std::string archive = dir.Path() + "/large.olm";
    std::string out;
    // Generates an archive of about 0.03 GB, large enough that the signal lands in the middle of
    // the run.
    ASSERT_EQ(0, RunCommand("/usr/bin/python3 " + ShellQuote(VELQUIST_SOURCE_DIR "/bench/make_large_olm.py") +
                                " --size-gb 0.03 " + ShellQuote(archive) + " 2>&1",
                            out))
        << out;
    const struct {
        const char* format;
        int signal;
    } cases[] = {{"mbox", SIGINT}, {"eml", SIGTERM}, {"mbox", SIGHUP}};
    for (const auto& c : cases) {
        const char* format = c.format;
        SCOPED_TRACE(std::string(format) + " " + strsignal(c.signal));
        TempDir target;
        int errPipe[2];
        ASSERT_EQ(0, pipe(errPipe));
        const std::string reportPath = target.Path() + "/stdout.txt";
        const pid_t pid = fork();
        // The child sends standard error into the pipe and standard output, which carries the
        // brief report, into reportPath. It closes the pipe's read end before exec.
        if (pid == 0) {
            dup2(errPipe[1], STDERR_FILENO);
            const int outFd = open(reportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(outFd, STDOUT_FILENO);
            close(errPipe[0]);
            execl(kVelquist.c_str(), "velquist", "convert", archive.c_str(), "--format", format, "--output",
                  target.Path().c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent closes its write end so that fgets sees end of file once the child exits.
        close(errPipe[1]);
        // Interrupt as the second dated archive folder begins, well before the
        // run ends (ten mail folders of 60 messages each).
        FILE* err = fdopen(errPipe[0], "r");
        char line[4096];
        bool sent = false;
        // Standard error is read to its end even after the signal is sent. That keeps the child
        // from blocking on a full pipe. The signal goes once, at the first line naming "Folder:
        // 2022 ".
        while (std::fgets(line, sizeof line, err)) {
            if (!sent && std::string(line).find("Folder: 2022 ") != std::string::npos) {
                kill(pid, c.signal);
                sent = true;
            }
        }
        std::fclose(err);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(sent);
        ASSERT_TRUE(WIFEXITED(status));
        // Exit status 1 means a cancelled run that ended by itself, not by the signal.
        EXPECT_EQ(1, WEXITSTATUS(status));
        const std::string report = ReadFile(reportPath);
        EXPECT_NE(std::string::npos, report.find("Operation canceled by user."));
        const int processed = ReportNumber(report, "Total number of items processed:");
        EXPECT_GT(processed, 0);
        boost::property_tree::ptree store =
            StoreSummary(CheckConverted(target.Path() + "/Converted Data"), "large.olm");
        EXPECT_GT(store.get<int>("messages", -1), 0);
        // Every item the report counts must read back from the output, so no counted item was left
        // cut.
        EXPECT_EQ(processed,
                  store.get<int>("messages", -1) + store.get<int>("contacts", -1) + store.get<int>("events", -1));
        EXPECT_TRUE(ArrayOf(store, "errors").empty());
    }
}

// A signal that comes at the very start, before the converter has run an
// instruction of its own: sent to the child before exec with the signals
// blocked, it waits pending across exec until the converter takes it. One
// cancels (exit 1, nothing written); a second stops at once, by the signal.
// (Not blocked, one that comes while the system still loads the libraries
// ends the process by the signal, before anything is written.)
TEST_F(EndToEnd, SignalAtStartCancels) {
    const std::string archive = dir.Path() + "/sample.olm";
    GenerateArchiveFromPreset("sample", archive);
    const struct {
        int first, second;  // second 0: one signal only
    } cases[] = {{SIGINT, 0}, {SIGTERM, 0}, {SIGHUP, 0}, {SIGHUP, SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.first)) + (c.second ? std::string(" ") + strsignal(c.second) : ""));
        TempDir target;
        const std::string errPath = target.Path() + "/stderr.txt";
        const pid_t pid = fork();
        if (pid == 0) {
            const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(errFd, STDERR_FILENO);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            sigset_t stops;
            sigemptyset(&stops);
            // A blocked signal stays pending across exec, and the mask is inherited, so the signal
            // waits until the converter unblocks it.
            for (int stop : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, stop);
            sigprocmask(SIG_BLOCK, &stops, nullptr);
            // Exec keeps signals that are set to be ignored. Resetting them to default means an
            // ignore inherited from the test runner cannot hide the signal.
            for (int stop : {SIGINT, SIGTERM, SIGHUP}) signal(stop, SIG_DFL);
            kill(getpid(), c.first);
            if (c.second) kill(getpid(), c.second);
            execl(kVelquist.c_str(), "velquist", "convert", archive.c_str(), "--format", "eml", "--output",
                  target.Path().c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        const std::string err = ReadFile(errPath);
        // With two signals the process must end by one of them; with one it must exit 1 and say it
        // is cancelling.
        if (c.second) {
            ASSERT_TRUE(WIFSIGNALED(status)) << err;
            EXPECT_TRUE(WTERMSIG(status) == c.first || WTERMSIG(status) == c.second);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << err;
            EXPECT_EQ(1, WEXITSTATUS(status)) << err;
            EXPECT_NE(std::string::npos, err.find("velquist: cancelling after the current item")) << err;
            EXPECT_NE(std::string::npos, err.find("nothing was written")) << err;
        }
        // No output folder may exist in any case.
        EXPECT_FALSE(fs::exists(target.Path() + "/Converted Data"));
    }
}

// Whether the process pid has ended (gone, or ended and not yet reaped).
bool ProcessEnded(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    // The state letter follows the last ')', and rfind is used because the command name may itself
    // contain ')'. A "Z" marks an ended process not yet reaped. Text without any ')' counts as
    // gone.
    return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// scripts/run.sh stopped while it builds: the build (a cmake first in PATH
// that runs for ten minutes, as a fresh build folder must be configured) is
// stopped whole at once, whether the signal goes to the script alone (kill)
// or to its whole process group (Ctrl-C at a terminal); the script says it
// was cancelled and ends with 1.
TEST_F(EndToEnd, RunScriptStopsItsBuildAtOnce) {
    const struct {
        int signal;
        bool toGroup;
    } cases[] = {{SIGTERM, false}, {SIGINT, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.toGroup ? " to the group" : " to the script"));
        TempDir place;
        const std::string bin = place.Path() + "/bin";
        fs::create_directory(bin);
        // The fake cmake starts sleep 600 in the background and records its own pid and the
        // sleeper's. It writes them to a temporary file and renames it to "building", so the
        // reader never sees half a line, then waits.
        std::ofstream(bin + "/cmake") << "#!/bin/sh\nsleep 600 &\necho \"$$ $!\" > " + ShellQuote(place.Path()) +
                                             "/building.tmp\nmv " + ShellQuote(place.Path()) + "/building.tmp " +
                                             ShellQuote(place.Path()) + "/building\nwait\n";
        fs::permissions(bin + "/cmake", fs::owner_all);
        const std::string errPath = place.Path() + "/stderr.txt";
        const pid_t pid = fork();
        if (pid == 0) {
            // Both parent and child set the group. The child is then a group leader before the
            // parent can signal the group, whichever of them runs first.
            setpgid(0, 0);
            const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(errFd, STDERR_FILENO);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            // The fake cmake comes first in PATH, and the build folder is new.
            setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
            setenv("VELQUIST_BUILD_DIR", (place.Path() + "/build").c_str(), 1);
            execl("/bin/bash", "bash", VELQUIST_SOURCE_DIR "/scripts/run.sh", "--version", static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid);
        // The set-up's checks come first; then the build begins.
        const std::string building = place.Path() + "/building";
        // Polls every 50 ms for up to 300 s until the build begins, stopping early if the script
        // has already exited.
        for (int polls = 0; polls < 6000 && !fs::exists(building) && waitpid(pid, nullptr, WNOHANG) == 0; ++polls)
            usleep(50000);
        ASSERT_TRUE(fs::exists(building)) << ReadFile(errPath);
        pid_t cmake = 0, sleeper = 0;
        std::istringstream(ReadFile(building)) >> cmake >> sleeper;
        ASSERT_GT(sleeper, 0);
        // A negative pid sends the signal to the whole process group, as Ctrl-C at a terminal
        // does.
        kill(c.toGroup ? -pid : pid, c.signal);
        // Ended long before the build would have: well within its ten minutes.
        int status = 0;
        pid_t ended = 0;
        // Allows up to 30 s, 600 polls of 50 ms, far less than the build's ten minutes.
        for (int polls = 0; polls < 600 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++polls) usleep(50000);
        if (ended != pid) {
            // Anything still running is killed before the checks, so no test leaves processes
            // behind.
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // Both the fake cmake and its sleeper must have ended; any that remains is killed.
        for (pid_t left : {cmake, sleeper}) {
            EXPECT_TRUE(ProcessEnded(left)) << left;
            if (!ProcessEnded(left)) kill(left, SIGKILL);
        }
        // Asserted only after the cleanup above, so a failure here still leaves no process
        // running.
        ASSERT_EQ(pid, ended) << "still building";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(1, WEXITSTATUS(status));
        EXPECT_NE(std::string::npos,
                  ReadFile(errPath).find("velquist: cancelled before the conversion began; nothing was written"))
            << ReadFile(errPath);
    }
}

// Files below root whose name holds part, with their sizes.
std::map<std::string, uintmax_t> FilesNamed(const std::string& root, const std::string& part) {
    std::map<std::string, uintmax_t> found;
    boost::system::error_code error;
    // The error_code overloads keep files that vanish during the walk from throwing. An iteration
    // error ends the walk, while a size error only skips that file.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().find(part) == std::string::npos) continue;
        const uintmax_t size = fs::file_size(it->path(), error);
        if (!error) found[it->path().string()] = size;
        error.clear();
    }
    return found;
}

// A second signal stops at once, in the middle of a 64 MB attachment: the
// message being written leaves no file (EML) or is cut back out of its
// mailbox, the message before it stays whole, and the report says the run
// was cancelled. The converter is held (SIGSTOP) while both signals are
// sent, so they arrive while the message is being written.
TEST_F(EndToEnd, StopAtOnceLeavesNoFileCut) {
    // 64 MiB, far larger than the 1 MiB at which the converter is held, so the hold comes
    // mid-write.
    const uint64_t kAttachment = 64ull * 1024 * 1024;
    const std::string archive = dir.Path() + "/large.olm";
    GenerateArchiveFromDescription(R"({"messages":[
        {"folder":"Local/com.microsoft.__Messages/Inbox","file":"message_00000.xml","subject":"Whole one",
         "plain":"written before the stop"},
        {"folder":"Local/com.microsoft.__Messages/Inbox","file":"message_00001.xml","subject":"Large one",
         "plain":"being written at the stop",
         "attachments":[{"name":"big.bin","content_type":"application/octet-stream","fill":[66,)" +
                                       std::to_string(kAttachment) + "]}]}]}",
                                   archive);
    const struct {
        const char* format;
        const char* writtenFile;  // the file that grows while the large message is written
        int first, second;
    } cases[] = {{"eml", "Large one", SIGINT, SIGTERM}, {"mbox", ".mbox", SIGHUP, SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        TempDir target;
        const std::string output = target.Path() + "/out";
        fs::create_directory(output);
        const pid_t pid = fork();
        if (pid == 0) {
            const int quiet = open((target.Path() + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execl(kVelquist.c_str(), "velquist", "convert", archive.c_str(), "--format", c.format, "--output",
                  output.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Held as soon as the large message has reached the disk in part.
        const std::string converted = output + "/Converted Data";
        int status = 0;
        bool held = false;
        // Polls every 200 µs. As soon as a matching file passes 1 MiB the converter is stopped,
        // and the loop ends early if it exits first.
        for (int polls = 0; polls < 200000 && !held; ++polls) {
            for (const auto& file : FilesNamed(converted, c.writtenFile)) {
                if (file.second > 1024 * 1024) held = kill(pid, SIGSTOP) == 0;
            }
            if (!held && waitpid(pid, &status, WNOHANG) == pid) break;
            if (!held) usleep(200);
        }
        ASSERT_TRUE(held) << "the large message was never seen being written";
        // WUNTRACED reports the stop, which confirms the converter is held before any signal is
        // sent.
        ASSERT_EQ(pid, waitpid(pid, &status, WUNTRACED));
        ASSERT_TRUE(WIFSTOPPED(status));
        // Each matching file must still be below the attachment's size, or the message was already
        // whole.
        for (const auto& file : FilesNamed(converted, c.writtenFile))
            ASSERT_LT(file.second, kAttachment) << "held too late: " << file.first << " is whole";
        // Both signals wait while the process is stopped. SIGCONT then lets them arrive together,
        // which counts as the second signal.
        kill(pid, c.first);
        kill(pid, c.second);
        kill(pid, SIGCONT);
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        // A second signal ends the process by the signal itself rather than by a normal exit.
        ASSERT_TRUE(WIFSIGNALED(status)) << ReadFile(target.Path() + "/stdout.txt");
        EXPECT_TRUE(WTERMSIG(status) == c.first || WTERMSIG(status) == c.second);

        // No file named "Large one" may remain, and the mailbox must read back holding the first
        // message alone.
        EXPECT_TRUE(FilesNamed(converted, "Large one").empty());
        boost::property_tree::ptree store = StoreSummary(CheckConverted(converted), "large.olm");
        EXPECT_EQ(1, store.get<int>("messages", -1));
        EXPECT_TRUE(ArrayOf(store, "errors").empty());
        const std::string report = ReadFile(converted + "/Detailed Conversion Report.txt");
        EXPECT_NE(std::string::npos, report.find("Stopped at once; the item being written was not kept: "));
        // The report must end with the cancellation line and a blank line, written in full before
        // the process ended.
        const std::string end = "Operation canceled by user.\r\n\r\n";
        ASSERT_GE(report.size(), end.size());
        EXPECT_EQ(end, report.substr(report.size() - end.size())) << report;
    }
}

}  // namespace
