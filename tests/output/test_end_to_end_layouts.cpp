// The command-line converter over archives as other tools leave them: an
// archive unpacked and compressed again (by the generator in the forms ZIP
// tools write, and by Python's own zipfile), ZIP files that hold no archive,
// names that cannot be read as stored, encrypted entries. The output is read
// back by Python's email/mailbox, vobject and icalendar.
#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "output_test_support.h"
#include "support/SampleArchive.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

const std::string kVelquist = VELQUIST_BINARY_DIR "/velquist";
const char kReport[] = "/Converted Data/Detailed Conversion Report.txt";

// Exit status; out gets standard output, err standard error.
int Velquist(const std::string& args, std::string& out, std::string& err, const std::string& dir) {
    const std::string errFile = dir + "/stderr.txt";
    const int status = RunCommand(ShellQuote(kVelquist) + " " + args + " 2>" + ShellQuote(errFile), out);
    err = ReadFile(errFile);
    return status;
}

// The sample unpacked into a folder "sample" and compressed again by
// Python's zipfile, as any ZIP tool does it: a directory entry per folder,
// every entry below "sample/".
void ZipAgainWithPython(const std::string& archive, const std::string& dir, const std::string& target) {
    const std::string script =
        "import os, shutil, sys, zipfile\n"
        "work = os.path.join(sys.argv[2], 'unpacked')\n"
        "zipfile.ZipFile(sys.argv[1]).extractall(os.path.join(work, 'sample'))\n"
        "made = shutil.make_archive(os.path.join(sys.argv[2], 'again'), 'zip', work, 'sample')\n"
        "os.rename(made, sys.argv[3])\n";
    std::string out;
    ASSERT_EQ(0, RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + " " + ShellQuote(archive) + " " +
                                ShellQuote(dir) + " " + ShellQuote(target) + " 2>&1",
                            out))
        << out;
}

int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

int ReportNumber(const std::string& report, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(report, m, std::regex(label + "(\\d+)"))) return 0;
    return std::stoi(m[1]);
}

// The folder lines of `velquist list` (the archive's own path line left out).
std::string FolderLines(const std::string& listing) { return listing.substr(listing.find('\n') + 1); }

bool Contains(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// An expected report line with its placeholder "ARCHIVE" put to the archive's path.
std::string ForArchive(std::string line, const std::string& archive) {
    for (size_t at = line.find("ARCHIVE"); at != std::string::npos; at = line.find("ARCHIVE"))
        line.replace(at, 7, archive);
    return line;
}

// The generator's sample as the converted output holds it, read back by Python.
void ExpectSampleItems(const boost::property_tree::ptree& store) {
    EXPECT_EQ(4, store.get<int>("messages", -1));
    EXPECT_EQ(2, store.get<int>("contacts", -1));
    EXPECT_EQ(2, store.get<int>("events", -1));
    EXPECT_TRUE(Contains(ArrayOf(store, "attachments"), "late.bin"));
    std::vector<std::string> errors = ArrayOf(store, "errors");
    EXPECT_TRUE(errors.empty()) << errors.front();
}

class EndToEndLayouts : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first"; }
    // The generator's sample as `original`, and the folder lines it lists.
    void ListSample(std::string& folders) {
        GenerateArchiveFromDescription(R"({"preset": "sample"})", original);
        std::string err;
        ASSERT_EQ(0, Velquist("list " + ShellQuote(original), folders, err, dir.Path())) << err;
        folders = FolderLines(folders);
    }
    TempDir dir;
    const std::string original = dir.Path() + "/sample.olm";
};

}  // namespace

// However the sample was compressed again, it lists and converts as the
// sample does, attachments included, and the report says once that a top
// folder was read as the archive's top.
TEST_F(EndToEndLayouts, ArchivesZippedAgainConvertAsTheOriginal) {
    std::string expectedFolders, err;
    ASSERT_NO_FATAL_FAILURE(ListSample(expectedFolders));

    const struct {
        const char* name;
        const char* description;  // empty: zipped again by Python
        bool topFolder;
    } cases[] = {
        {"zipped-again", R"({"preset": "sample-zipped-again"})", true},
        {"windows", R"({"preset": "sample-windows-zip"})", true},
        {"dot-slash", R"({"preset": "sample-dot-slash"})", false},
        {"absolute", R"({"preset": "sample", "name_prefix": "/"})", false},
        {"python-zipfile", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        const std::string archive = work.Path() + "/" + c.name + ".olm";
        if (*c.description)
            GenerateArchiveFromDescription(c.description, archive);
        else
            ZipAgainWithPython(original, work.Path(), archive);
        std::string listing;
        EXPECT_EQ(0, Velquist("list " + ShellQuote(archive), listing, err, work.Path())) << err;
        EXPECT_EQ(expectedFolders, FolderLines(listing));

        std::string brief;
        const std::string out = work.Path() + "/out";
        EXPECT_EQ(0, Velquist("convert " + ShellQuote(archive) + " --format eml --output " + ShellQuote(out), brief,
                              err, work.Path()))
            << err;
        EXPECT_EQ(8, ReportNumber(brief, "Total number of items processed:"));
        const std::string report = ReadFile(out + kReport);
        EXPECT_EQ(c.topFolder ? 1 : 0,
                  CountOf(report,
                          "lie in its folder \"sample\", as when an unpacked archive is compressed again: "
                          "that folder was read as the top of the archive.\r\n"))
            << report;
        boost::property_tree::ptree store =
            StoreSummary(CheckConverted(out + "/Converted Data"), std::string(c.name) + ".olm");
        ExpectSampleItems(store);
        EXPECT_TRUE(Contains(ArrayOf(store, "subjects"), "Grüße aus Köln"));
        EXPECT_TRUE(Contains(ArrayOf(store, "attachments"), "notes $1 #2.txt"));
    }
}

// An archive compressed again with other things beside its folder, below
// two wrapping folders, or zipped together with a second archive: the one
// layout is listed and converted as the sample is; what lies beside is named
// once in the report, and a second archive left out fails the run rather
// than vanishing from it.
TEST_F(EndToEndLayouts, WhatLiesBesideTheArchivesFolderIsNamed) {
    std::string expectedFolders, err;
    ASSERT_NO_FATAL_FAILURE(ListSample(expectedFolders));

    // Three events, and one contact, as JSON text.
    const std::string calendar =
        R"("<appointments><appointment><OPFCalendarEventCopySummary>One</OPFCalendarEventCopySummary></appointment>)"
        R"(<appointment><OPFCalendarEventCopySummary>Two</OPFCalendarEventCopySummary></appointment><appointment>)"
        R"(<OPFCalendarEventCopySummary>Three</OPFCalendarEventCopySummary></appointment></appointments>")";
    const std::string contacts =
        R"("<contacts><contact><OPFContactCopyDisplayName>Ann</OPFContactCopyDisplayName></contact></contacts>")";
    const std::string lostHere = " that was not read, as no folder of the archive reads it there: ";
    const struct {
        std::string name;
        std::string description;
        int status;
        std::vector<std::string> lines;  // in the report, the archive's path as ARCHIVE
        // A piece of the line `list` (on standard error), `convert` and
        // velquist-pst-dump each say of what was lost, and the failed items.
        std::string lost = std::string();
        long long failed = 0;
    } cases[] = {
        {"strays",
         R"({"preset": "sample-zipped-again", "beside_entries": [
            {"name": ".DS_Store", "data": "ds"}, {"name": "Thumbs.db", "data": "th"},
            {"name": "read\u0001me.txt", "data": "r"}, {"name": "old/", "directory": true}]})",
         0,
         {"The Outlook for Mac folders of the archive \"ARCHIVE\" lie in its folder \"sample\": that folder was read "
          "as the top of the archive.\r\n",
          "The archive \"ARCHIVE\" holds 4 files or folders beside its Outlook for Mac folders that were not read: "
          "\".DS_Store\", \"Thumbs.db\", \"read",
          "Operation completed successfully."}},
        {"two-levels",
         R"({"preset": "sample", "name_prefix": "outer/inner/", "directory_entries": true})",
         0,
         {"All entries of the archive \"ARCHIVE\" lie in its folder \"outer/inner\", as when an unpacked archive is "
          "compressed again: that folder was read as the top of the archive.\r\n",
          "Operation completed successfully."}},
        {"two-archives",
         R"({"preset": "sample", "beside_archives": [{"folder": "second", "messages": [
            {"folder": "Local/com.microsoft.__Messages/Inbox", "subject": "from the second archive"}]}]})",
         3,
         {"ERROR : The archive \"ARCHIVE\" holds the Outlook for Mac folders of another archive in its folder "
          "\"second\": they were not converted.\r\n",
          "Operation completed with errors."},
         "of another archive in its folder \"second\"",
         1},
        // A layout file's name, or a folder of attachment files that no
        // item reads, exempts only what such a file is for: a document of
        // the archive's items is lost there, with its items.
        {"calendar-as-categories",
         R"({"preset": "sample", "entries": [{"name": "Categories.xml", "data": )" + calendar + "}]}",
         3,
         {"ERROR : The archive \"ARCHIVE\" holds 1 document of the archive's items beside its Outlook for Mac "
          "folders" +
          lostHere + "\"Categories.xml\"; its 3 items were not converted.\r\n"},
         "beside its Outlook for Mac folders" + lostHere + "\"Categories.xml\"",
         3},
        {"contacts-as-wrapped-categories",
         R"({"preset": "sample-zipped-again", "entries": [{"name": "categories.XML", "data": )" + contacts + "}]}",
         3,
         {"ERROR : The archive \"ARCHIVE\" holds 1 document of the archive's items beside its Outlook for Mac "
          "folders" +
          lostHere + "\"sample/categories.XML\"; its item was not converted.\r\n"},
         lostHere + "\"sample/categories.XML\"",
         1},
        {"calendar-beside-local",
         R"({"preset": "sample", "entries": [{"name": "Calendar.xml", "data": )" + calendar + "}]}",
         3,
         {"ERROR : The archive \"ARCHIVE\" holds 1 document of the archive's items beside its Outlook for Mac "
          "folders" +
          lostHere + "\"Calendar.xml\"; its 3 items were not converted.\r\n"},
         lostHere + "\"Calendar.xml\"",
         3},
        {"documents-in-the-calendars-attachment-files",
         R"({"preset": "sample", "entries": [
            {"name": "Local/Calendar/com.microsoft.__Attachments/export.xml", "data": )" +
             calendar + R"(}, {"name": "Local/Calendar/com.microsoft.__Attachments/photo.jpg", "data": "jpg"}]})",
         3,
         {"ERROR : The archive \"ARCHIVE\" holds 1 document of the archive's items in its folder "
          "\"Local/Calendar/com.microsoft.__Attachments\"" +
              lostHere + "\"export.xml\"; its 3 items were not converted.\r\n",
          "The archive \"ARCHIVE\" holds 1 file in its folder \"Local/Calendar/com.microsoft.__Attachments\" that "
          "was not read as items: \"photo.jpg\".\r\n"},
         lostHere + "\"export.xml\"",
         3},
        {"contacts-in-the-address-books-attachment-files",
         R"({"preset": "sample", "entries": [
            {"name": "Local/Address Book/com.microsoft.__Attachments/book", "data": )" +
             contacts + "}]}",
         3,
         {"ERROR : The archive \"ARCHIVE\" holds 1 document of the archive's items in its folder "
          "\"Local/Address Book/com.microsoft.__Attachments\"" +
          lostHere + "\"book\"; its item was not converted.\r\n"},
         lostHere + "\"book\"",
         1},
        {"categories-as-categories",
         R"({"preset": "sample", "entries": [{"name": "Categories.xml",
            "data": "<categories><category OPFCategoryCopyName=\"Blue\"></category></categories>"}]})",
         0,
         {"Operation completed successfully."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        const std::string archive = work.Path() + "/" + c.name + ".olm";
        GenerateArchiveFromDescription(c.description, archive);
        std::string listing;
        EXPECT_EQ(0, Velquist("list " + ShellQuote(archive), listing, err, work.Path())) << err;
        EXPECT_EQ(expectedFolders, FolderLines(listing));
        // The listing shows only the one layout; what was lost is said there too.
        if (!c.lost.empty()) {
            EXPECT_EQ(1, CountOf(err, c.lost)) << err;
        }
        EXPECT_EQ(c.status == 0 ? 0 : 1, CountOf(err, "velquist: The archive ")) << err;

        std::string brief;
        const std::string out = work.Path() + "/out";
        EXPECT_EQ(c.status, Velquist("convert " + ShellQuote(archive) + " --format mbox --output " + ShellQuote(out),
                                     brief, err, work.Path()))
            << err;
        const std::string report = ReadFile(out + kReport);
        for (const std::string& expected : c.lines) {
            const std::string line = ForArchive(expected, archive);
            EXPECT_EQ(1, CountOf(report, line)) << line << "\n" << report;
        }
        EXPECT_EQ(std::string::npos, report.find('\x01'));
        if (c.status != 0) {
            EXPECT_EQ(0, CountOf(report, "Operation completed successfully."));
        }
        EXPECT_EQ(8, ReportNumber(brief, "Total number of items processed:"));
        EXPECT_EQ(c.failed, ReportNumber(brief, "Total number of items failed:"));
        boost::property_tree::ptree store =
            StoreSummary(CheckConverted(out + "/Converted Data"), std::string(c.name) + ".olm");
        ExpectSampleItems(store);
        EXPECT_FALSE(Contains(ArrayOf(store, "subjects"), "from the second archive"));

        // The PST builder counts as the conversion does.
        std::string dumped;
        const int dump = RunCommand(ShellQuote(VELQUIST_BINARY_DIR "/velquist-pst-dump") + " " + ShellQuote(archive) +
                                        " " + ShellQuote(work.Path() + "/dump") + " 2>&1",
                                    dumped);
        EXPECT_EQ(c.status == 0 ? 0 : 1, dump) << dumped;
        EXPECT_NE(std::string::npos, dumped.find("8 items converted, " + std::to_string(c.failed) + " failed;"))
            << dumped;
        if (!c.lost.empty()) {
            EXPECT_NE(std::string::npos, dumped.find(c.lost)) << dumped;
        }
    }
}

// A ZIP file with nothing of an archive in it, or one cut short before its
// first folder: both commands fail with one line saying so (and that it is
// cut short, and where), and `convert` makes no output folder; beside a real
// archive, that one still converts whole, and the report gives the other a
// block saying why it is not converted, and no folder.
TEST_F(EndToEndLayouts, ZipFilesWithoutFoldersFailWithOneLine) {
    const std::string sample = dir.Path() + "/sample.olm";
    GenerateArchiveFromDescription(R"({"preset": "sample"})", sample);
    const struct {
        const char* name;
        const char* description;
        const char* cause;  // after the line's first sentence
    } cases[] = {
        {"text-files", R"({"preset": "text-files"})", ""},
        {"empty", R"({"preset": "empty"})", ""},
        {"cut", R"({"preset": "sample", "truncate_at": 40})",
         " It is cut short: it ends at byte 40, before its first whole entry, and what followed is lost."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        const std::string archive = work.Path() + "/" + c.name + ".olm";
        GenerateArchiveFromDescription(c.description, archive);
        const std::string line = "The file \"" + archive + "\" holds no Outlook for Mac folders." + c.cause;

        std::string out, err;
        EXPECT_EQ(2, Velquist("list " + ShellQuote(archive), out, err, work.Path()));
        EXPECT_EQ("", out);
        EXPECT_EQ(1, CountOf(err, "holds no Outlook for Mac folders")) << err;
        EXPECT_EQ(1, CountOf(err, "velquist: " + line + "\n")) << err;

        // Named folders too: none to look for, so the archive's failure.
        for (const std::string& more : {std::string(), std::string(" --folder Inbox")}) {
            const std::string alone = work.Path() + "/alone";
            EXPECT_EQ(2,
                      Velquist("convert " + ShellQuote(archive) + " --format mbox --output " + ShellQuote(alone) + more,
                               out, err, work.Path()));
            EXPECT_EQ(1, CountOf(err, "holds no Outlook for Mac folders")) << err;
            EXPECT_EQ(1, CountOf(err, "velquist: " + line + "\n")) << err;
            EXPECT_EQ("", out);
            EXPECT_FALSE(fs::exists(alone));
        }

        const std::string both = work.Path() + "/both";
        EXPECT_EQ(2, Velquist("convert " + ShellQuote(archive) + " " + ShellQuote(sample) + " --format mbox --output " +
                                  ShellQuote(both),
                              out, err, work.Path()));
        const std::string report = ReadFile(both + kReport);
        const std::string block = "Processing Content From: " + archive + "\r\nERROR : " + line + "\r\n\r\n";
        EXPECT_EQ(1, CountOf(report, block)) << report;
        EXPECT_EQ(0, CountOf(report, "Begin processing Folder: /\r\n")) << report;
        // The run failed; its closing lines say it had errors and count the
        // archive not converted, in the report and on the terminal.
        const std::string closing =
            "The whole run, 2 archives:\r\nOperation completed with errors. Please look for "
            "ERROR in export log emitted above.\r\n\r\nTotal number of items "
            "processed:8\r\nTotal number of archives not converted:1\r\n";
        EXPECT_EQ(report.size() - closing.size(), report.rfind(closing)) << report;
        EXPECT_EQ(1, CountOf(out, "Total number of archives not converted:1\n")) << out;
        std::vector<std::string> made;
        for (fs::directory_iterator it(both + "/Converted Data"), end; it != end; ++it)
            made.push_back(it->path().filename().string());
        std::sort(made.begin(), made.end());
        EXPECT_EQ((std::vector<std::string>{"Detailed Conversion Report.txt", "sample.olm"}), made);
        boost::property_tree::ptree store = StoreSummary(CheckConverted(both + "/Converted Data"), "sample.olm");
        EXPECT_EQ(4, store.get<int>("messages", -1));
    }
}

// Encrypted entries are said to be encrypted, each once, and counted as
// failed items in their folder's block as in the totals: an encrypted
// message in its mail folder, an encrypted contacts or calendar document in
// its own folder, which stays (in `list` too) and fails as one item, its
// count being unreadable. Nothing calls them unreachable, damaged or of an
// unknown method. The rest converts, the message with the encrypted
// attachment too.
TEST_F(EndToEndLayouts, EncryptedEntriesAreReportedAsEncrypted) {
    const std::string archive = dir.Path() + "/encrypted.olm";
    GenerateArchiveFromDescription(R"({"messages": [
        {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00000.xml", "subject": "good",
         "message_id": "g@example.com", "plain": "ok"},
        {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00001.xml", "subject": "zipcrypto",
         "message_id": "z@example.com", "plain": "secret", "encrypted": "zipcrypto"},
        {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00002.xml", "subject": "aes",
         "message_id": "a@example.com", "plain": "secret", "method": "deflated", "encrypted": "aes"},
        {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00003.xml", "subject": "attached",
         "message_id": "w@example.com", "plain": "see",
         "attachments": [{"name": "hidden.txt", "data": "secret", "encrypted": "aes"},
                         {"name": "open.txt", "data": "fine"}]}],
        "contacts": [{"path": "Local/Address Book/Contacts.xml", "items": [{"OPFContactCopyDisplayName": "Bob"}]}],
        "entries": [
          {"name": "Local/Address Book/Colleagues.xml", "encrypted": "zipcrypto",
           "data": "<contacts elementCount=\"3\"><contact/><contact/><contact/></contacts>"},
          {"name": "Local/Calendar/Calendar.xml", "encrypted": "aes", "method": "deflated",
           "data": "<appointments elementCount=\"2\"><appointment/><appointment/></appointments>"}]})",
                                   archive);
    std::string listing, err;
    EXPECT_EQ(0, Velquist("list " + ShellQuote(archive), listing, err, dir.Path())) << err;
    for (const char* line :
         {"  /On My Computer/Address Book/Colleagues/\tcontacts\t0\n",
          "  /On My Computer/Calendar/Calendar/\tcalendar\t0\n", "  /On My Computer/Inbox/\tmail\t4\n"})
        EXPECT_EQ(1, CountOf(listing, line)) << line << listing;
    const std::string encrypted = "\" is encrypted: encrypted entries cannot be read";
    for (const char* format : {"eml", "mbox"}) {
        SCOPED_TRACE(format);
        TempDir work;
        std::string brief;
        const std::string out = work.Path() + "/out";
        EXPECT_EQ(3, Velquist("convert " + ShellQuote(archive) + " --format " + format + " --output " + ShellQuote(out),
                              brief, err, work.Path()));
        const std::string report = ReadFile(out + kReport);
        for (const char* entry : {"Local/com.microsoft.__Messages/Inbox/message_00001.xml",
                                  "Local/com.microsoft.__Messages/Inbox/message_00002.xml"}) {
            EXPECT_EQ(1, CountOf(report, std::string("ERROR : The item's document \"") + entry + encrypted + ".\r\n"))
                << entry << "\n"
                << report;
        }
        for (const char* entry : {"Local/Address Book/Colleagues.xml", "Local/Calendar/Calendar.xml"}) {
            EXPECT_EQ(1, CountOf(report, std::string("ERROR : The item's document \"") + entry + encrypted +
                                             ": its items were not converted.\r\n"))
                << entry << "\n"
                << report;
        }
        EXPECT_EQ(1, CountOf(report,
                             "com.microsoft.__Attachments/w@example.com_0000\" of \"" + archive + encrypted + ".\r\n"));
        EXPECT_EQ(1, CountOf(report, "ERROR : Attachment \"hidden.txt\" cannot be opened."));
        for (const std::string& text : {report, err}) {
            for (const char* misleading : {"Failed to retrieve item from data source", "truncated or damaged",
                                           "compression method", "CRC mismatch"})
                EXPECT_EQ(0, CountOf(text, misleading)) << misleading << "\n" << text;
        }
        // Each folder's block counts its failures: the two encrypted
        // messages and the one written without its attachment in the
        // Inbox, each encrypted document in its own folder; the good
        // message and the contact were written.
        EXPECT_EQ(1, CountOf(report, "Failed/Skipped Item Count: 3\r\n")) << report;
        EXPECT_EQ(2, CountOf(report, "Failed/Skipped Item Count: 1\r\n")) << report;
        EXPECT_EQ(5, ReportNumber(brief, "Total number of items failed:"));
        EXPECT_EQ(2, ReportNumber(brief, "Total number of items processed:"));
        boost::property_tree::ptree store = StoreSummary(CheckConverted(out + "/Converted Data"), "encrypted.olm");
        EXPECT_EQ(2, store.get<int>("messages", -1));
        EXPECT_EQ(1, store.get<int>("contacts", -1));
        EXPECT_TRUE(Contains(ArrayOf(store, "attachments"), "open.txt"));
        EXPECT_FALSE(Contains(ArrayOf(store, "attachments"), "hidden.txt"));
    }
}

// An entry whose name gives no path is a failed item named in the report;
// one whose name holds a NUL byte is read whole, and said.
TEST_F(EndToEndLayouts, EntriesWithUnreadableNamesAreNamedInTheReport) {
    const std::string archive = dir.Path() + "/names.olm";
    GenerateArchiveFromDescription(R"({"preset": "sample", "entries": [
        {"name": "/", "data": "lost bytes"},
        {"name": "Local/com.microsoft.__Messages/Outbox/message_00000.xml\u0000.exe",
         "data": "<emails><email><OPFMessageCopySubject>cut name</OPFMessageCopySubject></email></emails>"}]})",
                                   archive);
    std::string brief, err;
    const std::string out = dir.Path() + "/out";
    EXPECT_EQ(3, Velquist("convert " + ShellQuote(archive) + " --format eml --output " + ShellQuote(out), brief, err,
                          dir.Path()));
    const std::string report = ReadFile(out + kReport);
    EXPECT_EQ(1, CountOf(report, "ERROR : The archive entry \"/\" of \"" + archive +
                                     "\" has no usable name: it was not converted.\r\n"))
        << report;
    EXPECT_EQ(1,
              CountOf(report,
                      "The archive entry \"Local/com.microsoft.__Messages/Outbox/message_00000.xml\\0.exe\" "
                      "of \"" +
                          archive + "\" has a name holding a NUL byte: it was read whole, the NUL byte included.\r\n"))
        << report;
    EXPECT_EQ(1, ReportNumber(brief, "Total number of items failed:"));
    EXPECT_EQ(9, ReportNumber(brief, "Total number of items processed:"));
    boost::property_tree::ptree store = StoreSummary(CheckConverted(out + "/Converted Data"), "names.olm");
    EXPECT_TRUE(Contains(ArrayOf(store, "subjects"), "cut name"));
}

// The archive as a Mac zips it again after it was unpacked and shown in
// Finder: every name decomposed, a ".DS_Store" and an "Icon\r" in every
// folder. The real sample, and the generator's with a folder of a name
// that decomposes ("Entwürfe") whose message names its attachment composed,
// list the folders the archive itself lists and convert every item it
// converts, attachments included, read back by Python: exit 0, no ERROR,
// one plain line for Finder's files.
TEST_F(EndToEndLayouts, AnArchiveAMacZippedAgainAfterFinderShowedItConvertsWhole) {
    REQUIRE_SAMPLE_ARCHIVE();
    const std::string drafts = R"("messages": [{"folder": "Local/com.microsoft.__Messages/Entw\u00fcrfe",
        "file": "message_00000.xml", "subject": "Bericht", "message_id": "b@example.com", "plain": "siehe Anhang",
        "attachments": [{"name": "Bericht.txt", "data": "Inhalt", "content_type": "text/plain"}]},
        {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00000.xml", "subject": "hi",
         "message_id": "h@example.com", "plain": "hi"}])";
    const std::string generated = dir.Path() + "/generated.olm";
    const std::string generatedShown = dir.Path() + "/generated-shown.olm";
    GenerateArchiveFromDescription("{" + drafts + "}", generated);
    GenerateArchiveFromDescription(R"({"finder_shown": true, )" + drafts + "}", generatedShown);
    const std::string sampleShown = dir.Path() + "/sample-shown.olm";
    std::string out, err;
    ASSERT_EQ(0,
              RunCommand("/usr/bin/python3 " + ShellQuote(VELQUIST_SOURCE_DIR "/tests/output/rezip_archive.py") + " " +
                             ShellQuote(SampleArchivePath()) + " " + ShellQuote(sampleShown) + " --finder-shown 2>&1",
                         out))
        << out;
    const struct {
        std::string original;
        std::string shown;
        int items;
        int finderFiles;
    } cases[] = {{SampleArchivePath(), sampleShown, 20, 58}, {generated, generatedShown, 2, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        std::string originalFolders, shownFolders;
        EXPECT_EQ(0, Velquist("list " + ShellQuote(c.original), originalFolders, err, dir.Path())) << err;
        EXPECT_EQ(0, Velquist("list " + ShellQuote(c.shown), shownFolders, err, dir.Path())) << err;
        EXPECT_EQ(FolderLines(originalFolders), FolderLines(shownFolders));
        boost::property_tree::ptree stores[2];
        for (int i = 0; i < 2; ++i) {
            const std::string archive = i == 0 ? c.original : c.shown;
            TempDir work;
            std::string brief;
            const std::string output = work.Path() + "/out";
            EXPECT_EQ(0, Velquist("convert " + ShellQuote(archive) + " --format eml --output " + ShellQuote(output),
                                  brief, err, work.Path()))
                << brief << err;
            EXPECT_EQ(c.items, ReportNumber(brief, "Total number of items processed:"));
            const std::string report = ReadFile(output + kReport);
            EXPECT_EQ(0, CountOf(report, "ERROR")) << report;
            EXPECT_EQ(i, CountOf(report, ForArchive("The archive \"ARCHIVE\" holds " + std::to_string(c.finderFiles) +
                                                        " files that Finder leaves in the folders it shows",
                                                    archive)))
                << report;
            stores[i] = StoreSummary(CheckConverted(output + "/Converted Data"), fs::path(archive).filename().string());
            std::vector<std::string> errors = ArrayOf(stores[i], "errors");
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
        for (const char* count : {"messages", "contacts", "events"})
            EXPECT_EQ(stores[0].get<int>(count, -1), stores[1].get<int>(count, -2)) << count;
        for (const char* values : {"subjects", "attachments", "contact_names", "event_summaries"}) {
            std::vector<std::string> original = ArrayOf(stores[0], values), shown = ArrayOf(stores[1], values);
            std::sort(original.begin(), original.end());
            std::sort(shown.begin(), shown.end());
            EXPECT_EQ(original, shown) << values;
        }
    }
}

// Files of an archive's folders that are no item documents: AppleDouble
// files a copy to a FAT disk wrote beside every file, Finder's ".DS_Store"
// and "Icon\r" in every folder it showed (every name decomposed), files of
// a mail folder that hold no message (a ".DS_Store" of another kind, a
// "Thumbs.db", a readme, a stray ".eml", a view's settings, an empty file,
// documents of the messages' root that hold no message and claim none),
// an empty file beside the contacts, a view's settings in the calendar's
// folder, a copy of the contacts beside a contacts document named in
// capitals. None becomes a folder or fails: `list` shows the sample's
// folders, the run succeeds with every item, read back by Python, and the
// report names each file once in a plain line (an AppleDouble file in a
// folder of attachment files is no file that no message names).
TEST_F(EndToEndLayouts, FilesThatAreNoItemsFailNothingAndAreNamed) {
    std::string expectedFolders, err;
    ASSERT_NO_FATAL_FAILURE(ListSample(expectedFolders));
    const struct {
        const char* name;
        const char* description;
        std::vector<std::string> lines;  // in the report, the archive's path as ARCHIVE
    } cases[] = {
        {"apple-double",
         R"({"preset": "sample", "apple_double": true})",
         {"The archive \"ARCHIVE\" holds 11 AppleDouble files, the metadata that copies to FAT or exFAT disks and "
          "some ZIP tools write beside a file, which were skipped: \""}},
        {"finder-shown",
         R"({"preset": "sample", "finder_shown": true})",
         {"The archive \"ARCHIVE\" holds 28 files that Finder leaves in the folders it shows (\".DS_Store\", its "
          "view settings, and \"Icon\\r\", the empty file of a folder's own icon), which hold no items; they were "
          "skipped: \".DS_Store\", \"Icon\\r\", \"Accounts/.DS_Store\", \"Accounts/Icon\\r\", "
          "\"Accounts/me@example.com/.DS_Store\" and 23 more.\r\n"}},
        {"mail-folder-files",
         R"({"preset": "sample", "entries": [
            {"name": "Local/com.microsoft.__Messages/Inbox/.DS_Store", "data": "not Finder's"},
            {"name": "Local/com.microsoft.__Messages/Inbox/Thumbs.db", "data_hex": "d0cf11e0a1b11ae1"},
            {"name": "Local/com.microsoft.__Messages/Inbox/readme.txt", "data": "read me"},
            {"name": "Local/com.microsoft.__Messages/Inbox/stray.eml", "data": "Subject: s\r\n\r\nbody\r\n"},
            {"name": "Local/com.microsoft.__Messages/Inbox/Settings.xml", "data": "<settings><view/></settings>"},
            {"name": "Local/com.microsoft.__Messages/Inbox/empty.txt", "data": ""},
            {"name": "Local/Address Book/empty.txt", "data": ""}]})",
         {"The archive \"ARCHIVE\" holds 6 files in its folder \"Local/com.microsoft.__Messages/Inbox\" that were "
          "not read as items: \".DS_Store\", \"Settings.xml\", \"Thumbs.db\", \"empty.txt\", \"readme.txt\" and 1 "
          "more.\r\n",
          "The archive \"ARCHIVE\" holds 1 file in its folder \"Local/Address Book\" that was not read as items: "
          "\"empty.txt\".\r\n"}},
        {"mail-folder-documents-claiming-none",
         R"({"preset": "sample", "entries": [
            {"name": "Local/com.microsoft.__Messages/Inbox/settings.xml", "data": "<emails/>"},
            {"name": "Local/com.microsoft.__Messages/Inbox/views.xml",
             "data": "<emails xml:space=\"preserve\" elementCount=\"0\"><view/></emails>"}]})",
         {"The archive \"ARCHIVE\" holds 2 files in its folder \"Local/com.microsoft.__Messages/Inbox\" that were "
          "not read as items: \"settings.xml\", \"views.xml\".\r\n"}},
        {"settings-and-copies",
         R"({"preset": "sample", "contacts": [{"path": "Local/Address Book/Contacts.XML", "items": [
            {"OPFContactCopyDisplayName": "Ann"}, {"OPFContactCopyDisplayName": "Bob"}]}], "entries": [
            {"name": "Local/Calendar/Settings.xml", "data": "<settings><view/></settings>"},
            {"name": "Local/Address Book/Contacts.bak", "data": "<contacts/>"}]})",
         {"The archive \"ARCHIVE\" holds 1 file in its folder \"Local/Address Book\" that was not read as items: "
          "\"Contacts.bak\".\r\n",
          "The archive \"ARCHIVE\" holds 1 file in its folder \"Local/Calendar\" that was not read as items: "
          "\"Settings.xml\".\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        const std::string archive = work.Path() + "/" + c.name + ".olm";
        GenerateArchiveFromDescription(c.description, archive);
        std::string listing;
        EXPECT_EQ(0, Velquist("list " + ShellQuote(archive), listing, err, work.Path())) << err;
        EXPECT_EQ(expectedFolders, FolderLines(listing));

        std::string brief;
        const std::string out = work.Path() + "/out";
        EXPECT_EQ(0, Velquist("convert " + ShellQuote(archive) + " --format eml --output " + ShellQuote(out), brief,
                              err, work.Path()))
            << brief << err;
        const std::string report = ReadFile(out + kReport);
        for (const std::string& expected : c.lines) {
            const std::string line = ForArchive(expected, archive);
            EXPECT_EQ(1, CountOf(report, line)) << line << "\n" << report;
            EXPECT_EQ(0, CountOf(report, "ERROR : " + line));
        }
        EXPECT_EQ(0, CountOf(report, "ERROR")) << report;
        EXPECT_EQ(0, CountOf(report, "named by no message")) << report;
        EXPECT_EQ(1, CountOf(report, "Operation completed successfully.")) << report;
        EXPECT_EQ(8, ReportNumber(brief, "Total number of items processed:"));
        EXPECT_EQ(0, ReportNumber(brief, "Total number of items failed:"));
        ExpectSampleItems(StoreSummary(CheckConverted(out + "/Converted Data"), std::string(c.name) + ".olm"));
    }
}
