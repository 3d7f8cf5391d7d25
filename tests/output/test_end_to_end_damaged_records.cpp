// Archives one of whose entries its records describe wrongly, end to end
// through velquist: a local header whose signature, name length, extra
// field length, sizes or CRC one changed byte damaged while its central
// record is whole; a streamed entry whose central record's CRC is damaged
// while the data descriptor after its data is whole; a stored attachment of
// a streamed copy without its directory that holds a ZIP file after zero
// bytes. Every item comes out with its own bytes (read back by Python's
// email, attachments by their digest) in its own folder, or an ERROR or
// WARNING line of the report names what was lost or may differ: never a
// success with less than the archive holds, never an item the archive does
// not hold.
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "output_test_support.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

const std::string kInbox = "Local/com.microsoft.__Messages/Inbox";

// Message n of the Inbox, with one attachment of its own bytes (attachment
// JSON replaces it when given).
std::string InboxMessage(int n, const std::string& attachment = std::string()) {
    const std::string id = std::to_string(n);
    return R"({"folder": ")" + kInbox + R"(", "file": "message_0000)" + id + R"(.xml", "subject": "Message )" + id +
           R"(", "message_id": "m)" + id + R"(@example.com", "plain": "body )" + id + R"(", "attachments": [)" +
           (attachment.empty() ? R"({"name": "a)" + id + R"(.txt", "data": "attachment )" + id + R"( of its own"})"
                               : attachment) +
           "]}";
}

// What a conversion gave: the run, and what the independent readers found.
struct Converted {
    VelquistConvertRun run;
    std::vector<std::string> subjects;
    // Each attachment by name, size and digest, sorted.
    std::vector<std::string> attachments;
    std::vector<std::string> readerErrors;
    // The names of the contacts, then the summaries of the events, each sorted.
    std::vector<std::string> otherItems;
};

Converted ConvertAndRead(const std::string& archive, const std::string& format, const std::string& output) {
    Converted converted;
    fs::create_directories(output);
    converted.run = ConvertWithVelquist(archive, format, output);
    const auto store = StoreSummary(CheckConverted(output + "/Converted Data"), fs::path(archive).filename().string());
    converted.subjects = ArrayOf(store, "subjects");
    std::sort(converted.subjects.begin(), converted.subjects.end());
    if (const auto bytes = store.get_child_optional("attachment_bytes"))
        for (const auto& item : *bytes)
            converted.attachments.push_back(item.second.get<std::string>("name") + " " +
                                            item.second.get<std::string>("size") + " " +
                                            item.second.get<std::string>("md5"));
    std::sort(converted.attachments.begin(), converted.attachments.end());
    converted.readerErrors = ArrayOf(store, "errors");
    for (const char* values : {"contact_names", "event_summaries"}) {
        std::vector<std::string> items = ArrayOf(store, values);
        std::sort(items.begin(), items.end());
        converted.otherItems.insert(converted.otherItems.end(), items.begin(), items.end());
    }
    return converted;
}

// A row of damage: the archive as whole (reference) and as damaged.
struct DamageRow {
    const char* name;
    std::string whole;                // JSON description of the undamaged archive
    std::string damaged;              // of the damaged one
    int failed;                       // items the run counts as failed
    std::vector<std::string> errors;  // the report's ERROR lines (ARCHIVE and SIZE standing for its path and size)
    std::string said;                 // a piece of a plain or WARNING line the report must hold (ARCHIVE too)
};

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Each damaged archive converts, in EML and MBOX, to the items its whole
// copy gives, each with its own subject and attachments of its own bytes:
// the items lost are named in ERROR lines (exactly these) and counted, and
// without a loss the run is a success.
void ExpectEachItemOrItsLoss(const std::vector<DamageRow>& rows) {
    TempDir dir;
    std::map<std::string, Converted> references;
    int run = 0;
    for (const DamageRow& row : rows) {
        SCOPED_TRACE(row.name);
        ++run;
        const std::string whole = dir.Path() + "/whole" + std::to_string(run) + ".olm";
        const std::string damaged = dir.Path() + "/damaged" + std::to_string(run) + ".olm";
        GenerateArchiveFromDescription(row.whole, whole);
        GenerateArchiveFromDescription(row.damaged, damaged);
        std::vector<std::string> errors = row.errors;
        std::string said = row.said;
        ReplaceAll(said, "ARCHIVE", damaged);
        for (std::string& line : errors) {
            ReplaceAll(line, "ARCHIVE", damaged);
            ReplaceAll(line, "SIZE", std::to_string(fs::file_size(damaged)));
        }
        for (const char* format : {"eml", "mbox"}) {
            SCOPED_TRACE(format);
            const std::string key = row.whole + format;
            if (!references.count(key))
                references[key] = ConvertAndRead(whole, format, dir.Path() + "/ref" + std::to_string(run) + format);
            const Converted& reference = references[key];
            ASSERT_EQ(0, reference.run.status) << reference.run.report;
            const Converted got = ConvertAndRead(damaged, format, dir.Path() + "/out" + std::to_string(run) + format);
            EXPECT_EQ(row.failed ? 3 : 0, got.run.status) << got.run.brief;
            EXPECT_EQ(errors, ReportErrorLines(got.run.report)) << got.run.report;
            EXPECT_EQ(ClosingCount(reference.run.brief, "Total number of items processed:"),
                      ClosingCount(got.run.brief, "Total number of items processed:"));
            EXPECT_EQ(row.failed, ClosingCount(got.run.brief, "Total number of items failed:"));
            EXPECT_EQ(reference.subjects, got.subjects);
            EXPECT_EQ(reference.attachments, got.attachments);
            EXPECT_TRUE(got.readerErrors.empty());
            EXPECT_NE(std::string::npos, got.run.report.find(said)) << got.run.report;
        }
    }
}

std::string WithChange(const std::string& description, const std::string& change) {
    return R"({"change_bytes": [)" + change + "], " + description.substr(1);
}

// The message files of a converted archive (EML) by their paths, each as
// written but for its MIME boundaries, which differ from run to run.
std::map<std::string, std::string> MessageFiles(const std::string& output, const std::string& archive) {
    static const std::regex boundary("----=_NEXTPART_[A-Z]+_[0-9]+\\.[0-9a-f]+");
    const std::string mails = output + "/Converted Data/" + fs::path(archive).filename().string() + "/Mails";
    std::map<std::string, std::string> files;
    for (const std::string& file : ListFiles(mails))
        files[file] = std::regex_replace(ReadFile(mails + "/" + file), boundary, "BOUNDARY");
    return files;
}

// One field of the records of the entries a real ZIP tool wrote, damaged
// in one entry per copy (see tests/output/zip_with_tool.py).
struct ToolDamage {
    const char* writer;   // "bsdtar-deflated", "zip-fz", "7zip", "python-pipe-zip64-stored"...
    const char* field;    // "local-extra-length", "central-uncompressed-size"
    const char* entries;  // "files", "empty", "attachments"
    std::vector<int> values;
    std::string said;  // a piece of the plain line each copy's report holds
};

// Messages with attachment files (an empty one among them), a contacts and
// a calendar document, written again by real ZIP tools.
const std::string kToolArchive =
    R"({"messages": [)" +
    InboxMessage(0, R"({"name": "empty.txt", "data": ""}, {"name": "notes.txt", "data": "a line of notes\n",
                       "repeat": 20})") +
    "," + InboxMessage(1, R"({"name": "pic.bin", "fill": [200, 241]})") + "," + InboxMessage(2) +
    R"(], "contacts": [{"path": "Local/Address Book/Contacts.xml",
            "items": [{"OPFContactCopyDisplayName": "Ann One"}, {"OPFContactCopyDisplayName": "Bob Two"}]}],
        "calendars": [{"path": "Local/Calendar/Calendar.xml", "items": [{"OPFCalendarEventCopySummary": "Meeting",
            "OPFCalendarEventCopyStartTime": "2021-04-01T12:00:00",
            "OPFCalendarEventCopyEndTime": "2021-04-01T13:00:00"}]}]})";

const char kReadByRecord[] =
    "The local header of the entry \"NAME\" of the archive \"ARCHIVE\" is damaged (its extra field length): the entry "
    "was read by its central directory record";
const char kReadByLocalHeader[] =
    "The central directory record of the entry \"NAME\" of the archive \"ARCHIVE\" disagrees with its local header on "
    "its sizes: the entry was read by its local header.";
const char kReadByDescriptor[] =
    "The central directory record of the entry \"NAME\" of the archive \"ARCHIVE\" disagrees with the data descriptor "
    "after its data on its sizes: the entry was read by its data descriptor, which its data fits.";

// The generator's archive of description, written again by each row's
// tool, converts in each copy the row damaged as the tool's whole archive
// does: the same messages, attachments of the same bytes, contacts and
// events, the same message files byte for byte, exit 0 and no ERROR; a
// plain line names the entry and what was read otherwise (NAME and ARCHIVE
// in the row's words standing for the entry and the damaged archive).
void ExpectToolCopiesWhole(const std::string& description, const std::vector<ToolDamage>& rows) {
    TempDir dir;
    const std::string source = dir.Path() + "/source.olm";
    GenerateArchiveFromDescription(description, source);
    const std::string script = "/usr/bin/python3 " + ShellQuote(VELQUIST_SOURCE_DIR "/tests/output/zip_with_tool.py");
    int run = 0;
    for (const ToolDamage& row : rows) {
        SCOPED_TRACE(std::string(row.writer) + ", " + row.field);
        const std::string folder = dir.Path() + "/" + std::to_string(++run);
        fs::create_directories(folder);
        std::string command = script + " " + ShellQuote(source) + " " + ShellQuote(folder) + " " + row.writer + " " +
                              row.field + " " + row.entries;
        for (const int value : row.values) command += " " + std::to_string(value);
        std::string copies;
        ASSERT_EQ(0, RunCommand(command + " 2>&1", copies)) << copies;
        const Converted reference = ConvertAndRead(folder + "/whole.olm", "eml", folder + "/reference");
        ASSERT_EQ(0, reference.run.status) << reference.run.report;
        // Every tool's whole archive is read by its directory, Info-ZIP's
        // streamed Zip64 one (its directory's offset escaped to a Zip64 end
        // record it leaves out) too.
        EXPECT_EQ(std::string::npos, reference.run.report.find("The central directory of the archive"))
            << reference.run.report;
        const auto messages = MessageFiles(folder + "/reference", "whole.olm");
        int copy = 0;
        std::istringstream lines(copies);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t tab = line.find('\t');
            const std::string archive = line.substr(0, tab);
            const std::string entry = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
            SCOPED_TRACE(line);
            ++copy;
            const Converted got = ConvertAndRead(archive, "eml", folder + "/out" + std::to_string(copy));
            EXPECT_EQ(0, got.run.status) << got.run.brief;
            EXPECT_EQ(std::vector<std::string>(), ReportErrorLines(got.run.report)) << got.run.report;
            EXPECT_EQ(ClosingCount(reference.run.brief, "Total number of items processed:"),
                      ClosingCount(got.run.brief, "Total number of items processed:"));
            EXPECT_EQ(reference.subjects, got.subjects);
            EXPECT_EQ(reference.attachments, got.attachments);
            EXPECT_EQ(reference.otherItems, got.otherItems);
            EXPECT_TRUE(got.readerErrors.empty());
            // Byte for byte: an empty part is written as the whole archive's.
            EXPECT_TRUE(messages == MessageFiles(folder + "/out" + std::to_string(copy), archive));
            std::string said = row.said;
            ReplaceAll(said, "NAME", entry);
            ReplaceAll(said, "ARCHIVE", archive);
            EXPECT_NE(std::string::npos, got.run.report.find(said)) << got.run.report;
        }
        EXPECT_GT(copy, 0) << copies;
    }
}

}  // namespace

// One byte of one local header changed, its central record whole: the
// record says where the header begins and what it holds, the header's
// fixed fields are checked against it, and where the header's lengths are
// damaged the data's CRC finds where the data begins. Streamed entries too
// (their sizes in a descriptor, 32- or 64-bit), the last entry of an archive whose
// directory is found only by its records (its end record gone, or zeros
// after it), a directory entry, a document that converts nothing, an
// attachment, and archives of one and two entries.
TEST(EndToEndDamagedRecords, ADamagedLocalHeaderLosesNothingItsWholeRecordDescribes) {
    const std::string threeMessages =
        R"({"messages": [)" + InboxMessage(0) + "," + InboxMessage(1) + "," + InboxMessage(2) + "]}";
    const std::string streamed = R"({"data_descriptors": true, "method": "deflated", )" + threeMessages.substr(1);
    // Streamed with 64-bit descriptor sizes: each local header escapes its
    // sizes to a Zip64 block of zeros, which an extra field length of 0
    // would leave to be read as the start of the data.
    const std::string streamedZip64Stored =
        R"({"data_descriptors": {"zip64": true}, "method": "stored", )" + threeMessages.substr(1);
    const std::string streamedZip64Deflated =
        R"({"data_descriptors": {"zip64": true}, "method": "deflated", )" + threeMessages.substr(1);
    const std::string withContacts = R"({"messages": [)" + InboxMessage(0) + "," + InboxMessage(1) +
                                     R"(], "contacts": [{"path": "Local/Address Book/Contacts.xml",
            "items": [{"OPFContactCopyDisplayName": "Ann One"}, {"OPFContactCopyDisplayName": "Bob Two"}]}]})";
    const std::string withTasks =
        withContacts.substr(0, withContacts.size() - 1) +
        R"(, "tasks": [{"path": "Local/Tasks/Tasks.xml", "items": [{"OPFTaskCopyName": "Call"}]}]})";
    const std::string contactsAlone = R"({"contacts": [{"path": "Local/Address Book/Contacts.xml",
            "items": [{"OPFContactCopyDisplayName": "Ann One"}]}]})";
    const std::string oneMessage = R"({"messages": [)" + InboxMessage(0) + "]}";
    // The document's local header: 30 fixed bytes (the signature at 0, the
    // CRC at 14, the name length at 26, the extra field length at 28), its
    // 54-byte name, a 20-byte Zip64 block of its sizes (none when streamed).
    const auto header = [](const std::string& entry, int at, int to) {
        return R"({"local_header": ")" + entry + R"(", "at": )" + std::to_string(at) + R"(, "to": )" +
               std::to_string(to) + "}";
    };
    const std::string message1 = kInbox + "/message_00001.xml";
    const std::string attachment1 = kInbox + "/com.microsoft.__Attachments/m1@example.com_0000";
    const std::string byRecord = "is damaged (its ";
    const std::string lastEntry = R"({"local_entry": -1, "at": 1, "to": 74})";
    // Each row: the whole archive, the change, a piece of the plain line
    // that says what was read by the record; nothing is lost.
    const struct {
        const char* name;
        const std::string& whole;
        std::string change;
        std::string said;
        std::string damagedFields = "";  // fields of the damaged description put before the change
    } damage[] = {
        {"signature", threeMessages, header(message1, 1, 0x4A),
         byRecord + "signature): the entry was read by its central directory record."},
        {"name length one more", threeMessages, header(message1, 26, 55),
         byRecord + "name length): the entry was read by its central directory record, its data where its CRC"},
        {"name length one less", threeMessages, header(message1, 26, 53), byRecord + "name length)"},
        {"extra field length one more", threeMessages, header(message1, 28, 21), byRecord + "extra field length)"},
        {"extra field length one less", threeMessages, header(message1, 28, 19), byRecord + "extra field length)"},
        {"extra field length 128 more", threeMessages, header(message1, 28, 148), byRecord + "extra field length)"},
        {"uncompressed size", threeMessages, header(message1, 30 + 54 + 4, 9),
         "disagrees with its local header on its sizes: the entry was read by its central directory record"},
        {"CRC", threeMessages, header(message1, 14, 0x11),
         "disagrees with its local header on its CRC: the entry was read by its central directory record"},
        {"streamed: signature", streamed, header(message1, 0, 0x51), byRecord + "signature)"},
        {"streamed: name length", streamed, header(message1, 26, 55), byRecord + "name length)"},
        {"streamed: extra field length", streamed, header(message1, 28, 1), byRecord + "extra field length)"},
        {"streamed, 64-bit sizes, stored: extra field length 0", streamedZip64Stored, header(message1, 28, 0),
         byRecord + "extra field length)"},
        {"streamed, 64-bit sizes, deflated: extra field length 0", streamedZip64Deflated, header(message1, 28, 0),
         byRecord + "extra field length)"},
        {"streamed, 64-bit sizes: an attachment's extra field length 0", streamedZip64Deflated,
         header(attachment1, 28, 0), byRecord + "extra field length)"},
        {"an attachment's signature", threeMessages, header(attachment1, 2, 0x13), byRecord + "signature)"},
        {"a directory entry's signature", threeMessages, header("Accounts/", 1, 0x4A), "\"Accounts/\" of the archive"},
        {"a tasks document's name length", withTasks, header("Local/Tasks/Tasks.xml", 26, 22),
         byRecord + "name length)"},
        {"the last entry's signature, the end record gone", withContacts, lastEntry, byRecord + "signature)",
         R"("cut": "end_record", )"},
        {"the last entry's signature, zeros after the archive", withContacts, lastEntry,
         "up to the directory, and none was lost", R"("after_archive": {"fill": [0, 102400]}, )"},
        {"an archive of one entry", contactsAlone, header("Local/Address Book/Contacts.xml", 0, 0x51),
         byRecord + "signature)"},
        {"an archive of two entries", oneMessage, header(kInbox + "/message_00000.xml", 28, 21),
         byRecord + "extra field length)"},
    };
    std::vector<DamageRow> rows;
    for (const auto& row : damage)
        rows.push_back(DamageRow{row.name,
                                 row.whole,
                                 "{" + row.damagedFields + WithChange(row.whole, row.change).substr(1),
                                 0,
                                 {},
                                 row.said});
    ExpectEachItemOrItsLoss(rows);
}

// A streamed entry's CRC is given by its central record and again by the
// data descriptor after its data: one changed byte of the record's CRC
// leaves the descriptor's, which the data fits, in each form a descriptor
// takes, stored and deflated.
TEST(EndToEndDamagedRecords, AStreamedEntrysDescriptorWitnessesItsCRC) {
    std::vector<DamageRow> rows;
    const char* const forms[][2] = {{"with its signature", "true"},
                                    {"without its signature", R"({"signature": false})"},
                                    {"with 64-bit sizes", R"({"zip64": true})"}};
    for (const auto& form : forms) {
        for (const char* method : {"stored", "deflated"}) {
            const std::string whole = std::string(R"({"data_descriptors": )") + form[1] + R"(, "method": ")" + method +
                                      R"(", "messages": [)" + InboxMessage(0) + "," + InboxMessage(1) + "," +
                                      InboxMessage(2) + "]}";
            // The records: each message's attachment, document and an
            // "Accounts/" entry; the second document's is record 4.
            rows.push_back(DamageRow{form[0],
                                     whole,
                                     WithChange(whole, R"({"central_record": 4, "at": 16, "to": 17})"),
                                     0,
                                     {},
                                     "disagrees with the data descriptor after its data on its CRC: the entry was "
                                     "read by its data descriptor, which its data fits."});
        }
    }
    ExpectEachItemOrItsLoss(rows);
}

// An entry's sizes are witnessed as its CRC is. In a streamed archive each
// central record's compressed or uncompressed size one more or one less than
// the truth (one less only where it is not 0), or its uncompressed size so
// large no document may hold it, stored and deflated: the data and the
// descriptor after it agree, so the entry is read by them and every byte
// comes out. In a plain deflated archive each local header's
// uncompressed size 0 or one off, in its fixed bytes or its Zip64 block: the
// data inflates to the record's size with the record's CRC, so the entry is
// read by its record. No loss, no ERROR, exit 0.
namespace {

// Two messages with an attachment each. In archive order: each message's
// attachment, its document and an "Accounts/" entry (a folder, of no bytes).
const std::string kTwoMessages = R"("messages": [)" + InboxMessage(0) + "," + InboxMessage(1) + "]}";
const std::vector<std::string> kTwoMessagesEntries{
    kInbox + "/com.microsoft.__Attachments/m0@example.com_0000", kInbox + "/message_00000.xml", "Accounts/",
    kInbox + "/com.microsoft.__Attachments/m1@example.com_0000", kInbox + "/message_00001.xml", "Accounts/"};

std::string ChangedField(const std::string& record, int index, size_t at, const std::string& change, int width) {
    return R"({")" + record + R"(": )" + std::to_string(index) + R"(, "at": )" + std::to_string(at) + ", " + change +
           R"(, "width": )" + std::to_string(width) + "}";
}

// Rows whose names are kept beside them, as DamageRow only points to its name.
struct NamedDamageRows {
    std::vector<std::string> names;
    std::vector<DamageRow> rows;

    void Add(std::string name, DamageRow row) {
        names.push_back(std::move(name));
        rows.push_back(std::move(row));
    }
    void Expect() {
        for (size_t i = 0; i < rows.size(); ++i) rows[i].name = names[i].c_str();
        ExpectEachItemOrItsLoss(rows);
    }
};

// A streamed archive's central record's compressed size (at 20) and
// uncompressed size (at 24): one off, and, its top byte set, far past what
// a document may hold.
void ExpectStreamedRecordSizesOutvoted(const char* method) {
    const struct {
        const char* name;
        int at;
        const char* change;
        int width;
    } recordChanges[] = {{"compressed size +1", 20, R"("add": 1)", 4},
                         {"compressed size -1", 20, R"("add": -1)", 4},
                         {"uncompressed size +1", 24, R"("add": 1)", 4},
                         {"uncompressed size -1", 24, R"("add": -1)", 4},
                         {"uncompressed size's top byte 255", 27, R"("to": 255)", 1}};
    const std::string whole =
        std::string(R"({"zip64": false, "data_descriptors": true, "method": ")") + method + R"(", )" + kTwoMessages;
    NamedDamageRows damage;
    for (size_t i = 0; i < kTwoMessagesEntries.size(); ++i) {
        const std::string& entry = kTwoMessagesEntries[i];
        for (const auto& change : recordChanges) {
            if (entry == "Accounts/" && std::string(change.change) != R"("add": 1)") continue;
            damage.Add(std::string("streamed, ") + method + ", record " + std::to_string(i) + "'s " + change.name,
                       DamageRow{nullptr,
                                 whole,
                                 WithChange(whole, ChangedField("central_record", static_cast<int>(i), change.at,
                                                                change.change, change.width)),
                                 0,
                                 {},
                                 entry == "Accounts/"
                                     ? std::string()
                                     : "\"" + entry +
                                           "\" of the archive \"ARCHIVE\" disagrees with the data descriptor after "
                                           "its data on its sizes: the entry was read by its data descriptor, which "
                                           "its data fits."});
        }
    }
    damage.Expect();
}

// A plain deflated archive's local header's uncompressed size 0 or one off,
// in its fixed bytes (at 22) or its Zip64 block (after the name, at its
// fifth byte).
void ExpectLocalHeaderSizesOutvoted(bool zip64) {
    const std::string whole =
        std::string(R"({"zip64": )") + (zip64 ? "true" : "false") + R"(, "method": "deflated", )" + kTwoMessages;
    NamedDamageRows damage;
    for (size_t i = 0; i < kTwoMessagesEntries.size(); ++i) {
        const std::string& entry = kTwoMessagesEntries[i];
        for (const char* change : {R"("to": 0)", R"("add": 1)", R"("add": -1)"}) {
            if (entry == "Accounts/" && std::string(change) != R"("add": 1)") continue;
            damage.Add(
                std::string("local header ") + std::to_string(i) + "'s uncompressed size" +
                    (zip64 ? " in its Zip64 block, " : ", ") + change,
                DamageRow{nullptr,
                          whole,
                          WithChange(whole, ChangedField("local_entry", static_cast<int>(i),
                                                         zip64 ? 30 + entry.size() + 4 : 22, change, zip64 ? 8 : 4)),
                          0,
                          {},
                          "\"" + entry +
                              "\" of the archive \"ARCHIVE\" disagrees with its local header on its sizes: "
                              "the entry was read by its central directory record, which its data fits."});
        }
    }
    damage.Expect();
}

}  // namespace

TEST(EndToEndDamagedRecords, TheDataDecidesBetweenTheSizesAStoredStreamedEntrysRecordsGive) {
    ExpectStreamedRecordSizesOutvoted("stored");
}

TEST(EndToEndDamagedRecords, TheDataDecidesBetweenTheSizesADeflatedStreamedEntrysRecordsGive) {
    ExpectStreamedRecordSizesOutvoted("deflated");
}

TEST(EndToEndDamagedRecords, TheDataDecidesBetweenTheSizesAnEntrysRecordsGive) {
    ExpectLocalHeaderSizesOutvoted(false);
}

TEST(EndToEndDamagedRecords, TheDataDecidesBetweenTheSizesAnEntrysRecordsGiveInItsZip64Block) {
    ExpectLocalHeaderSizesOutvoted(true);
}

// Entries whose data is truly empty, and many attachments that hide ZIP
// files: every message comes out with its own attachments. Nine stored
// attachments, each holding a streamed ZIP file after zero bytes, in a
// streamed copy without its directory: each attachment is read to its own
// descriptor, whatever number of them there are (only the missing
// directory's loss is named). An empty stored attachment of a streamed copy
// cut where its directory begins or inside its first record: its descriptor
// of no bytes carries its signature, which begins no file's data, so the
// attachment ended there and every message comes out (the cut before the
// directory counted as the loss of what may have followed). An attachment whose local header's extra field length is
// damaged, the end record gone, empty or of one byte: read by its central
// record, the empty one's end where the next record begins.
TEST(EndToEndDamagedRecords, EmptyEntriesAndManyZipFilesInsideAttachmentsLoseNoItem) {
    const std::string phantom =
        R"({"folder": ")" + kInbox + R"(", "file": "message_00099.xml", "subject": "PHANTOM", "plain": "made up"})";
    const std::string hiding = R"({"name": "backup.img", "before_hex": "000000000000000000000000", )"
                               R"("archive": {"data_descriptors": true, "messages": [)" +
                               phantom + "]}}";
    std::string nine;
    for (int n = 0; n < 9; ++n) nine += (n ? "," : "") + InboxMessage(n, hiding);
    const std::string first = kInbox + "/com.microsoft.__Attachments/m0@example.com_0000";
    const auto threeMessages = [](const std::string& data) {
        return R"("messages": [)" + InboxMessage(0, R"({"name": "first.bin", "data": ")" + data + R"("})") + "," +
               InboxMessage(1) + "," + InboxMessage(2) + "]}";
    };
    const std::string lostAfterAccounts =
        "The archive \"ARCHIVE\" is cut short: it ends at byte SIZE, after the entry \"Accounts/\", and whatever "
        "followed that entry is lost. This counts as one failed item, as how many items were lost cannot be told.";
    const std::string noneLost =
        "its entries were read from their local headers up to the directory, and none was lost.";
    std::vector<DamageRow> rows{
        {"nine attachments each hiding a streamed ZIP file, no directory",
         R"({"data_descriptors": true, "messages": [)" + nine + "]}",
         R"({"cut": "central_directory", "data_descriptors": true, "messages": [)" + nine + "]}",
         1,
         {lostAfterAccounts},
         "begins with bytes that read as the data descriptor of an empty entry, but the walk of the archive broke off"},
    };
    const struct {
        const char* name;
        int into;
    } directoryCuts[] = {{"an empty first attachment, cut where the directory begins", 0},
                         {"an empty first attachment, cut 10 bytes into the directory", 10},
                         {"an empty first attachment, cut 20 bytes into the directory", 20},
                         {"an empty first attachment, cut 60 bytes into the directory", 60}};
    for (const auto& cut : directoryCuts) {
        const bool atStart = cut.into == 0;
        rows.push_back({cut.name, R"({"data_descriptors": true, )" + threeMessages(""),
                        R"({"data_descriptors": true, "truncate_in_directory": )" + std::to_string(cut.into) + ", " +
                            threeMessages(""),
                        atStart ? 1 : 0,
                        atStart ? std::vector<std::string>{lostAfterAccounts} : std::vector<std::string>{},
                        atStart ? "is damaged or missing: its entries were read from their local headers." : noneLost});
    }
    // 0 leaves the header no Zip64 block of its sizes; 21 misplaces what
    // follows it by a byte.
    const struct {
        const char* name;
        const char* data;
        int extraLength;
    } headers[] = {{"an empty attachment's extra field length damaged to 0, no end record", "", 0},
                   {"a one-byte attachment's extra field length damaged to 0, no end record", "x", 0},
                   {"an empty attachment's extra field length damaged to 21, no end record", "", 21},
                   {"a one-byte attachment's extra field length damaged to 21, no end record", "x", 21}};
    for (const auto& h : headers) {
        const std::string data = h.data;
        rows.push_back({h.name,
                        "{" + threeMessages(data),
                        R"({"cut": "end_record", "change_bytes": [{"local_header": ")" + first +
                            R"(", "at": 28, "to": )" + std::to_string(h.extraLength) + "}], " + threeMessages(data),
                        0,
                        {},
                        "is damaged (its extra field length): the entry was read by its central directory record, " +
                            std::string(data.empty() ? "its end where the next record begins."
                                                     : "its data where its CRC finds it.")});
    }
    ExpectEachItemOrItsLoss(rows);
}

// A streamed copy cut before its directory whose stored attachment holds a
// ZIP file (a backup, an installer, a disk image) after zero bytes, which
// read as the data descriptor of an empty entry followed by a local header:
// the walk that went into the attachment breaks off at that file's own
// directory, so the attachment runs on to the descriptor of its whole size,
// after which the walk goes on through the archive. Nothing inside it is an
// item: both messages, the attachment whole, and only the cut's loss named.
// Where the walk into the attachment would hold as well (the ZIP inside is
// cut itself and its last entry runs to the end of the file), a WARNING
// says that either ending holds.
TEST(EndToEndDamagedRecords, AZipFileInsideAnAttachmentGivesNoItem) {
    const std::string phantom =
        R"({"folder": ")" + kInbox + R"(", "file": "message_00009.xml", "subject": "PHANTOM", "plain": "made up"})";
    const struct {
        const char* name;
        std::string attachment;  // JSON fields of the attachment's data
        bool eitherHolds;
    } payloads[] = {
        {"a ZIP file after 12 zero bytes",
         R"("before_hex": "000000000000000000000000", "archive": {"messages": [)" + phantom + "]}", false},
        {"a streamed ZIP file after 12 zero bytes",
         R"("before_hex": "000000000000000000000000", "archive": {"data_descriptors": true, "messages": [)" + phantom +
             "]}",
         false},
        {"a deflated ZIP file after 12 zero bytes",
         R"("before_hex": "000000000000000000000000", "archive": {"method": "deflated", "messages": [)" + phantom +
             "]}",
         false},
        {"a ZIP file without its directory after 12 zero bytes",
         R"("before_hex": "000000000000000000000000", "archive": {"cut": "central_directory", "messages": [)" +
             phantom + "]}",
         false},
        {"a ZIP file after 20 zero bytes",
         R"("before_hex": "0000000000000000000000000000000000000000", "archive": {"messages": [)" + phantom + "]}",
         false},
        {"a ZIP file after an empty descriptor with its signature",
         R"("before_hex": "504b0708000000000000000000000000", "archive": {"messages": [)" + phantom + "]}", false},
        {"an empty ZIP file after 12 zero bytes",
         R"("before_hex": "000000000000000000000000", "data_hex": "504b0506000000000000000000000000000000000000")",
         false},
        {"a cut ZIP file whose last entry runs to the end, after 12 zero bytes",
         R"("before_hex": "000000000000000000000000", "archive": {"cut": "central_directory",
            "descriptor_flag_only": true, "messages": [)" +
             phantom + "]}",
         true},
    };
    const char* const forms[][2] = {{"with its signature", "true"},
                                    {"without its signature", R"({"signature": false})"},
                                    {"with 64-bit sizes", R"({"zip64": true})"}};
    std::vector<std::string> names;
    std::vector<DamageRow> rows;
    for (const auto& payload : payloads) {
        for (const auto& form : forms) {
            names.push_back(std::string(payload.name) + ", descriptors " + form[0]);
            const std::string messages = R"("messages": [)" +
                                         InboxMessage(0, R"({"name": "backup.img", )" + payload.attachment + "}") +
                                         "," + InboxMessage(1) + "]}";
            DamageRow row{
                nullptr,
                "{" + messages,
                R"({"cut": "central_directory", "data_descriptors": )" + std::string(form[1]) + ", " + messages,
                1,
                {"The archive \"ARCHIVE\" is cut short: it ends at byte SIZE, after the entry \"Accounts/\", "
                 "and whatever followed that entry is lost. This counts as one failed item, as how many "
                 "items were lost cannot be told."},
                payload.eitherHolds
                    ? "WARNING : The entry \"" + kInbox + "/com.microsoft.__Attachments/m0@example.com_0000\""
                    : std::string("begins with bytes that read as the data descriptor of an "
                                  "empty entry")};
            rows.push_back(row);
        }
    }
    for (size_t i = 0; i < rows.size(); ++i) rows[i].name = names[i].c_str();
    ExpectEachItemOrItsLoss(rows);
}

// A streamed copy cut inside a ZIP file stored, after zero bytes, in an
// attachment: right after that file's entries, where nothing but the
// archive's directory could show that the zeros ended the attachment, or
// right after that file's end record, whose directory is that ZIP file's,
// not the archive's, however well it ends the copy. The attachment is cut
// short, nothing inside it becomes an item, and the message before it comes
// out whole.
TEST(EndToEndDamagedRecords, ACopyCutInsideAZipFileInsideAnAttachmentGivesNoItemFromIt) {
    TempDir dir;
    const std::string phantom =
        R"({"folder": ")" + kInbox + R"(", "file": "message_00009.xml", "subject": "PHANTOM", "plain": "made up"})";
    const std::string attachment = R"({"name": "backup.img", "before_hex": "000000000000000000000000", )"
                                   R"("archive": {"messages": [)" +
                                   phantom + "]}}";
    const std::string streamed = dir.Path() + "/streamed.olm";
    GenerateArchiveFromDescription(R"({"cut": "central_directory", "data_descriptors": true, "messages": [)" +
                                       InboxMessage(1) + "," + InboxMessage(0, attachment) + "]}",
                                   streamed);
    const std::string bytes = ReadFile(streamed);
    const std::size_t innerEnd = bytes.rfind(std::string("PK\x05\x06", 4));
    const std::size_t innerDirectory = bytes.rfind(std::string("PK\x01\x02", 4), innerEnd);
    ASSERT_NE(std::string::npos, innerDirectory);
    for (const std::size_t size : {innerDirectory, innerEnd + 22}) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        const std::string cut = dir.Path() + "/cut" + std::to_string(size) + ".olm";
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, size);
        const Converted got = ConvertAndRead(cut, "eml", dir.Path() + "/out" + std::to_string(size));
        EXPECT_EQ(3, got.run.status) << got.run.brief;
        EXPECT_EQ(std::vector<std::string>{"Message 1"}, got.subjects);
        const std::vector<std::string> errors = ReportErrorLines(got.run.report);
        ASSERT_EQ(1u, errors.size()) << got.run.report;
        EXPECT_NE(std::string::npos, errors[0].find("is cut short: it ends at byte " + std::to_string(size) +
                                                    ", inside the entry \"" + kInbox + "/com.microsoft.__Attachments/"))
            << errors[0];
    }
}

// A local header's extra field length set to 0 while its extra field holds
// blocks (bsdtar's times and owners, Python's Zip64 block of zeros) reads
// whole, and places the data among those blocks: its central record and its
// data are whole. The data placed so does not end where its end stands, and
// is found where it decodes to its record's CRC and sizes: every file entry
// of an archive bsdtar wrote deflated and stored (its data descriptors after
// the data), of one Python's zipfile streamed with Zip64 blocks, and of one
// Info-ZIP streamed with Zip64 blocks (whose end record escapes the
// directory's offset to a Zip64 end record it leaves out: its directory
// is found where it ends).
TEST(EndToEndDamagedRecords, ALocalHeaderWhoseExtraFieldLengthIsZeroLosesNothingToolsWrote) {
    std::vector<ToolDamage> rows;
    for (const char* writer : {"bsdtar-deflated", "bsdtar-stored", "python-pipe-zip64-stored", "zip-fz-pipe"})
        rows.push_back(ToolDamage{writer, "local-extra-length", "files", {0}, kReadByRecord});
    ExpectToolCopiesWhole(kToolArchive, rows);
}

// An empty file whose central record's uncompressed size (or, escaped, its
// Zip64 copy) was damaged to 1, 255 or 256, in archives with sizes in their
// local headers (Info-ZIP's, plain and with Zip64 blocks, and 7-Zip's): the
// local header says empty with a CRC of 0, the next record follows it, and
// the record's description (stored with two sizes) fits no data; so in a
// streamed copy, whose descriptor says empty. Empty files at the archive's
// start, in its middle and at its end (7-Zip sorts its entries: there,
// before the last message).
TEST(EndToEndDamagedRecords, AnEmptyFilesDamagedCentralSizeIsOutvotedByItsOtherRecordsToolsWrote) {
    const std::string description =
        R"({"messages": [)" + InboxMessage(0, R"({"name": "first.txt", "data": ""})") + "," +
        InboxMessage(1, R"({"name": "middle.txt", "data": ""}, {"name": "full.txt", "data": "full"})") + "," +
        R"({"folder": ")" + kInbox +
        R"(", "file": "message_00002.xml", "subject": "Message 2", "message_id": "m2@example.com",
            "plain": "body 2", "attachments_after": true, "attachments": [{"name": "last.txt", "data": ""}]}]})";
    std::vector<ToolDamage> rows;
    for (const char* writer : {"zip", "zip-fz", "7zip"})
        rows.push_back(ToolDamage{writer, "central-uncompressed-size", "empty", {1, 255, 256}, kReadByLocalHeader});
    rows.push_back(ToolDamage{"bsdtar-deflated", "central-uncompressed-size", "empty", {1, 256}, kReadByDescriptor});
    ExpectToolCopiesWhole(description, rows);
}

// A file's central record whose uncompressed size was set to 0 in streamed
// archives: the data descriptor after its data and the data give its size,
// and it is listed by them, so its message keeps it: every attachment file
// that is not empty, of bsdtar's stored archive and of those Python's
// zipfile and Info-ZIP stream to a pipe.
TEST(EndToEndDamagedRecords, AFilesCentralSizeOfZeroIsOutvotedByItsDescriptorToolsWrote) {
    std::vector<ToolDamage> rows;
    for (const char* writer : {"bsdtar-stored", "python-pipe", "zip-pipe"})
        rows.push_back(ToolDamage{writer, "central-uncompressed-size", "attachments", {0}, kReadByDescriptor});
    ExpectToolCopiesWhole(kToolArchive, rows);
}
