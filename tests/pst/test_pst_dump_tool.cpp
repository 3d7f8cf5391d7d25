// The velquist-pst-dump tool on a generator archive of mail, contacts and an
// appointment: the files it writes agree with nodes.tsv and with themselves,
// and every heap node starts with the heap header the published layout
// gives (byte 2 0xEC, byte 3 the client signature).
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
        const bool tableNode = type == 13 || type == 14 || id == "671" || id == "692";
        EXPECT_EQ(tableNode ? 0x7C : 0xBC, data[3]) << id;
        if (type == 4 && parent == "8022") ++mailMessages;
        if (type == 4 && parent != "8022") ++otherMessages;
    }
    EXPECT_EQ(2u, mailMessages);
    EXPECT_EQ(3u, otherMessages);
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
    // its own recipient table) inside the other.
    bool found = false;
    for (const auto& node : parents) {
        const fs::path inner = fs::path(outdir) / node.first;
        if (node.second != "8022" || !fs::exists(inner / "671.bin")) continue;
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
    std::ifstream log(scratch.Path("log").c_str());
    std::string summary;
    std::getline(log, summary);
    EXPECT_EQ(0u, summary.find("5 items converted, 0 failed;")) << summary;
}
