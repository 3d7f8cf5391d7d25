// The command-line converter end to end on folder trees that strain output
// names: folders too deep for their files to be named, sibling folders whose
// names clean up to one file name, and a subject of a million characters. In
// every format, read back by Python's email/mailbox, vobject and icalendar.
#include <climits>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "output_test_support.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

const std::string kVelquist = VELQUIST_BINARY_DIR "/velquist";
const char* const kFormats[] = {"eml", "mbox", "apple-mail", "entourage"};
const char kTooDeepLine[] = "Folder placed elsewhere, its full path would be too long: ";
const char kPlacedTotal[] = "Total number of folders placed elsewhere:";

// What Python's readers find below a converted store, one line per item:
// "mail", the file or mailbox it lies in, the first 40 characters of its
// subject; "card" or "event", the directory of its file, its name; and
// "longest", the longest full path of a file in bytes. Only the subject's
// first encoded words are decoded: Python's header parser takes gigabytes
// for the hundred thousand words of a million-character subject.
const char kReadBack[] =
    "import email, email.header, email.policy, mailbox, os, sys, vobject, icalendar\n"
    "root = sys.argv[1]\n"
    "longest = 0\n"
    "def out(*fields):\n"
    "    print('\\t'.join(fields))\n"
    "def subject(data):\n"
    "    m = email.message_from_bytes(data, policy=email.policy.compat32)\n"
    "    words = ' '.join(str(m['subject']).split()[:16])\n"
    "    return str(email.header.make_header(email.header.decode_header(words)))[:40]\n"
    "for d, subdirs, files in os.walk(root):\n"
    "    subdirs.sort()\n"
    "    for f in sorted(files):\n"
    "        path = os.path.join(d, f)\n"
    "        longest = max(longest, len(os.path.abspath(path).encode()))\n"
    "        rel = os.path.relpath(path, root)\n"
    "        if f.endswith('.eml'):\n"
    "            out('mail', os.path.dirname(rel), subject(open(path, 'rb').read()))\n"
    "        elif f.endswith('.vcf'):\n"
    "            for card in vobject.readComponents(open(path, encoding='utf-8').read()):\n"
    "                out('card', os.path.dirname(rel), card.fn.value)\n"
    "        elif f.endswith('.ics'):\n"
    "            for event in icalendar.Calendar.from_ical(open(path, 'rb').read()).walk('VEVENT'):\n"
    "                out('event', os.path.dirname(rel), str(event.get('summary')))\n"
    "        elif open(path, 'rb').read(5) == b'From ':\n"
    "            box = mailbox.mbox(path, create=False)\n"
    "            for key in box.keys():\n"
    "                out('mail', rel, subject(box.get_bytes(key)))\n"
    "out('longest', str(longest))\n";

struct Item {
    std::string container;  // the file, mailbox or directory it lies in
    std::string name;       // subject or name
};

struct ReadBack {
    std::vector<Item> mail, cards, events;
    std::size_t longestPath = 0;
};

ReadBack ReadConverted(const std::string& storeFolder, const std::string& scratch) {
    const std::string script = scratch + "/read_back.py";
    std::ofstream(script.c_str()) << kReadBack;
    std::string out;
    EXPECT_EQ(0, RunCommand("/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(storeFolder) + " 2>&1", out))
        << out;
    ReadBack found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() == 2 && fields[0] == "longest") found.longestPath = std::stoul(fields[1]);
        if (fields.size() != 3) continue;
        const Item item{fields[1], fields[2]};
        if (fields[0] == "mail") found.mail.push_back(item);
        if (fields[0] == "card") found.cards.push_back(item);
        if (fields[0] == "event") found.events.push_back(item);
    }
    return found;
}

// A JSON string for UTF-8 text (the names here need no escapes but quotes).
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string MessageJSON(const std::string& folder, const std::string& subject, int id) {
    return "{\"folder\": " + Quoted("Local/com.microsoft.__Messages/" + folder) +
           ", \"file\": \"message_00000.xml\", \"subject\": " + Quoted(subject) +
           ", \"plain\": \"body\", \"message_id\": \"<m" + std::to_string(id) + "@example.com>\"}";
}

struct Conversion {
    int status = -1;
    std::string brief, report, errors, store;
};

Conversion Convert(const std::string& archive, const std::string& format, const std::string& out,
                   const std::string& options = std::string()) {
    Conversion c;
    const std::string errors = out + ".stderr";
    c.status = RunCommand(ShellQuote(kVelquist) + " convert " + ShellQuote(archive) + " --format " + format +
                              " --output " + ShellQuote(out) + " " + options + " 2>" + ShellQuote(errors),
                          c.brief);
    c.errors = ReadFile(errors);
    c.report = ReadFile(out + "/Converted Data/Detailed Conversion Report.txt");
    c.store = out + "/Converted Data/" + fs::path(archive).filename().string();
    return c;
}

int CountOccurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::set<std::string> Containers(const std::vector<Item>& items) {
    std::set<std::string> containers;
    for (const Item& item : items) containers.insert(item.container);
    return containers;
}

std::set<std::string> Names(const std::vector<Item>& items) {
    std::set<std::string> names;
    for (const Item& item : items) names.insert(item.name);
    return names;
}

class EndToEndFolders : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first"; }
    TempDir dir;
};

}  // namespace

// 45 folders of 120 bytes, each inside the one before, one message each: the
// folders that would lie too deep for their files are made higher up, every
// message is written, the report names each such folder and counts them, and
// the run is a success.
TEST_F(EndToEndFolders, FoldersTooDeepAreMadeHigherUpAndLoseNothing) {
    const int kLevels = 45;
    std::string path, messages;
    std::set<std::string> subjects;
    for (int i = 0; i < kLevels; ++i) {
        path += (i ? "/" : "") + ("F" + std::to_string(100 + i) + std::string(116, 'x'));
        messages += (i ? ", " : "") + MessageJSON(path, "Message " + std::to_string(i), i);
        subjects.insert("Message " + std::to_string(i));
    }
    const std::string archive = dir.Path() + "/deep.olm";
    GenerateArchiveFromDescription("{\"messages\": [" + messages + "]}", archive);

    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        const std::string out = dir.Path() + "/" + format;
        const Conversion c = Convert(archive, format, out);
        EXPECT_EQ(0, c.status) << c.brief;
        EXPECT_NE(std::string::npos, c.report.find("Operation completed successfully."));
        EXPECT_NE(std::string::npos, c.report.find("Total number of items processed:45"));
        EXPECT_EQ(std::string::npos, c.report.find("ERROR")) << c.report;
        EXPECT_EQ(std::string::npos, c.errors.find("ERROR")) << c.errors;

        // One line per folder made higher up, each naming the archive folder
        // and where it went; the closing lines say how many, in both reports.
        const int placed = CountOccurrences(c.report, kTooDeepLine);
        EXPECT_GE(placed, 1);
        EXPECT_EQ(1, CountOccurrences(c.report, kPlacedTotal + std::to_string(placed) + "\r\n"));
        EXPECT_EQ(1, CountOccurrences(c.brief, kPlacedTotal + std::to_string(placed)));
        const std::size_t line = c.report.find(kTooDeepLine);
        ASSERT_NE(std::string::npos, line);
        const std::string named = c.report.substr(line, c.report.find("\r\n", line) - line);
        EXPECT_NE(std::string::npos, named.find(": /On My Computer/F100")) << named;
        EXPECT_NE(std::string::npos, named.find(" saved in " + c.store + "/")) << named;

        const ReadBack found = ReadConverted(c.store, dir.Path());
        EXPECT_EQ(static_cast<std::size_t>(kLevels), found.mail.size());
        EXPECT_EQ(subjects, Names(found.mail));
        EXPECT_EQ(static_cast<std::size_t>(kLevels), Containers(found.mail).size());
        EXPECT_LT(found.longestPath, static_cast<std::size_t>(PATH_MAX));
    }
}

// Sibling folders whose names differ but clean up to one file name ("Café"
// and "Cafe"; "A:B", "A?B" and "A_B"; "x ", " x" and "x") each get a folder
// or mailbox of their own, for mail, contacts and calendars (where the
// format mirrors them), with the merge options too (which still put all
// items of one folder into one file). "Café" composed and decomposed is one
// name, read in one form: its two message folders are one folder holding
// both messages; its two contacts or calendar documents stay two folders.
TEST_F(EndToEndFolders, SiblingsThatCleanToOneNameStayApart) {
    const std::vector<std::string> names = {"Caf\xC3\xA9", "Cafe\xCC\x81", "Cafe", "A:B", "A?B",
                                            "A_B",         "x ",           " x",   "x"};
    std::string messages, contacts, calendars;
    std::set<std::string> subjects, events;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string n = std::to_string(i);
        const std::string sep = i ? ", " : "";
        messages += sep + MessageJSON(names[i], "Mail " + n, static_cast<int>(i));
        contacts += sep + "{\"path\": " + Quoted("Local/Address Book/" + names[i] + ".xml") +
                    ", \"items\": [{\"OPFContactCopyDisplayName\": \"Person " + n +
                    "\"}, {\"OPFContactCopyDisplayName\": \"Other " + n + "\"}]}";
        calendars += sep + "{\"path\": " + Quoted("Local/Calendar/" + names[i] + ".xml") +
                     ", \"items\": [{\"OPFCalendarEventCopySummary\": \"Event " + n +
                     "\", \"OPFCalendarEventCopyStartTime\": \"2021-04-01T12:00:00\", "
                     "\"OPFCalendarEventCopyEndTime\": \"2021-04-01T13:00:00\"}]}";
        subjects.insert("Mail " + n);
        events.insert("Event " + n);
    }
    const std::string archive = dir.Path() + "/siblings.olm";
    GenerateArchiveFromDescription(
        "{\"messages\": [" + messages + "], \"contacts\": [" + contacts + "], \"calendars\": [" + calendars + "]}",
        archive);

    for (const char* format : kFormats) {
        for (const std::string options : {"", "--merge-contacts --merge-calendar"}) {
            SCOPED_TRACE(std::string(format) + " " + options);
            const std::string out = dir.Path() + "/" + format + (options.empty() ? "" : "-merged");
            const Conversion c = Convert(archive, format, out, options);
            EXPECT_EQ(0, c.status) << c.brief;
            EXPECT_NE(std::string::npos, c.report.find("Total number of items processed:36"));
            const ReadBack found = ReadConverted(c.store, dir.Path());
            EXPECT_EQ(subjects, Names(found.mail));
            EXPECT_EQ(names.size() - 1, Containers(found.mail).size());
            EXPECT_EQ(names.size(), found.mail.size());
            // The package's item files are read by its own test.
            if (std::string(format) == "entourage") continue;
            EXPECT_EQ(2 * names.size(), found.cards.size());
            EXPECT_EQ(events, Names(found.events));
            // Apple Mail gathers contacts and events in one place.
            if (std::string(format) == "apple-mail") continue;

            // Each contacts folder holds the two cards of its own document,
            // each calendar folder its one event: in as many files as
            // before, one per folder when merged.
            std::map<std::string, std::set<std::string>> cardsByFolder;
            for (const Item& card : found.cards) cardsByFolder[card.container].insert(card.name);
            EXPECT_EQ(names.size(), cardsByFolder.size());
            for (const auto& folder : cardsByFolder) {
                ASSERT_EQ(2u, folder.second.size()) << folder.first;
                EXPECT_EQ("Other" + folder.second.rbegin()->substr(6), *folder.second.begin()) << folder.first;
            }
            EXPECT_EQ(names.size(), Containers(found.events).size());
            const std::vector<std::string> files = ListFiles(c.store);
            const auto count = [&files](const std::string& extension) {
                int n = 0;
                for (const std::string& f : files) n += fs::path(f).extension() == extension;
                return n;
            };
            EXPECT_EQ(options.empty() ? 18 : 9, count(".vcf"));
            EXPECT_EQ(9, count(".ics"));
        }
    }
}

// A subject of a million characters (a few kilobytes deflated) converts at
// once in every format; the file name made of it is cut.
TEST_F(EndToEndFolders, MillionCharacterSubjectConvertsWithACutName) {
    std::string subject;
    for (int i = 0; i < 1000000; ++i) subject += "\xE4\xB8\xAD";  // U+4E2D
    const std::string archive = dir.Path() + "/long.olm";
    GenerateArchiveFromDescription(
        "{\"method\": \"deflated\", \"messages\": [" + MessageJSON("Inbox", subject, 1) + "]}", archive);
    ASSERT_LT(fs::file_size(archive), 64u * 1024);

    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        const std::string out = dir.Path() + "/" + format;
        const Conversion c = Convert(archive, format, out);
        EXPECT_EQ(0, c.status) << c.brief;
        EXPECT_NE(std::string::npos, c.report.find("Total number of items processed:1"));
        const ReadBack found = ReadConverted(c.store, dir.Path());
        ASSERT_EQ(1u, found.mail.size());
        EXPECT_EQ(subject.substr(0, 40 * 3), found.mail[0].name);
        if (std::string(format) != "eml") continue;
        // "zhong zhong ...": 125 characters, "..." and the number.
        const std::string file = fs::path(ListFiles(c.store + "/Mails").front()).filename().string();
        EXPECT_EQ(128u + std::string("_0.eml").size(), file.size()) << file;
        EXPECT_EQ("zhong zhong ", file.substr(0, 12));
        EXPECT_EQ("..._0.eml", file.substr(file.size() - 9));
    }
}
