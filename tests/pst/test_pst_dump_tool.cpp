// The velquist-pst-dump tool on a generator archive of mail, contacts and an
// appointment: the files it writes agree with nodes.tsv and with themselves,
// every heap node starts with the heap header the published layout gives
// (byte 2 0xEC, byte 3 the client signature), the node set is a whole store
// (message store, table templates, three tables per folder), only folders'
// children name a parent, and no table without rows names a row matrix.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "olm/olm_test_support.h"

namespace fs = boost::filesystem;

namespace {

const char* const kArchive = R"({"messages": [
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m0.xml", "subject": "One", "plain": "body",
   "from": {"name": "A", "address": "a@example.com"}, "to": [{"address": "b@example.com"}],
   "attachments": [{"name": "big.bin", "fill": [7, 20000]},
                   {"name": "fwd.eml", "content_type": "message/rfc822",
                    "data": "Subject: inner\r\n\r\ninner body\r\n"}]},
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m1.xml", "subject": "Two", "html": "<p>x</p>",
   "has_html": "1"}
], "contacts": [{"path": "Local/Address Book/Contacts.xml", "items": [
  {"OPFContactCopyDisplayName": "Zo\u00eb", "OPFContactCopyEmailAddressList": [
     {"tag": "contactEmailAddress", "attrs": {"OPFContactEmailAddressAddress": "zoe@example.com",
                                              "OPFContactEmailAddressType": "0"}}]},
  {"OPFContactCopyDisplayName": "Bob"}]}],
 "calendars": [{"path": "Local/Calendar/Calendar.xml", "items": [
  {"OPFCalendarEventCopySummary": "Weekly", "OPFCalendarEventCopyStartTime": "2021-03-03T09:00:00",
   "OPFCalendarEventCopyEndTime": "2021-03-03T10:00:00", "OPFCalendarEventIsRecurring": "1",
   "OPFCalendarEventCopyTimeZone": "(UTC) Coordinated Universal Time",
   "OPFCalendarEventCopyRecurrence": {"OPFRecurrenceCopyStartDate": "2021-03-03T09:00:00",
     "OPFRecurrenceIsNoEnd": "1", "OPFRecurrencePattern": {"OPFRecurrencePatternType": "OPFRecurrencePatternWeekly",
       "OPFRecurrencePatternInterval": "2", "OPFRecurrencePatternDaysOfWeek": {"wednesday": "1"}}}}]}]
})";

std::string Hex(unsigned id) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", id);
    return text;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path.string().c_str(), std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The block sizes of a .blocks file; each block holds at most one page.
std::uint64_t SumBlocks(const fs::path& path) {
    std::ifstream in(path.string().c_str());
    std::uint64_t total = 0;
    for (std::uint64_t size; in >> size;) {
        EXPECT_LE(size, 8176u) << path;
        total += size;
    }
    return total;
}

std::uint16_t LE16(const std::vector<std::uint8_t>& data, std::size_t at) {
    return static_cast<std::uint16_t>(data.at(at) | (data.at(at + 1) << 8));
}
std::uint32_t LE32(const std::vector<std::uint8_t>& data, std::size_t at) {
    return LE16(data, at) | (static_cast<std::uint32_t>(LE16(data, at + 2)) << 16);
}

// The first data block of a node's .bin (its heap's page 0).
std::vector<std::uint8_t> FirstBlock(const fs::path& bin) {
    std::vector<std::uint8_t> data = ReadBytes(bin);
    fs::path blocks = bin;
    std::ifstream in(blocks.replace_extension(".blocks").string().c_str());
    std::size_t first = 0;
    in >> first;
    data.resize(first);
    return data;
}

// [MS-PST] HN: hidUserRoot at bytes 4-7 of the HNHDR, the page map at ibHnpm
// (bytes 0-1) with cAlloc and then cAlloc + 1 item offsets from byte 4; heap
// id 0xXXXXXXX0 names item (hid >> 5) of block (hid >> 16).
std::vector<std::uint8_t> HeapItem(const std::vector<std::uint8_t>& page0, std::uint32_t hid) {
    EXPECT_EQ(0u, hid >> 16) << "item outside page 0";
    const std::size_t map = LE16(page0, 0);
    const std::size_t index = (hid >> 5) & 0x7FF;
    if (index == 0 || index > LE16(page0, map)) {
        ADD_FAILURE() << "no heap item " << hid;
        return {};
    }
    const std::size_t from = LE16(page0, map + 4 + 2 * (index - 1)), to = LE16(page0, map + 4 + 2 * index);
    return std::vector<std::uint8_t>(page0.begin() + from, page0.begin() + to);
}

// TCINFO's hnidRows (bytes 14-17); a heap id must name a non-empty item,
// since readers take any item named there as rows.
std::uint32_t RowMatrixOf(const fs::path& bin) {
    const std::vector<std::uint8_t> page0 = FirstBlock(bin);
    const std::vector<std::uint8_t> info = HeapItem(page0, LE32(page0, 4));
    EXPECT_EQ(0x7C, info.at(0)) << bin;
    const std::uint32_t rows = LE32(info, 14);
    if (rows != 0 && (rows & 0x1F) == 0) {
        EXPECT_FALSE(HeapItem(page0, rows).empty()) << bin;
    }
    return rows;
}

// A node's files in `folder` agree: data size and block sizes, and its
// subnodes (recursively) in the folder named after it. Returns the number
// of direct subnodes.
std::size_t CheckNodeFiles(const fs::path& folder, const std::string& id, std::uint64_t dataSize) {
    const fs::path bin = folder / (id + ".bin");
    EXPECT_TRUE(fs::exists(bin)) << bin;
    EXPECT_EQ(dataSize, fs::file_size(bin)) << bin;
    EXPECT_EQ(dataSize, SumBlocks(folder / (id + ".blocks"))) << id;
    const fs::path inner = folder / id;
    if (!fs::is_directory(inner)) return 0;
    std::size_t count = 0;
    for (fs::directory_iterator it(inner), end; it != end; ++it) {
        if (it->path().extension() != ".bin") continue;
        const std::string sub = it->path().stem().string();
        CheckNodeFiles(inner, sub, fs::file_size(it->path()));
        ++count;
    }
    return count;
}

// The rows of a table node whose row matrix lies in its heap: TCINFO's
// rgib[TCI_bm] (bytes 8-9) is the size of a row, and each row starts with
// its row id.
std::vector<std::uint32_t> RowIdsOf(const fs::path& bin) {
    const std::uint32_t rows = RowMatrixOf(bin);
    if (rows == 0) return {};
    EXPECT_EQ(0u, rows & 0x1F) << "rows outside the heap: " << bin;
    const std::vector<std::uint8_t> page0 = FirstBlock(bin);
    const std::size_t rowSize = LE16(HeapItem(page0, LE32(page0, 4)), 8);
    const std::vector<std::uint8_t> matrix = HeapItem(page0, rows);
    EXPECT_EQ(0u, matrix.size() % rowSize) << bin;
    std::vector<std::uint32_t> ids;
    for (std::size_t at = 0; at + rowSize <= matrix.size(); at += rowSize) ids.push_back(LE32(matrix, at));
    return ids;
}

// One run of the tool over archive, its nodes written to `out` in scratch:
// its exit status (-1 when it did not exit), the first line it printed, and
// the error lines that begin with its name and hold `piece`.
struct DumpRun {
    int status = -1;
    std::string summary;
    std::size_t errorLines = 0;
    std::string errors;  // all it wrote to standard error
};

DumpRun RunDump(velquist_test::ScratchFolder& scratch, const std::string& archive, const std::string& piece = "") {
    const std::string command = std::string(VELQUIST_BINARY_DIR) + "/velquist-pst-dump '" + archive + "' '" +
                                scratch.Path("out") + "' > '" + scratch.Path("log") + "' 2> '" +
                                scratch.Path("errors") + "'";
    DumpRun run;
    const int status = std::system(command.c_str());
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    std::ifstream log(scratch.Path("log").c_str());
    std::getline(log, run.summary);
    std::ifstream errors(scratch.Path("errors").c_str());
    const std::string tool = "ERROR: velquist-pst-dump - ";
    for (std::string line; std::getline(errors, line);) {
        run.errors += line + "\n";
        if (line.compare(0, tool.size(), tool) == 0 && line.find(piece) != std::string::npos) ++run.errorLines;
    }
    return run;
}

}  // namespace

TEST(PSTDumpTool, WritesEveryNodeOfAConvertedArchive) {
    velquist_test::ScratchFolder scratch;
    const std::string archive = velquist_test::MakeArchive(scratch, "dump", kArchive);
    const std::string outdir = scratch.Path("out");
    const std::string command = std::string(VELQUIST_BINARY_DIR) + "/velquist-pst-dump '" + archive + "' '" + outdir +
                                "' > '" + scratch.Path("log") + "'";
    ASSERT_EQ(0, std::system(command.c_str()));

    std::ifstream table((fs::path(outdir) / "nodes.tsv").string().c_str());
    std::map<std::string, std::string> parents;
    std::size_t mailMessages = 0;
    std::size_t otherMessages = 0;  // contacts and appointments, in folders of their own
    std::size_t lines = 0;
    for (std::string line; std::getline(table, line); ++lines) {
        std::istringstream fields(line);
        std::string id, parent;
        unsigned type = 0;
        std::uint64_t size = 0;
        std::size_t subnodes = 0;
        ASSERT_TRUE(static_cast<bool>(fields >> id >> type >> parent >> size >> subnodes)) << line;
        EXPECT_EQ(type, std::stoul(id, nullptr, 16) & 0x1F) << line;
        EXPECT_EQ(subnodes, CheckNodeFiles(outdir, id, size)) << line;
        parents[id] = parent;
        const std::vector<std::uint8_t> data = ReadBytes(fs::path(outdir) / (id + ".bin"));
        ASSERT_GE(data.size(), 12u) << id;
        EXPECT_EQ(0xEC, data[2]) << id;
        const bool tableNode = type == 13 || type == 14 || type == 15 || id == "671" || id == "692";
        EXPECT_EQ(tableNode ? 0x7C : 0xBC, data[3]) << id;
        if (tableNode) RowMatrixOf(fs::path(outdir) / (id + ".bin"));
        if (type == 4 && parent == "8022") ++mailMessages;
        if (type == 4 && parent != "8022") ++otherMessages;
    }
    EXPECT_EQ(2u, mailMessages);
    EXPECT_EQ(3u, otherMessages);

    // Only folders and messages name a parent folder (the root is its own);
    // every folder has its three tables.
    std::vector<std::string> folders;
    for (const auto& node : parents) {
        const unsigned type = std::stoul(node.first, nullptr, 16) & 0x1F;
        if (type == 2) {
            folders.push_back(node.first);
            EXPECT_EQ("122", node.second) << node.first;
        } else if (type == 4) {
            EXPECT_EQ(2u, std::stoul(node.second, nullptr, 16) & 0x1F) << node.first;
        } else {
            EXPECT_EQ("0", node.second) << node.first;
        }
    }
    EXPECT_EQ(4u, folders.size());  // root, mail, contacts, calendar
    for (const std::string& folder : folders)
        for (unsigned type : {0xD, 0xE, 0xF})
            EXPECT_TRUE(parents.count(Hex((std::stoul(folder, nullptr, 16) & ~0x1Fu) | type))) << folder << type;
    for (const char* fixed : {"21", "61", "60D", "60E", "60F", "671", "692"})
        EXPECT_TRUE(parents.count(fixed)) << fixed;
    // Tables without rows: the templates, the root's contents table, every
    // associated-contents table and the hierarchy tables of the folders
    // without subfolders.
    for (const char* empty : {"60D", "60E", "60F", "671", "692", "12E", "12F", "802D", "802F"})
        EXPECT_EQ(0u, RowMatrixOf(fs::path(outdir) / (std::string(empty) + ".bin"))) << empty;
    EXPECT_NE(0u, RowMatrixOf(fs::path(outdir) / "12D.bin"));
    // One .bin and one .blocks per line, nothing else at the top but the
    // subnode folders and the table.
    std::size_t files = 0;
    for (fs::directory_iterator it(outdir), end; it != end; ++it) {
        if (fs::is_directory(it->path())) {
            EXPECT_TRUE(parents.count(it->path().filename().string())) << it->path();
            continue;
        }
        if (it->path().filename() == "nodes.tsv") continue;
        EXPECT_TRUE(parents.count(it->path().stem().string())) << it->path();
        ++files;
    }
    EXPECT_EQ(2 * lines, files);
    // The message with attachments: its two tables and two attachments; the
    // large data in a subnode of one attachment, the attached message (with
    // its own recipient table) inside the other. Messages without
    // recipients (contacts, appointments without attendees, the second
    // mail) have a recipient table without rows.
    bool found = false;
    std::size_t withoutRecipients = 0;
    for (const auto& node : parents) {
        const fs::path inner = fs::path(outdir) / node.first;
        if (fs::exists(inner / "692.bin") && RowMatrixOf(inner / "692.bin") == 0) ++withoutRecipients;
        if (node.second != "8022" || !fs::exists(inner / "671.bin")) continue;
        EXPECT_NE(0u, RowMatrixOf(inner / "671.bin"));
        EXPECT_NE(0u, RowMatrixOf(inner / "692.bin"));
        found = true;
        EXPECT_TRUE(fs::exists(inner / "692.bin"));
        std::vector<unsigned> nested;
        for (fs::directory_iterator it(inner), end; it != end; ++it) {
            if (!fs::is_directory(it->path())) continue;
            EXPECT_EQ(5u, std::stoul(it->path().filename().string(), nullptr, 16) & 0x1F);
            for (fs::directory_iterator sub(it->path()), subEnd; sub != subEnd; ++sub)
                if (sub->path().extension() == ".bin")
                    nested.push_back(std::stoul(sub->path().stem().string(), nullptr, 16) & 0x1F);
        }
        std::sort(nested.begin(), nested.end());
        EXPECT_EQ((std::vector<unsigned>{4, 0x1F}), nested);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(4u, withoutRecipients);
    std::ifstream log(scratch.Path("log").c_str());
    std::string summary;
    std::getline(log, summary);
    EXPECT_EQ(0u, summary.find("5 items converted, 0 failed;")) << summary;
}

// An archive whose headers give 8 of its 10 message documents sizes they do
// not have: the two readable messages are converted, the eight others count
// as failed, each with an error line, and the exit status says so.
TEST(PSTDumpTool, CountsUnreadableMessagesAsFailed) {
    std::string messages;
    for (int i = 0; i < 10; ++i) {
        messages += std::string(i ? "," : "") + R"({"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m)" +
                    std::to_string(i) + R"(.xml", "subject": "S", "plain": "body")" +
                    (i >= 2 ? R"(, "declared_size": )" + std::to_string(5000 + i) : std::string()) + "}";
    }
    velquist_test::ScratchFolder scratch;
    const std::string archive = velquist_test::MakeArchive(scratch, "lying", "{\"messages\": [" + messages + "]}");
    const DumpRun run = RunDump(scratch, archive,
                                "an item of folder Inbox cannot be read: The item's document "
                                "\"Local/com.microsoft.__Messages/Inbox/m");
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(0u, run.summary.find("2 items converted, 8 failed;")) << run.summary;
    EXPECT_EQ(8u, run.errorLines);
}

// Appointments that do not convert (no start, a start that is no date) are
// failed items and leave no message behind: the calendar folder holds the
// one message that converted, and its contents table that one row.
TEST(PSTDumpTool, FailedItemsLeaveNoMessage) {
    velquist_test::ScratchFolder scratch;
    const std::string archive = velquist_test::MakeArchive(scratch, "failing", R"({"calendars": [
  {"path": "Local/Calendar/Calendar.xml", "items": [
    {"OPFCalendarEventCopySummary": "No start", "OPFCalendarEventCopyEndTime": "2021-03-01T11:00:00"},
    {"OPFCalendarEventCopySummary": "Good", "OPFCalendarEventCopyStartTime": "2021-03-01T10:00:00",
     "OPFCalendarEventCopyEndTime": "2021-03-01T11:00:00"},
    {"OPFCalendarEventCopySummary": "Bad start", "OPFCalendarEventCopyStartTime": "2021-02-30T10:00:00",
     "OPFCalendarEventCopyEndTime": "2021-03-01T11:00:00"}]}]})");
    const std::string outdir = scratch.Path("out");
    EXPECT_EQ(1, RunDump(scratch, archive).status);

    std::ifstream table((fs::path(outdir) / "nodes.tsv").string().c_str());
    std::vector<std::string> messages;
    std::string folder;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent;
        unsigned type = 0;
        ASSERT_TRUE(static_cast<bool>(fields >> id >> type >> parent)) << line;
        if (type != 4) continue;
        messages.push_back(id);
        folder = parent;
    }
    ASSERT_EQ(1u, messages.size());
    const fs::path contents = fs::path(outdir) / (Hex((std::stoul(folder, nullptr, 16) & ~0x1Fu) | 0xE) + ".bin");
    EXPECT_EQ(std::vector<std::uint32_t>{static_cast<std::uint32_t>(std::stoul(messages[0], nullptr, 16))},
              RowIdsOf(contents));
}

// What the tool says and counts of archives that lose items: one cut short
// (its central directory gone with what followed), one written by a
// streaming writer and cut inside its last message, and one whose contacts
// document fails its CRC. The loss counts, at least one item, with its error
// line naming it; never "0 failed" with exit status 0. An archive whose
// central directory is damaged but whose entries run up to it loses nothing.
TEST(PSTDumpTool, CountsWhatACutOrDamagedArchiveLoses) {
    const std::string messages = R"("messages": [
        {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m0.xml", "subject": "S", "plain": "body"},
        {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m1.xml", "subject": "T", "plain": "body"}])";
    const std::string contacts = R"("path": "Local/Address Book/Contacts.xml",
        "items": [{"OPFContactCopyDisplayName": "Ann"}, {"OPFContactCopyDisplayName": "Bob"}])";
    const struct {
        const char* name;
        std::string description;
        const char* summary;
        const char* line;  // a piece of the error line that names the loss; "" for every error line
        int status;
        std::size_t lines;
    } cases[] = {
        {"cut", R"({"cut": "central_directory", )" + messages + R"(, "contacts": [{)" + contacts + "}]}",
         "4 items converted, 1 failed;", "\" is cut short: it ends at byte ", 1, 1},
        {"streamed and cut",
         R"({"data_descriptors": true, "method": "deflated", "truncate_at_entry": {"entry":
             "Local/com.microsoft.__Messages/Inbox/m1.xml", "at": "data"}, )" +
             messages + "}",
         "1 items converted, 2 failed;", "\" is cut short: it ends at byte ", 1, 1},
        {"contacts crc", "{" + messages + R"(, "contacts": [{"bad_crc": true, )" + contacts + "}]}",
         "2 items converted, 2 failed;",
         "cannot be read: The item's document \"Local/Address Book/Contacts.xml\" has a CRC mismatch", 1, 1},
        {"damaged directory",
         R"({"change_bytes": [{"central_record": 0, "at": 0, "to": 81}], )" + messages + R"(, "contacts": [{)" +
             contacts + "}]}",
         "4 items converted, 0 failed;", "", 0, 0},
        {"contacts encrypted",
         "{" + messages + R"(, "entries": [{"name": "Local/Address Book/Contacts.xml", "encrypted": "zipcrypto",
             "data": "<contacts elementCount=\"3\"><contact/><contact/><contact/></contacts>"}]})",
         "2 items converted, 1 failed;",
         "cannot be read: The item's document \"Local/Address Book/Contacts.xml\" is encrypted", 1, 1},
        {"calendar whose records give 4 GB",
         "{" + messages + R"(, "entries": [{"name": "Local/Calendar/Calendar.xml", "declared_size": 4294967593,
             "data": "<appointments elementCount=\"1\"><appointment/></appointments>"}]})",
         "2 items converted, 1 failed;",
         "cannot be read: The item's document \"Local/Calendar/Calendar.xml\" is too large (4294967", 1, 1},
        // Damage after the last entry loses nothing.
        {"end records damaged after the entries",
         R"({"change_end_records": [{"record": "zip64_locator", "at": 3, "to": 8}], "after_archive": {"fill": [0, 4096]}, )" +
             messages + R"(, "contacts": [{)" + contacts + "}]}",
         "4 items converted, 0 failed;", "", 0, 0},
        // A local header whose name the central record contradicts: the
        // record's name, beside the message's folder, is kept.
        {"a folder's '/' made '.' in a local header",
         R"({"change_bytes": [{"local_header": "Local/com.microsoft.__Messages/Inbox/m1.xml", "at": 66, "to": 46}], )" +
             messages + R"(, "contacts": [{)" + contacts + "}]}",
         "4 items converted, 0 failed;", "", 0, 0},
        // A local header one byte damaged, its central record whole: read by
        // the record. The last entry's too, the end record gone.
        {"a message's local header signature damaged",
         R"({"change_bytes": [{"local_header": "Local/com.microsoft.__Messages/Inbox/m1.xml", "at": 1, "to": 74}], )" +
             messages + R"(, "contacts": [{)" + contacts + "}]}",
         "4 items converted, 0 failed;", "", 0, 0},
        {"the last entry's signature damaged, the end record gone",
         R"({"cut": "end_record", "change_bytes": [{"local_entry": -1, "at": 0, "to": 81}], )" + messages +
             R"(, "contacts": [{)" + contacts + "}]}",
         "4 items converted, 0 failed;", "", 0, 0},
        // A streamed entry's record with a damaged CRC: its descriptor's holds.
        {"a streamed entry's record CRC damaged",
         R"({"data_descriptors": true, "change_bytes": [{"central_record": 2, "at": 16, "to": 17}], )" + messages + "}",
         "2 items converted, 0 failed;", "", 0, 0},
        // A streamed copy cut before its directory whose attachment holds a
        // ZIP file after zero bytes: only the cut is lost.
        {"a ZIP file after zero bytes in an attachment of a streamed copy",
         R"({"cut": "central_directory", "data_descriptors": true, "messages": [
             {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m0.xml", "subject": "S", "plain": "body",
              "attachments": [{"name": "backup.img", "before_hex": "000000000000000000000000", "archive":
                {"messages": [{"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m9.xml", "subject": "P"}]}}]},
             {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m1.xml", "subject": "T", "plain": "body"}]})",
         "2 items converted, 1 failed;", "\" is cut short: it ends at byte ", 1, 1},
        // A stored attachment of zeros, streamed: no empty entry at its start.
        {"streamed attachment of zeros",
         R"({"cut": "end_record", "data_descriptors": true, "messages": [
             {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m0.xml", "subject": "S", "plain": "body",
              "attachments": [{"name": "zeros.bin", "fill": [0, 12]}]},
             {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m1.xml", "subject": "T", "plain": "body"}]})",
         "2 items converted, 0 failed;", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velquist_test::ScratchFolder scratch;
        const DumpRun run = RunDump(scratch, velquist_test::MakeArchive(scratch, "lossy", c.description), c.line);
        EXPECT_EQ(c.status, run.status);
        EXPECT_EQ(0u, run.summary.find(c.summary)) << run.summary;
        EXPECT_EQ(c.lines, run.errorLines);
    }
}

// Files of the archive's folders that are no item documents (AppleDouble
// files beside every file, Finder's files in every folder it showed, every
// name decomposed, files of a mail folder that hold no message, empty files,
// a view's settings in the calendar's folder, a copy of the contacts) fail
// nothing: every item converts, exit status 0.
TEST(PSTDumpTool, FilesThatAreNoItemsFailNothing) {
    velquist_test::ScratchFolder scratch;
    const std::string archive = velquist_test::MakeArchive(scratch, "no-items", R"({"apple_double": true,
      "finder_shown": true,
      "messages": [{"folder": "Local/com.microsoft.__Messages/Entw\u00fcrfe", "file": "m0.xml", "subject": "S",
                    "plain": "body", "attachments": [{"name": "a.txt", "data": "text"}]}],
      "contacts": [{"path": "Local/Address Book/Contacts.XML", "items": [{"OPFContactCopyDisplayName": "Ann"}]}],
      "calendars": [{"path": "Local/Calendar/Calendar.xml", "items": [{"OPFCalendarEventCopySummary": "Meet",
        "OPFCalendarEventCopyStartTime": "2021-03-03T09:00:00", "OPFCalendarEventCopyEndTime": "2021-03-03T10:00:00"}]}],
      "entries": [{"name": "Local/Calendar/Settings.xml", "data": "<settings><view/></settings>"},
                  {"name": "Local/Address Book/Contacts.bak", "data": "<contacts/>"},
                  {"name": "Local/Address Book/empty.txt", "data": ""},
                  {"name": "Local/com.microsoft.__Messages/Entw\u00fcrfe/Thumbs.db", "data": "th"},
                  {"name": "Local/com.microsoft.__Messages/Entw\u00fcrfe/readme.txt", "data": "read me"},
                  {"name": "Local/com.microsoft.__Messages/Entw\u00fcrfe/stray.eml", "data": "Subject: s\r\n\r\nb"},
                  {"name": "Local/com.microsoft.__Messages/Entw\u00fcrfe/Settings.xml", "data": "<settings/>"},
                  {"name": "Local/com.microsoft.__Messages/Entw\u00fcrfe/empty.txt", "data": ""}]})");
    const DumpRun run = RunDump(scratch, archive);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(0u, run.summary.find("3 items converted, 0 failed;")) << run.summary;
    EXPECT_EQ(0u, run.errorLines);
}

// A contacts document that declares more items than it holds gives those it
// holds, fails nothing, and the tool says the difference as a warning.
TEST(PSTDumpTool, SaysADocumentThatDeclaresMoreItemsThanItHolds) {
    velquist_test::ScratchFolder scratch;
    const std::string archive = velquist_test::MakeArchive(scratch, "declared", R"({"contacts": [
      {"path": "Local/Address Book/Contacts.xml", "element_count": 5,
       "items": [{"OPFContactCopyDisplayName": "Ann"}, {"OPFContactCopyDisplayName": "Bob"}]}]})");
    const DumpRun run = RunDump(scratch, archive);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(0u, run.summary.find("2 items converted, 0 failed;")) << run.summary;
    EXPECT_NE(
        std::string::npos,
        run.errors.find("velquist-pst-dump: warning: The archive entry \"Local/Address Book/Contacts.xml\" of \"" +
                        archive + "\" declares 5 items but holds only 2.\n"))
        << run.errors;
}
