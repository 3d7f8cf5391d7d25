// Archives damaged the way copies and downloads damage them, end to end:
// cut short between two entries or inside one, names padded with NUL bytes,
// message documents that fail their CRC, hold a broken deflate stream, use
// an unknown method, are empty or lie in an archive changed during the run.
// Every loss is an ERROR line of the report naming what was lost and why, the
// run ends with failed items and its closing counts agree with what was
// written (read back by Python's email); what is whole converts whole. The
// real sample archive cut at every entry boundary and at offsets inside its
// entries and its central directory never ends as a success with less than
// the whole archive gives.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "assets/AssetKinds.h"
#include "core/error_capture_support.h"
#include "mail/GMimeStreamKVData.h"
#include "olm/OLMArchiveStore.h"
#include "output/ExportJob.h"
#include "output_test_support.h"
#include "support/JSONText.h"
#include "support/SampleArchive.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

const std::string kVelquist = VELQUIST_BINARY_DIR "/velquist";
const char* const kFormats[] = {"eml", "mbox", "apple-mail", "entourage"};
const std::string kInbox = "Local/com.microsoft.__Messages/Inbox/";

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

const std::string kCutLoss =
    ", and whatever followed that entry is lost. This counts as one failed item, as how many items were lost cannot "
    "be told.";

// The loss of an archive cut short, ARCHIVE and SIZE standing for its path
// and its size in bytes.
std::string CutShort(const std::string& where) {
    return "The archive \"ARCHIVE\" is cut short: it ends at byte SIZE, " + where + kCutLoss;
}

std::string Message(int n, const std::string& more = std::string()) {
    return R"({"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_0000)" + std::to_string(n) +
           R"(.xml", "subject": "Message )" + std::to_string(n) + R"(", "message_id": "m)" + std::to_string(n) +
           R"(@example.com", "plain": "body )" + std::to_string(n) + "\"" + more + "}";
}

}  // namespace

// One archive per kind of damage, converted to every format: the exit
// status, the ERROR lines (exactly these), the closing counts, what `list`
// shows, and what was written, read back by Python's email.
TEST(EndToEndCutArchives, EachLossIsNamedAndCounted) {
    const std::string twoMessagesAndContacts = R"("messages": [)" + Message(0) + "," + Message(1) +
                                               R"(], "contacts": [{"path": "Local/Address Book/Contacts.xml",
            "items": [{"OPFContactCopyDisplayName": "Ann One"}, {"OPFContactCopyDisplayName": "Bob Two"}]}])";
    auto cutAt = [&](const char* place) {
        return R"({"truncate_at_entry": {"entry": ")" + kInbox + R"(message_00001.xml", "at": ")" + place + "\"}, " +
               twoMessagesAndContacts + "}";
    };
    const std::string attachments = kInbox + "com.microsoft.__Attachments/";
    const struct {
        const char* name;
        std::string description;
        std::vector<std::string> errors;  // ARCHIVE and SIZE stand for the archive's path and size
        std::vector<std::string> listed, unlisted;
        int processed, failed, messages;
        const char* attachment;              // one the written messages must hold, when given
        std::vector<std::string> said = {};  // pieces of plain lines the report must hold
    } cases[] = {
        // The generator writes an "Accounts/" directory entry after each
        // message, as real archives repeat it.
        {"cut between two entries",
         cutAt("start"),
         {CutShort("after the entry \"Accounts/\"")},
         {"/On My Computer/Inbox/\tmail\t1"},
         {"Contacts"},
         1,
         1,
         1,
         nullptr},
        {"cut inside an entry's header",
         cutAt("header"),
         {CutShort("after the entry \"Accounts/\"")},
         {"/On My Computer/Inbox/\tmail\t1"},
         {},
         1,
         1,
         1,
         nullptr},
        {"cut inside an entry's name",
         cutAt("name"),
         {CutShort("after the entry \"Accounts/\"")},
         {"/On My Computer/Inbox/\tmail\t1"},
         {},
         1,
         1,
         1,
         nullptr},
        {"cut inside an entry's data",
         cutAt("data"),
         {CutShort("inside the entry \"" + kInbox + "message_00001.xml\""),
          "The item's document \"" + kInbox + "message_00001.xml\" declares 407 bytes but the archive ends after 203."},
         {"/On My Computer/Inbox/\tmail\t2"},
         {},
         1,
         2,
         1,
         nullptr},
        {"no central directory after the last entry",
         R"({"cut": "central_directory", )" + twoMessagesAndContacts + "}",
         {CutShort("after the entry \"Local/Address Book/Contacts.xml\"")},
         {"/On My Computer/Inbox/\tmail\t2", "/On My Computer/Address Book/Contacts/\tcontacts\t2"},
         {},
         4,
         1,
         2,
         nullptr},
        // The walk runs up to the directory: nothing is lost.
        {"central directory without its end record",
         R"({"cut": "end_record", )" + twoMessagesAndContacts + "}",
         {},
         {"/On My Computer/Inbox/\tmail\t2", "/On My Computer/Address Book/Contacts/\tcontacts\t2"},
         {},
         4,
         0,
         2,
         nullptr},
        {"attachment entry name padded with NUL bytes",
         R"({"messages": [)" +
             Message(0, R"(, "attachments": [{"name": "a1.txt", "data": "attached", "url": ")" + attachments +
                            R"(a1", "entry_name": ")" + attachments + R"(a1\u0000\u0000"}])") +
             "]}",
         {},
         {"/On My Computer/Inbox/\tmail\t1"},
         {},
         1,
         0,
         1,
         "a1.txt"},
        {"directory entries padded with NUL bytes",
         R"({"entries": [{"name": ")" + kInbox + R"(\u0000\u0000", "data": ""},
                         {"name": "Local/\u0000", "data": ""}], "messages": [)" +
             Message(0) + "]}",
         {},
         {"/On My Computer/Inbox/\tmail\t1"},
         {"/__/", "/_/"},
         1,
         0,
         1,
         nullptr},
        {"message document failing its CRC",
         R"({"messages": [)" + Message(0) + "," + Message(1, R"(, "bad_crc": true)") + "]}",
         {"The item's document \"" + kInbox + "message_00001.xml\" has a CRC mismatch."},
         {"/On My Computer/Inbox/\tmail\t2"},
         {},
         1,
         1,
         1,
         nullptr},
        {"message document with a broken deflate stream",
         R"({"messages": [)" + Message(0) + "," + Message(1, R"(, "method": "deflated", "broken_deflate": true)") +
             "]}",
         {"The item's document \"" + kInbox + "message_00001.xml\" is truncated or damaged."},
         {"/On My Computer/Inbox/\tmail\t2"},
         {},
         1,
         1,
         1,
         nullptr},
        {"message document of an unknown method",
         R"({"messages": [)" + Message(0) + "," + Message(1, R"(, "method": 12)") + "]}",
         {"The item's document \"" + kInbox + "message_00001.xml\" uses compression method 12, which cannot be read."},
         {"/On My Computer/Inbox/\tmail\t2"},
         {},
         1,
         1,
         1,
         nullptr},
        {"empty message document",
         R"({"entries": [{"name": ")" + kInbox + R"(message_00001.xml", "data": ""}], "messages": [)" + Message(0) +
             "]}",
         {"The item's document \"" + kInbox + "message_00001.xml\" is empty (0 bytes): it holds no message."},
         {"/On My Computer/Inbox/\tmail\t2"},
         {"message_00001.xml"},
         1,
         1,
         1,
         nullptr},
        // Streaming writers write each entry's sizes and CRC after its data.
        {"messages written by a streaming writer, cut inside one",
         R"({"data_descriptors": true, "method": "deflated", "truncate_at_entry": {"entry": ")" + kInbox +
             R"(message_00003.xml", "at": "data"}, "messages": [)" + Message(0) + "," + Message(1) + "," + Message(2) +
             "," + Message(3) + "]}",
         {CutShort("inside the entry \"" + kInbox + "message_00003.xml\""),
          "The item's document \"" + kInbox + "message_00003.xml\" is cut short: the archive ends inside its data."},
         {"/On My Computer/Inbox/\tmail\t4"},
         {},
         3,
         2,
         3,
         nullptr},
        // Cut inside the descriptor after a document's data: its deflate
        // stream, whole, ends itself, and what is left of the descriptor
        // gives its sizes, so the file ends after that entry.
        {"messages written by a streaming writer, cut inside a descriptor",
         R"({"data_descriptors": true, "method": "deflated", "truncate_at_entry": {"entry": ")" + kInbox +
             R"(message_00002.xml", "at": "descriptor"}, "messages": [)" + Message(0) + "," + Message(1) + "," +
             Message(2) + "," + Message(3) + "]}",
         {CutShort("after the entry \"" + kInbox + "message_00002.xml\"")},
         {"/On My Computer/Inbox/\tmail\t3"},
         {},
         3,
         1,
         3,
         nullptr},
        {"stored entries with their sizes in their headers and a descriptor after each, no directory",
         R"({"cut": "central_directory", "data_descriptors": {"sizes_in_header": true}, "messages": [)" + Message(0) +
             "," + Message(1) + "," + Message(2) + "," + Message(3) + "," + Message(4) + "]}",
         {CutShort("after the entry \"Accounts/\"")},
         {"/On My Computer/Inbox/\tmail\t5"},
         {},
         5,
         1,
         5,
         nullptr},
        // The attachment holds a message document of its own, where the
        // archive's would lie; the message is the archive's, with it.
        {"an attachment that is itself a ZIP file, all streamed, no directory",
         R"({"cut": "central_directory", "data_descriptors": true, "messages": [)" +
             Message(0, R"(, "attachments": [{"name": "report.docx", "archive": {"messages": [{"folder": ")" +
                            kInbox.substr(0, kInbox.size() - 1) +
                            R"(", "subject": "PHANTOM from inside an attachment", "plain": "made up"}]}}])") +
             "]}",
         {CutShort("after the entry \"Accounts/\"")},
         {"/On My Computer/Inbox/\tmail\t1"},
         {},
         1,
         1,
         1,
         "report.docx"},
        // One byte of the central directory changed: the entries it no
        // longer describes, or names otherwise, are read from their local
        // headers, and nothing is lost.
        {"a central directory whose first record's signature is damaged",
         R"({"change_bytes": [{"central_record": 0, "at": 0, "to": 81}], )" + twoMessagesAndContacts + "}",
         {},
         {"/On My Computer/Inbox/\tmail\t2", "/On My Computer/Address Book/Contacts/\tcontacts\t2"},
         {},
         4,
         0,
         2,
         nullptr,
         {"after 0 records: the 5 entries it does not describe were read from their local headers."}},
        {"a document's name damaged in the central directory only",
         R"({"change_bytes": [{"central_record": 4, "at": 74, "to": 135}], )" + twoMessagesAndContacts + "}",
         {},
         {"/On My Computer/Inbox/\tmail\t2", "/On My Computer/Address Book/Contacts/\tcontacts\t2"},
         {},
         4,
         0,
         2,
         nullptr,
         {"The archive entry \"Local/Address Book/Contacts.xml\" of \"",
          "\" in its central directory record: it was read under the name its local header gives, which fits the "
          "archive's layout."}},
        {"a message's folder of messages misspelt in the central directory only",
         R"({"change_bytes": [{"central_record": 2, "at": 68, "to": 78}], )" + twoMessagesAndContacts + "}",
         {},
         {"/On My Computer/Inbox/\tmail\t2"},
         {"Nessages"},
         4,
         0,
         2,
         nullptr,
         {"is named \"Local/com.microsoft.__Nessages/Inbox/message_00001.xml\" in its central directory record: it "
          "was read under the name its local header gives, which places it with the archive's other entries."}},
        {"a document's name damaged in its local header only",
         R"({"change_bytes": [{"local_header": "Local/Address Book/Contacts.xml", "at": 58, "to": 135}], )" +
             twoMessagesAndContacts + "}",
         {},
         {"/On My Computer/Inbox/\tmail\t2", "/On My Computer/Address Book/Contacts/\tcontacts\t2"},
         {},
         4,
         0,
         2,
         nullptr,
         {"\" in its local header: it was read under the name its central directory record gives, which fits the "
          "archive's layout."}},
        // One byte of a message document's local header changed: the
        // central record's name, beside the message's folder, is kept, and
        // the CRC the data fits.
        {"a message's folder misspelt in its local header only",
         R"({"change_bytes": [{"local_header": ")" + kInbox + R"(message_00001.xml", "at": 64, "to": 107}], )" +
             twoMessagesAndContacts + "}",
         {},
         {"/On My Computer/Inbox/\tmail\t2"},
         {"Inbkx"},
         4,
         0,
         2,
         nullptr,
         {"is named \"Local/com.microsoft.__Messages/Inbkx/message_00001.xml\" in its local header: it was read "
          "under the name its central directory record gives, which places it with the archive's other entries."}},
        {"the '/' after a message's folder made '.' in its local header only",
         R"({"change_bytes": [{"local_header": ")" + kInbox + R"(message_00001.xml", "at": 66, "to": 46}], )" +
             twoMessagesAndContacts + "}",
         {},
         {"/On My Computer/Inbox/\tmail\t2"},
         {"not read as items"},
         4,
         0,
         2,
         nullptr,
         {"is named \"Local/com.microsoft.__Messages/Inbox.message_00001.xml\" in its local header: it was read "
          "under the name its central directory record gives"}},
        {"an attachment's name changed in its local header only",
         R"({"change_bytes": [{"local_header": ")" + attachments +
             R"(report_0001", "at": 95, "to": 82}], "messages": [)" +
             Message(0, R"(, "attachments": [{"name": "report.txt", "data": "quarterly figures", "url": ")" +
                            attachments + R"(report_0001"}])") +
             "]}",
         {},
         {"/On My Computer/Inbox/\tmail\t1"},
         {},
         1,
         0,
         1,
         "report.txt"},
        {"a message document's CRC changed in its local header only",
         R"({"change_bytes": [{"local_header": ")" + kInbox + R"(message_00001.xml", "at": 14, "to": 17}], )" +
             twoMessagesAndContacts + "}",
         {},
         {"/On My Computer/Inbox/\tmail\t2"},
         {},
         4,
         0,
         2,
         nullptr,
         {"disagrees with its local header on its CRC: the entry was read by its central directory record, which "
          "its data fits."}},
        // Flag bit 3, yet sizes and CRC in the local headers and no
        // descriptor: the CRC given is checked. The document's data begins
        // after 30 fixed bytes, its 54-byte name and a 20-byte Zip64 block.
        {"a changed byte of a document whose local header gives its CRC despite bit 3",
         R"({"cut": "end_record", "descriptor_flag_only": true, "change_bytes": [{"local_header": ")" + kInbox +
             R"(message_00001.xml", "at": 250, "to": 35}], )" + twoMessagesAndContacts + "}",
         {"The item's document \"" + kInbox + "message_00001.xml\" has a CRC mismatch."},
         {"/On My Computer/Inbox/\tmail\t2"},
         {},
         3,
         1,
         1,
         nullptr},
        // Stored attachments of zeros written with a data descriptor: the
        // zeros at their start are no descriptor of an empty entry.
        {"an attachment of twelve zero bytes, streamed and stored, no directory",
         R"({"cut": "central_directory", "data_descriptors": true, "messages": [)" +
             Message(0, R"(, "attachments": [{"name": "zeros.bin", "fill": [0, 12]}])") + "," + Message(1) + "]}",
         {CutShort("after the entry \"Accounts/\"")},
         {"/On My Computer/Inbox/\tmail\t2"},
         {},
         2,
         1,
         2,
         "zeros.bin"},
        {"attachments of zeros, streamed and stored, under a directory whose count alone is wrong",
         R"({"entry_count": 3, "data_descriptors": true, "messages": [)" +
             Message(0, R"(, "attachments": [{"name": "zeros.bin", "fill": [0, 12]}])") + "," +
             Message(1, R"(, "attachments": [{"name": "image.bin", "fill": [0, 9000]}])") + "]}",
         {},
         {"/On My Computer/Inbox/\tmail\t2"},
         {},
         2,
         0,
         2,
         "image.bin"},
        // Damage after the last entry: the walk of the local headers reaches
        // the directory, and nothing is lost.
        {"the Zip64 locator's signature damaged",
         R"({"change_end_records": [{"record": "zip64_locator", "at": 3, "to": 8}], )" + twoMessagesAndContacts + "}",
         {},
         {"/On My Computer/Inbox/\tmail\t2", "/On My Computer/Address Book/Contacts/\tcontacts\t2"},
         {},
         4,
         0,
         2,
         nullptr,
         {"other bytes follow them: its entries were read from their local headers up to the directory, and none "
          "was lost."}},
        {"zeros after the archive",
         R"({"after_archive": {"fill": [0, 102400]}, )" + twoMessagesAndContacts + "}",
         {},
         {"/On My Computer/Inbox/\tmail\t2", "/On My Computer/Address Book/Contacts/\tcontacts\t2"},
         {},
         4,
         0,
         2,
         nullptr,
         {"other bytes follow them: its entries were read from their local headers up to the directory, and none "
          "was lost."}},
        {"the end records written twice",
         R"({"zip64": false, "end_records_again": true, )" + twoMessagesAndContacts + "}",
         {},
         {"/On My Computer/Inbox/\tmail\t2", "/On My Computer/Address Book/Contacts/\tcontacts\t2"},
         {},
         4,
         0,
         2,
         nullptr},
    };
    TempDir dir;
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = dir.Path() + "/damaged" + std::to_string(++run) + ".olm";
        GenerateArchiveFromDescription(c.description, archive);
        std::string listing;
        RunCommand(ShellQuote(kVelquist) + " list " + ShellQuote(archive) + " 2>/dev/null", listing);
        for (const std::string& line : c.listed) EXPECT_NE(std::string::npos, listing.find("  " + line + "\n"));
        for (const std::string& piece : c.unlisted) EXPECT_EQ(std::string::npos, listing.find(piece)) << listing;
        std::vector<std::string> errors = c.errors;
        for (std::string& line : errors) {
            ReplaceAll(line, "ARCHIVE", archive);
            ReplaceAll(line, "SIZE", std::to_string(fs::file_size(archive)));
        }
        for (const char* format : kFormats) {
            SCOPED_TRACE(format);
            const std::string output = dir.Path() + "/out" + std::to_string(run) + "-" + format;
            fs::create_directory(output);
            const VelquistConvertRun converted = ConvertWithVelquist(archive, format, output);
            EXPECT_EQ(c.failed ? 3 : 0, converted.status) << converted.brief;
            EXPECT_EQ(errors, ReportErrorLines(converted.report)) << converted.report;
            EXPECT_EQ(c.processed, ClosingCount(converted.brief, "Total number of items processed:"));
            EXPECT_EQ(c.failed, ClosingCount(converted.brief, "Total number of items failed:"));
            EXPECT_NE(std::string::npos, converted.brief.find(c.failed ? "Operation completed with errors."
                                                                       : "Operation completed "
                                                                         "successfully."))
                << converted.brief;
            for (const std::string& piece : c.said)
                EXPECT_NE(std::string::npos, converted.report.find(piece)) << converted.report;
            if (std::string(format) != "eml" && std::string(format) != "mbox") continue;
            const auto store =
                StoreSummary(CheckConverted(output + "/Converted Data"), fs::path(archive).filename().string());
            EXPECT_EQ(c.messages, store.get<int>("messages", -1));
            if (c.attachment) {
                const std::vector<std::string> found = ArrayOf(store, "attachments");
                EXPECT_NE(found.end(), std::find(found.begin(), found.end(), c.attachment));
            }
            EXPECT_TRUE(ArrayOf(store, "errors").empty());
        }
    }
}

// An archive written over while it is converted (the same engine entry as
// velquist's, in process, so the file can change between opening and
// converting): each message it could no longer give is a failed item whose
// line names it as it was listed when the archive was opened, and says why,
// never the general read failure with no name.
TEST(EndToEndCutArchives, AnArchiveChangedDuringTheRunNamesEachItemAndWhy) {
    InitializeGMimeForEngine();
    TempDir dir;
    const std::string archive = dir.Path() + "/changing.olm";
    GenerateArchiveFromDescription(R"({"messages": [)" + Message(0) + "," + Message(1) + "," + Message(2) + "]}",
                                   archive);
    boost::shared_ptr<OLMArchiveStore> store = boost::make_shared<OLMArchiveStore>(archive, L"", std::string());
    ASSERT_EQ(StoreOpenResultOpened,
              store->Open(boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                          boost::shared_ptr<void>(), StoreOpenExisting, StoreOpenReservedFlagClear,
                          boost::shared_ptr<void>(), boost::shared_ptr<void>()));
    ExportJobSettings settings;
    settings.chosenFolder = dir.Path();
    settings.selectedFolders = FoldersBelow(store->GetRootFolder());
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << std::string(100, 'x');

    const ExportJobResult job = RunExportJob(settings, {}, {});
    EXPECT_EQ(ConversionStatusCompletedWithFailedItems, job.status);
    EXPECT_EQ(0, job.totals.processedCount);
    EXPECT_EQ(3, job.totals.failedCount);
    std::vector<std::string> expected;
    for (int n = 0; n < 3; ++n)
        expected.push_back("The item's document \"" + kInbox + "message_0000" + std::to_string(n) +
                           ".xml\" cannot be read, as the archive was changed after it was opened.");
    EXPECT_EQ(expected, ReportErrorLines(ReadFile(job.reportPath)));
}

namespace {

// Where one entry's parts lie in an archive, from its local header
// (APPNOTE 4.3.7; sizes escaped as 0xFFFFFFFF taken from the Zip64 extended
// information block, 4.5.3).
struct EntryPlaces {
    std::string name;
    uint64_t start = 0, nameAt = 0, extraAt = 0, dataAt = 0, end = 0;
};

uint64_t LittleEndian(const std::string& bytes, uint64_t at, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The entries from the first local header up to the first bytes that are no
// local header (the central directory of a whole archive).
std::vector<EntryPlaces> WalkLocalHeaders(const std::string& bytes) {
    std::vector<EntryPlaces> entries;
    uint64_t at = 0;
    while (at + 30 <= bytes.size() && LittleEndian(bytes, at, 4) == 0x04034b50) {
        EntryPlaces entry;
        entry.start = at;
        uint64_t compressed = LittleEndian(bytes, at + 18, 4);
        const bool uncompressedEscaped = LittleEndian(bytes, at + 22, 4) == 0xFFFFFFFF;
        entry.nameAt = at + 30;
        entry.extraAt = entry.nameAt + LittleEndian(bytes, at + 26, 2);
        entry.dataAt = entry.extraAt + LittleEndian(bytes, at + 28, 2);
        entry.name = bytes.substr(entry.nameAt, entry.extraAt - entry.nameAt);
        for (uint64_t block = entry.extraAt; block + 4 <= entry.dataAt;) {
            const uint64_t length = LittleEndian(bytes, block + 2, 2);
            if (LittleEndian(bytes, block, 2) == 1 && compressed == 0xFFFFFFFF)
                compressed = LittleEndian(bytes, block + 4 + (uncompressedEscaped ? 8 : 0), 8);
            block += 4 + length;
        }
        entry.end = entry.dataAt + compressed;
        entries.push_back(entry);
        at = entry.end;
    }
    return entries;
}

// The items each document of the whole archive gives, from `velquist list`:
// a message document one, a contacts or calendar document its folder's count
// (the folder named after it), any other entry none.
std::vector<int> ItemsOfEntries(const std::vector<EntryPlaces>& entries, const std::string& archive) {
    std::string listing;
    RunCommand(ShellQuote(kVelquist) + " list " + ShellQuote(archive) + " 2>/dev/null", listing);
    std::vector<int> items;
    for (const EntryPlaces& entry : entries) {
        int count = 0;
        const std::string& name = entry.name;
        const bool document = name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0;
        if (document && name.find("com.microsoft.__Messages/") != std::string::npos) {
            count = 1;
        } else if (document) {
            const std::string stem = name.substr(name.rfind('/') + 1, name.size() - 4 - name.rfind('/') - 1);
            std::smatch m;
            if (std::regex_search(listing, m, std::regex("/" + stem + "/\t(contacts|calendar)\t(\\d+)\n")))
                count = std::stoi(m[2]);
        }
        items.push_back(count);
    }
    return items;
}

// What one cut copy gave.
struct CutRun {
    uint64_t size = 0;
    int status = -1;
    std::string brief, report;
    int itemFiles = 0;        // .eml, .vcf and .ics files written
    bool outputMade = false;  // "Converted Data"
};

CutRun ConvertCut(const std::string& whole, uint64_t size, const std::string& folder) {
    CutRun run;
    run.size = size;
    const std::string archive = folder + "/cut.olm";
    fs::create_directories(folder);
    std::ofstream(archive, std::ios::binary).write(whole.data(), static_cast<std::streamsize>(size));
    const VelquistConvertRun converted = ConvertWithVelquist(archive, "eml", folder);
    run.status = converted.status;
    run.brief = converted.brief;
    run.report = converted.report;
    run.outputMade = fs::exists(folder + "/Converted Data");
    boost::system::error_code error;
    for (fs::recursive_directory_iterator it(folder + "/Converted Data", error), end; !error && it != end;
         it.increment(error)) {
        const std::string extension = it->path().extension().string();
        if (extension == ".eml" || extension == ".vcf" || extension == ".ics") ++run.itemFiles;
    }
    fs::remove_all(folder, error);
    return run;
}

}  // namespace

// The real archive cut where copies and downloads stop: at every entry
// boundary, at a place inside each entry's header, name or extra field, in
// the middle of each entry's data, and inside the central directory and the
// records after it. Every cut either converts all the whole archive gives
// (exit 0) or ends with failed items and the cut named (exit 3), or, for a
// cut that leaves no folder at all, fails with nothing made (exit 2): never
// a success with less. Every
// item of a document the cut left whole is written or counted as failed,
// the cut counts at least one more, and what the report counts as written
// is what was written.
TEST(EndToEndCutArchives, EveryCutOfTheRealArchiveConvertsAllOrNamesTheLoss) {
    REQUIRE_SAMPLE_ARCHIVE();
    const std::string whole = ReadFile(SampleArchivePath());
    const std::vector<EntryPlaces> entries = WalkLocalHeaders(whole);
    ASSERT_EQ(53u, entries.size());
    const std::vector<int> items = ItemsOfEntries(entries, SampleArchivePath());
    int allItems = 0;
    for (int count : items) allItems += count;
    ASSERT_EQ(20, allItems);

    std::vector<uint64_t> cuts;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const EntryPlaces& e = entries[i];
        if (i > 0) cuts.push_back(e.start);
        // Past the signature: a file of fewer bytes is no archive at all.
        const uint64_t inside[] = {e.start + 4 + (i * 7) % 26, (e.nameAt + e.extraAt) / 2, (e.extraAt + e.dataAt) / 2};
        cuts.push_back(inside[i % 3]);
        if (e.end > e.dataAt) cuts.push_back((e.dataAt + e.end) / 2);
    }
    const uint64_t directory = entries.back().end;
    const uint64_t zip64End = whole.rfind(std::string("PK\x06\x06", 4));
    const uint64_t endRecord = whole.rfind(std::string("PK\x05\x06", 4));
    for (uint64_t cut : {directory, directory + 1, directory + 2, directory + 3, directory + 4, directory + 46,
                         (directory + zip64End) / 2, zip64End + 10, endRecord + 10, whole.size() - 1})
        cuts.push_back(cut);

    // Each run takes a good part of a second: four at a time.
    TempDir dir;
    std::vector<CutRun> runs(cuts.size());
    std::atomic<std::size_t> next(0);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < cuts.size();)
                runs[i] = ConvertCut(whole, cuts[i], dir.Path() + "/" + std::to_string(i));
        });
    }
    for (std::thread& worker : workers) worker.join();

    for (const CutRun& run : runs) {
        SCOPED_TRACE("cut at " + std::to_string(run.size) + " of " + std::to_string(whole.size()) + " bytes");
        const long long processed = ClosingCount(run.brief, "Total number of items processed:");
        const long long failed = ClosingCount(run.brief, "Total number of items failed:");
        EXPECT_EQ(processed, run.itemFiles);
        if (run.status == 0) {
            EXPECT_EQ(allItems, processed) << run.brief;
            EXPECT_EQ(0, failed);
            EXPECT_TRUE(ReportErrorLines(run.report).empty()) << run.report;
            continue;
        }
        int wholeBefore = 0;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].end <= run.size) wholeBefore += items[i];
        // A cut inside the first entry leaves no folder: the run fails, and
        // makes nothing (the cut is said on standard error).
        if (!run.outputMade) {
            EXPECT_EQ(2, run.status);
            EXPECT_EQ(0, wholeBefore);
            EXPECT_EQ("", run.brief);
            continue;
        }
        EXPECT_EQ(3, run.status) << run.brief;
        EXPECT_NE(std::string::npos, run.report.find("\r\nERROR : The archive \"")) << run.report;
        EXPECT_NE(std::string::npos, run.report.find("\" is cut short: it ends at byte " + std::to_string(run.size)))
            << run.report;
        EXPECT_LE(processed, allItems);
        EXPECT_GE(failed, 1);
        EXPECT_GE(processed + failed, wholeBefore + 1) << run.report;
    }
}

namespace {

// Every ERROR line is a loss counted: a report that says one counts a failed
// item at least, and its run is no success.
void ExpectErrorLinesCounted(const EngineRun& run) {
    if (ReportErrorLines(run.report).empty()) return;
    EXPECT_GE(run.failed, 1) << run.report;
    EXPECT_NE(ConversionStatusSuccess, run.status) << run.report;
}

// Where each entry's local header begins, as the central directory of a
// whole archive without Zip64 lists them (APPNOTE 4.3.12, 4.3.16): the
// only way to find the entries of an archive whose local headers leave
// their sizes out.
std::vector<uint64_t> LocalHeadersListed(const std::string& bytes) {
    std::vector<uint64_t> starts;
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) return starts;
    uint64_t record = LittleEndian(bytes, end + 16, 4);
    for (uint64_t count = LittleEndian(bytes, end + 10, 2); count > 0; --count) {
        starts.push_back(LittleEndian(bytes, record + 42, 4));
        record += 46 + LittleEndian(bytes, record + 28, 2) + LittleEndian(bytes, record + 30, 2) +
                  LittleEndian(bytes, record + 32, 2);
    }
    return starts;
}

// Where the central directory of a whole archive without Zip64 begins, and
// where half of the data of its entry of this name lies (4.3.16, 4.3.12).
uint64_t DirectoryStart(const std::string& bytes) {
    return LittleEndian(bytes, bytes.rfind(std::string("PK\x05\x06", 4)) + 16, 4);
}

uint64_t HalfwayThroughData(const std::string& bytes, const std::string& name) {
    uint64_t record = DirectoryStart(bytes);
    while (bytes.compare(record + 46, LittleEndian(bytes, record + 28, 2), name) != 0)
        record += 46 + LittleEndian(bytes, record + 28, 2) + LittleEndian(bytes, record + 30, 2) +
                  LittleEndian(bytes, record + 32, 2);
    const uint64_t header = LittleEndian(bytes, record + 42, 4);
    return header + 30 + LittleEndian(bytes, header + 26, 2) + LittleEndian(bytes, header + 28, 2) +
           LittleEndian(bytes, record + 20, 4) / 2;
}

// An archive unpacked and zipped again twice by one writer (Python's), alike
// but for data descriptors: once to a file, with every entry's sizes in its
// local header, and once to a pipe, as streaming writers write, with every
// entry's sizes in a descriptor after its data. Each copy cut before each of
// its entries and where its directory begins (every entry whole), as a copy
// or download that stopped there, loses its central directory with what
// followed, and so does each copy cut half way through the data of the
// entry named cutInside (when given): the streamed copy gives the same
// items as the other, with the same outcome and counts, and both name the
// cut. The whole copies convert all items. What the streamed copy gave, by
// "directory" and "inside", is returned.
std::map<std::string, EngineRun> ExpectStreamedCopiesCutAsThePlainOnes(const std::string& source,
                                                                       const std::string& options, std::size_t entries,
                                                                       long long items,
                                                                       const std::string& cutInside = std::string()) {
    std::map<std::string, EngineRun> streamedRuns;
    InitializeGMimeForEngine();
    TempDir dir;
    const std::string rezip = "/usr/bin/python3 " + ShellQuote(VELQUIST_SOURCE_DIR "/tests/output/rezip_archive.py") +
                              " " + ShellQuote(source) + " ";
    std::string output;
    for (const std::string copy : {"/plain.olm", "/streamed.olm --streamed"}) {
        const int status = RunCommand(rezip + ShellQuote(dir.Path()) + copy + options, output);
        EXPECT_EQ(0, status) << output;
        if (status != 0) return streamedRuns;
    }
    const std::string copies[] = {ReadFile(dir.Path() + "/plain.olm"), ReadFile(dir.Path() + "/streamed.olm")};
    std::vector<uint64_t> starts[] = {LocalHeadersListed(copies[0]), LocalHeadersListed(copies[1])};
    EXPECT_EQ(entries, starts[0].size());
    EXPECT_EQ(entries, starts[1].size());
    if (entries != starts[0].size() || entries != starts[1].size()) return streamedRuns;
    // The cuts, each in both copies: before each entry but the first, where
    // the directory begins, inside the entry named, and none.
    std::vector<std::pair<std::string, std::size_t>> cuts[2];
    for (int copy = 0; copy < 2; ++copy) {
        for (std::size_t entry = 1; entry < entries; ++entry)
            cuts[copy].emplace_back("cut before entry " + std::to_string(entry), starts[copy][entry]);
        cuts[copy].emplace_back("directory", DirectoryStart(copies[copy]));
        if (!cutInside.empty()) cuts[copy].emplace_back("inside", HalfwayThroughData(copies[copy], cutInside));
        cuts[copy].emplace_back("whole", copies[copy].size());
    }

    for (std::size_t cut = 0; cut < cuts[0].size(); ++cut) {
        const std::string name = cuts[0][cut].first;
        const bool whole = name == "whole";
        SCOPED_TRACE(name);
        EngineRun runs[2];
        for (int copy = 0; copy < 2; ++copy) {
            const std::string archive = dir.Path() + "/cut" + std::to_string(copy) + ".olm";
            const std::size_t size = cuts[copy][cut].second;
            std::ofstream(archive, std::ios::binary | std::ios::trunc).write(copies[copy].data(), size);
            runs[copy] = ConvertWithTheEngine(archive, dir.Path() + "/out" + std::to_string(copy));
            EXPECT_EQ(runs[copy].processed, runs[copy].itemFiles);
            if (whole) {
                EXPECT_EQ(ConversionStatusSuccess, runs[copy].status);
                EXPECT_EQ(items, runs[copy].processed);
            } else {
                EXPECT_NE(std::string::npos,
                          runs[copy].report.find(" is cut short: it ends at byte " + std::to_string(size) + ", "))
                    << runs[copy].report;
            }
        }
        EXPECT_EQ(runs[0].status, runs[1].status);
        EXPECT_EQ(runs[0].processed, runs[1].processed) << runs[1].report;
        EXPECT_EQ(runs[0].failed, runs[1].failed) << runs[1].report;
        for (EngineRun& run : runs) std::sort(run.subjects.begin(), run.subjects.end());
        EXPECT_EQ(runs[0].subjects, runs[1].subjects);
        if (name == "directory" || name == "inside") streamedRuns[name] = runs[1];
    }
    return streamedRuns;
}

}  // namespace

// The real archive zipped again, once as it is and once with its contacts
// document stored under the name of a message's attachment file, in its
// local header and its central directory record alike: the message keeps
// its attachment, the contacts document is read as one beside the mail
// folders, and the run writes the same items, byte for byte.
TEST(EndToEndCutArchives, TheRealContactsStoredUnderAnAttachmentsNameAreRead) {
    REQUIRE_SAMPLE_ARCHIVE();
    InitializeGMimeForEngine();
    TempDir dir;
    const std::string attachment =
        "Local/com.microsoft.__Messages/Outlook PST/Drafts/com.microsoft.__Attachments/"
        "2A09A102-8AE0-4657-AFA2-BB78E0C76D9B@contoso.com_0000";
    const std::string rezip = "/usr/bin/python3 " + ShellQuote(VELQUIST_SOURCE_DIR "/tests/output/rezip_archive.py") +
                              " " + ShellQuote(SampleArchivePath()) + " ";
    std::string output;
    ASSERT_EQ(0, RunCommand(rezip + ShellQuote(dir.Path() + "/plain.olm"), output)) << output;
    ASSERT_EQ(0, RunCommand(rezip + ShellQuote(dir.Path() + "/renamed.olm") + " --rename " +
                                ShellQuote("Local/Address Book/Contacts.xml") + " " + ShellQuote(attachment),
                            output))
        << output;
    const EngineRun plain = ConvertWithTheEngine(dir.Path() + "/plain.olm", dir.Path() + "/out");
    const EngineRun renamed = ConvertWithTheEngine(dir.Path() + "/renamed.olm", dir.Path() + "/out");
    ASSERT_EQ(ConversionStatusSuccess, plain.status) << plain.report;
    EXPECT_EQ(ConversionStatusSuccess, renamed.status) << renamed.report;
    EXPECT_EQ(20, renamed.processed);
    EXPECT_EQ(0, renamed.failed);
    EXPECT_NE(std::string::npos,
              renamed.report.find("renamed.olm\" holds 2 entries named \"" + attachment +
                                  "\" (the 1st of 14029 bytes, the 2nd of 37440 bytes): the 2nd was read under that "
                                  "name, as the message listed beside it names it, with a size its data fits; the "
                                  "other is a contacts document and was read as one in the folder \"Local\"."))
        << renamed.report;
    // Each kind of item file, in its beginning; the contacts whole.
    auto filesOf = [](const EngineRun& run, const std::string& begin) {
        std::vector<std::string> files;
        for (const auto& item : run.items)
            if (item.second.compare(0, begin.size(), begin) == 0) files.push_back(item.second);
        std::sort(files.begin(), files.end());
        return files;
    };
    EXPECT_EQ(filesOf(plain, "BEGIN:VCARD"), filesOf(renamed, "BEGIN:VCARD"));
    EXPECT_EQ(filesOf(plain, "BEGIN:VCALENDAR").size(), filesOf(renamed, "BEGIN:VCALENDAR").size());
    EXPECT_EQ(plain.subjects.size(), renamed.subjects.size());
    const long long contacts =
        std::count_if(renamed.items.begin(), renamed.items.end(), [](const std::pair<std::string, std::string>& item) {
            return item.first.find("2A09A102-8AE0-4657-AFA2-BB78E0C76D9B@contoso.com_0000") != std::string::npos &&
                   item.second.compare(0, 11, "BEGIN:VCARD") == 0;
        });
    EXPECT_EQ(5, contacts);
}

// The real archive, its files deflated.
TEST(EndToEndCutArchives, AStreamedCopyCutBeforeAnyEntryGivesWhatTheOtherCopyGives) {
    REQUIRE_SAMPLE_ARCHIVE();
    ExpectStreamedCopiesCutAsThePlainOnes(SampleArchivePath(), "", 53, 20);
}

// Messages whose attachments begin with zeros (all zeros, of 12 bytes and
// more, or zeros before text), their files stored: the zeros at the start of
// a stored file are no descriptor of an empty entry, in the streamed copy.
TEST(EndToEndCutArchives, AStreamedStoredCopyOfAttachmentsOfZerosGivesWhatTheOtherCopyGives) {
    TempDir dir;
    const std::string source = dir.Path() + "/zeros.olm";
    std::string messages;
    const char* const attachments[] = {R"("fill": [0, 12])", R"("fill": [0, 4096])",
                                       R"("data_hex": "0000000000000000000000000000000054657874")",
                                       R"("fill": [0, 13])"};
    for (int n = 0; n < 8; ++n)
        messages += (n ? "," : "") + Message(n, n % 2 ? std::string()
                                                      : R"(, "attachments": [{"name": "zeros.bin", )" +
                                                            std::string(attachments[n / 2]) + "}]");
    GenerateArchiveFromDescription(
        R"({"messages": [)" + messages + R"(], "contacts": [{"path": "Local/Address Book/Contacts.xml",
            "items": [{"OPFContactCopyDisplayName": "Ann One"}, {"OPFContactCopyDisplayName": "Bob Two"}]}]})",
        source);
    ExpectStreamedCopiesCutAsThePlainOnes(source, " --stored", 21, 10);
}

// Three messages, the first of whose attachments is an empty file, their
// files stored: the streamed copy writes that file as its local header and
// a data descriptor with its signature, a CRC of 0 and sizes of 0, which
// ends it, wherever the copy is cut. Cut where the directory begins, both
// copies give the three messages (and the cut's loss); cut half way through
// the last message's document, the two before it, that document and the
// cut counted as failed, as the copy with sizes in its headers counts them.
TEST(EndToEndCutArchives, AStreamedStoredCopyWithAnEmptyFileCutAnywhereGivesWhatTheOtherCopyGives) {
    TempDir dir;
    const std::string source = dir.Path() + "/empty.olm";
    std::string messages;
    for (int n = 0; n < 3; ++n)
        messages +=
            (n ? "," : "") + Message(n, R"(, "attachments": [{"name": "a.txt", "data": ")" +
                                            (n == 0 ? std::string() : "attachment " + std::to_string(n)) + "\"}]");
    GenerateArchiveFromDescription(R"({"messages": [)" + messages + "]}", source);
    std::map<std::string, EngineRun> runs = ExpectStreamedCopiesCutAsThePlainOnes(
        source, " --stored", 9, 3, "Local/com.microsoft.__Messages/Inbox/message_00002.xml");
    ASSERT_EQ(2u, runs.size());
    const std::vector<std::string> subjects = {"Message 0", "Message 1", "Message 2"};
    EXPECT_EQ(subjects, runs["directory"].subjects);
    EXPECT_EQ(3, runs["directory"].processed);
    EXPECT_EQ(1, runs["directory"].failed);
    EXPECT_EQ(std::vector<std::string>(subjects.begin(), subjects.begin() + 2), runs["inside"].subjects);
    EXPECT_EQ(2, runs["inside"].processed);
    EXPECT_EQ(2, runs["inside"].failed);
    EXPECT_EQ(ConversionStatusCompletedWithFailedItems, runs["inside"].status);
    EXPECT_EQ(ConversionStatusCompletedWithFailedItems, runs["directory"].status);
}

// Every single byte of a small archive's central directory, its records and
// end records, changed in turn, lost, or with a byte inserted before it, as
// a disk or a download damages one. Every run converts every item the whole
// archive gives with exit status 0 (a plain line at most: the damage loses
// nothing), or ends with failed items that count what it did not convert,
// with the damage named in an ERROR line of the report: never a success with
// fewer items, never a loss claimed of items it converted, and never an
// item the archive does not hold.
TEST(EndToEndCutArchives, EveryByteOfTheDirectoryChangedLostOrInsertedConvertsAllOrNamesTheLoss) {
    InitializeGMimeForEngine();
    TempDir dir;
    const std::string archive = dir.Path() + "/whole.olm";
    GenerateArchiveFromDescription(R"({"messages": [)" + Message(0) + "," + Message(1) +
                                       R"(], "contacts": [{"path": "Local/Address Book/Contacts.xml",
            "items": [{"OPFContactCopyDisplayName": "Ann One"}, {"OPFContactCopyDisplayName": "Bob Two"}]}]})",
                                   archive);
    const std::string whole = ReadFile(archive);
    const std::size_t directory = whole.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(std::string::npos, directory);
    const EngineRun intact = ConvertWithTheEngine(archive, dir.Path() + "/out");
    ASSERT_EQ(ConversionStatusSuccess, intact.status);
    ASSERT_EQ(4, intact.processed);
    const std::vector<std::string> subjects = {"Message 0", "Message 1"};

    int damaged = 0, lossless = 0;
    for (std::size_t at = directory; at < whole.size(); ++at) {
        // A plausible change: one bit, so names stay names and counts,
        // lengths and offsets move by a little; a byte lost; a byte added.
        const std::pair<std::string, std::string> changes[] = {
            {"xor 1", whole.substr(0, at) + char(whole[at] ^ 0x01) + whole.substr(at + 1)},
            {"xor 128", whole.substr(0, at) + char(whole[at] ^ 0x80) + whole.substr(at + 1)},
            {"lost", whole.substr(0, at) + whole.substr(at + 1)},
            {"inserted", whole.substr(0, at) + '\x17' + whole.substr(at)},
        };
        for (const auto& change : changes) {
            SCOPED_TRACE("byte " + std::to_string(at) + " of " + std::to_string(whole.size()) + " " + change.first);
            const std::string copy = dir.Path() + "/damaged.olm";
            std::ofstream(copy, std::ios::binary | std::ios::trunc) << change.second;
            const EngineRun run = ConvertWithTheEngine(copy, dir.Path() + "/out");
            ++damaged;
            EXPECT_EQ(run.processed, run.itemFiles);
            EXPECT_LE(run.processed, 4);
            std::vector<std::string> written = run.subjects;
            std::sort(written.begin(), written.end());
            written.erase(std::unique(written.begin(), written.end()), written.end());
            EXPECT_TRUE(std::includes(subjects.begin(), subjects.end(), written.begin(), written.end()))
                << "an item made up";
            if (run.processed == 4) {
                ++lossless;
                EXPECT_EQ(ConversionStatusSuccess, run.status) << run.report;
                EXPECT_EQ(0, run.failed) << run.report;
                continue;
            }
            EXPECT_EQ(ConversionStatusCompletedWithFailedItems, run.status) << run.report;
            EXPECT_GE(run.processed + run.failed, 4) << run.report;
            EXPECT_NE(std::string::npos, run.report.find("\r\nERROR : ")) << run.report;
        }
    }
    EXPECT_GT(damaged, 2000);
    // Damage to the directory alone loses nothing in nearly every case.
    EXPECT_GT(lossless, damaged * 9 / 10);
}

namespace {

// Where a name lies in an archive: in the central directory record or the
// local header of an entry, from that byte on.
struct NamePlace {
    const char* record;
    std::string name;
    uint64_t at = 0;
};

// Each distinct name of a whole archive without Zip64, once in its local
// headers and once in its central directory records (APPNOTE 4.3.7: the name
// 30 bytes into a local header, its length at 26; 4.3.12: 46 bytes into a
// central record, its length at 28, then the extra field's and the
// comment's lengths at 30 and 32).
std::vector<NamePlace> DistinctNames(const std::string& bytes) {
    std::vector<NamePlace> places;
    std::vector<std::string> local, central;
    for (const EntryPlaces& entry : WalkLocalHeaders(bytes)) {
        if (std::find(local.begin(), local.end(), entry.name) != local.end()) continue;
        local.push_back(entry.name);
        places.push_back(NamePlace{"local header", entry.name, entry.nameAt});
    }
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    uint64_t record = LittleEndian(bytes, end + 16, 4);
    for (uint64_t count = LittleEndian(bytes, end + 10, 2); count > 0; --count) {
        const uint64_t length = LittleEndian(bytes, record + 28, 2);
        const std::string name = bytes.substr(record + 46, length);
        if (std::find(central.begin(), central.end(), name) == central.end()) {
            central.push_back(name);
            places.push_back(NamePlace{"central directory record", name, record + 46});
        }
        record += 46 + length + LittleEndian(bytes, record + 30, 2) + LittleEndian(bytes, record + 32, 2);
    }
    return places;
}

}  // namespace

// Bits of every name of a small archive flipped in turn, byte by byte, in
// its local header and in its central directory record, as a disk or a
// download damages one: the flips include a name made another entry's (attachments
// "…_0000" and "…_0001", messages "message_00000.xml" and
// "message_00001.xml", folders "Box0" and "Box1"), a separator made
// another ("." and "/"), a made-up folder and text that is no UTF-8. Each
// item comes out with its own bytes in its own folder, or a WARNING or
// ERROR line of the report names it (its subject, its document or an
// attachment of it): never a run that moved, swapped or lost an item and
// said so in a plain line at most. Each ERROR line is counted as a loss.
TEST(EndToEndCutArchives, EveryByteOfEveryNameChangedKeepsEachItemInPlaceOrNamesIt) {
    InitializeGMimeForEngine();
    const std::string messages = "Local/com.microsoft.__Messages/";
    const struct {
        std::string folder, file;
        int attachments;
    } kMessages[] = {
        {messages + "Inbox", "message_00000.xml", 2},
        {messages + "Inbox", "message_00001.xml", 0},
        {messages + "Box0", "message_00000.xml", 0},
        {messages + "Box1", "message_00000.xml", 0},
        {messages + "Entw\u00fcrfe", "message_00000.xml", 1},
        {"Accounts/me@example.com/com.microsoft.__Messages/Sent Items", "message_00000.xml", 0},
    };
    const char* const kContacts = "Local/Address Book/Contacts.xml";
    const char* const kContactNames[] = {"Ann One", "Bob Two"};
    // What names each item: its subject or display name, its document and
    // its attachment files.
    std::vector<std::vector<std::string>> names;
    std::string description = R"({"zip64": false, "messages": [)";
    for (std::size_t n = 0; n < sizeof kMessages / sizeof kMessages[0]; ++n) {
        const std::string id = "m" + std::to_string(n) + "@example.com";
        names.push_back({"Message " + std::to_string(n), kMessages[n].folder + "/" + kMessages[n].file});
        std::string attachments;
        for (int a = 0; a < kMessages[n].attachments; ++a) {
            names.back().push_back(kMessages[n].folder + "/com.microsoft.__Attachments/" + id + "_000" +
                                   std::to_string(a));
            attachments += std::string(a ? "," : "") + R"({"name": "file)" + std::to_string(a) +
                           R"(.txt", "data": "the bytes of attachment )" + std::to_string(a) + " of message " +
                           std::to_string(n) + "\"}";
        }
        description += std::string(n ? "," : "") + R"({"folder": ")" + kMessages[n].folder + R"(", "file": ")" +
                       kMessages[n].file + R"(", "subject": "Message )" + std::to_string(n) + R"(", "message_id": ")" +
                       id + R"(", "plain": "body )" + std::to_string(n) + R"(", "attachments": [)" + attachments + "]}";
    }
    description += R"(], "contacts": [{"path": ")" + std::string(kContacts) + R"(", "items": [)";
    for (const char* contact : kContactNames) {
        names.push_back({contact, kContacts});
        description += std::string(contact == kContactNames[0] ? "" : ",") + R"({"OPFContactCopyDisplayName": ")" +
                       contact + "\"}";
    }
    description += "]}]}";
    TempDir dir;
    const std::string archive = dir.Path() + "/whole.olm";
    GenerateArchiveFromDescription(description, archive);
    const std::string whole = ReadFile(archive);
    const EngineRun intact = ConvertWithTheEngine(archive, dir.Path() + "/out");
    ASSERT_EQ(ConversionStatusSuccess, intact.status);
    ASSERT_EQ(static_cast<long long>(names.size()), intact.processed);
    const NamedItems items = FindItemFiles(intact, names);
    ASSERT_EQ(names.size(), items.files.size());

    const std::vector<NamePlace> places = DistinctNames(whole);
    ASSERT_EQ(2 * 11u, places.size());  // each file's name, and "Accounts/", in both records
    int runs = 0;
    for (const NamePlace& place : places) {
        for (std::size_t i = 0; i < place.name.size(); ++i) {
            // The lowest bit makes names of siblings ("0" and "1") and
            // separators ("." and "/"), the sixth changes case, the highest
            // makes text that is no UTF-8.
            for (const int bit : {0x01, 0x02, 0x20, 0x80}) {
                std::string changed = whole;
                changed[place.at + i] = static_cast<char>(changed[place.at + i] ^ bit);
                SCOPED_TRACE(std::string(place.record) + " of \"" + place.name + "\": \"" +
                             changed.substr(place.at, place.name.size()) + "\"");
                const std::string copy = dir.Path() + "/damaged.olm";
                std::ofstream(copy, std::ios::binary | std::ios::trunc) << changed;
                const EngineRun run = ConvertWithTheEngine(copy, dir.Path() + "/out");
                ++runs;
                ExpectErrorLinesCounted(run);
                ExpectEachItemInPlaceOrNamed(run, items);
            }
        }
    }
    EXPECT_GT(runs, 4000);
}

// An entry whose two records give it two names, one of them damaged, as
// velquist converts it and velquist-pst-dump dumps it: the name that is
// another entry's, or that the archive's layout or the entry's data (a
// message document or not, the size the message beside it gives, the folder
// of its attachment files) does not explain, loses; where nothing tells, the
// entry keeps its central record's name and a WARNING line names both. Two
// entries whose names were exchanged never end up under one name; two
// entries stored under one name are said in a WARNING line, and the one not
// read is never called a file no message names. Every message is written
// where it belongs with its own attachments (read back by Python's email), a
// message document is never left unread with exit status 0, and what the
// archive holds that is no item is named.
TEST(EndToEndCutArchives, AnEntrysTwoNamesNeverSwapLoseOrInventItems) {
    const std::string messages = "Local/com.microsoft.__Messages/";
    const std::string inbox = messages + "Inbox";
    const std::string attachments = inbox + "/com.microsoft.__Attachments/";
    const std::string first = attachments + "m0@example.com_0000";
    const std::string second = attachments + "m0@example.com_0001";
    // A message of a folder, with more of its fields.
    auto message = [](const std::string& folder, const std::string& file, const std::string& subject,
                      const std::string& more = std::string()) {
        return R"({"folder": ")" + folder + R"(", "file": ")" + file + R"(", "subject": ")" + subject +
               R"(", "plain": "body")" + more + "}";
    };
    const std::string twoAttachments = R"(, "message_id": "m0@example.com", "attachments": [
        {"name": "a.txt", "data": "alpha"}, {"name": "b.txt", "data": "bravo")";
    // A description (JSON) with the names of two of its entries exchanged in
    // one of their records.
    auto exchanged = [](const std::string& record, int i, int j, const std::string& description) {
        return R"({"swap_names": [{"record": ")" + record + R"(", "entries": [)" + std::to_string(i) + ", " +
               std::to_string(j) + "]}], " + description.substr(1);
    };
    // A message with one attachment in each of two mail folders.
    const std::string twoFolders =
        R"({"messages": [)" +
        message(inbox, "message_00000.xml", "Message 0",
                R"(, "message_id": "m0@example.com", "attachments": [{"name": "a.txt", "data": "alpha"}])") +
        "," +
        message(messages + "Outbox", "message_00000.xml", "Message 1",
                R"(, "message_id": "m1@example.com", "attachments": [{"name": "b.txt", "data": "bravo"}])") +
        "]}";
    // A message whose attachment has no entry of its own, but whose name is
    // given to two entries after it, of these bytes.
    auto storedTwice = [&](const std::string& more, const std::string& firstData, const std::string& secondData) {
        return "{" + more + R"("beside_entries": [{"name": ")" + first + R"(", "data": ")" + firstData +
               R"("}, {"name": ")" + first + R"(", "data": ")" + secondData + R"("}], "messages": [)" +
               message(inbox, "message_00000.xml", "Message 0",
                       R"(, "message_id": "m0@example.com", "attachments": [{"name": "a.txt", "data": "AAAA",
                           "entry": false}])") +
               "]}";
    };
    // Documents a person mails: an exported address book and an exported
    // message, and a calendar of three events.
    const std::string book =
        R"(<contacts elementCount="1"><contact><OPFContactCopyDisplayName>Mailed Person</OPFContactCopyDisplayName>)"
        "</contact></contacts>";
    const std::string exported =
        R"(<emails elementCount="1"><email><OPFMessageCopySubject>Old one</OPFMessageCopySubject>)"
        "<OPFMessageCopyBody>old body</OPFMessageCopyBody></email></emails>";
    const std::string threeEvents = R"({"calendars": [{"path": "PATH", "items": [
        {"OPFCalendarEventCopySummary": "One", "OPFCalendarEventCopyStartTime": "2021-04-01T12:00:00"},
        {"OPFCalendarEventCopySummary": "Two", "OPFCalendarEventCopyStartTime": "2021-04-02T12:00:00"},
        {"OPFCalendarEventCopySummary": "Three", "OPFCalendarEventCopyStartTime": "2021-04-03T12:00:00"}]}], )";
    // The calendar as the document at path (with more of its fields), in
    // the archive a description gives.
    auto calendarAt = [&threeEvents](const std::string& path, const std::string& description,
                                     const std::string& more = std::string()) {
        const size_t at = threeEvents.find("PATH\"");
        return threeEvents.substr(0, at) + path + "\"" + more + threeEvents.substr(at + 5) + description.substr(1);
    };
    // A message whose one attachment, a file of these bytes, is listed
    // before it twice, as an entry written twice leaves it.
    auto mailedTwice = [&](const std::string& file, const std::string& bytes) {
        const std::string data = JSONText(bytes);
        return R"({"entries": [{"name": ")" + first + R"(", "data": )" + data + R"(}, {"name": ")" + first +
               R"(", "data": )" + data + R"(}], "messages": [)" +
               message(inbox, "message_00000.xml", "Message 0",
                       R"(, "message_id": "m0@example.com", "attachments": [{"name": ")" + file +
                           R"(", "entry": false, "data": )" + data + "}]") +
               "]}";
    };
    const std::string alike =
        "\" in its local header: it was read under the name its central directory record gives, as both fit the "
        "archive's layout alike.";
    const std::string resume = attachments + "r\u00e9sum\u00e9";
    const std::string resumeDecomposed = attachments + "re\u0301sume\u0301";
    const struct {
        const char* name;
        std::string description;
        int status;                            // velquist's; velquist-pst-dump's is 1 for 3
        std::vector<std::string> warned;       // pieces of WARNING lines
        std::vector<std::string> erred;        // pieces of ERROR lines
        std::vector<std::string> said;         // pieces of the report, plain lines among them
        std::vector<std::string> placed;       // "<mail folder>: <subject>" of each message written
        std::vector<std::string> attached;     // "<subject>: <file>: <text>" of each attachment written
        std::vector<std::string> listed;       // lines `velquist list` shows
        std::vector<std::string> unsaid = {};  // pieces the report must not hold
        long long failed = 0;                  // items counted failed, where the run lost any
    } cases[] = {
        {"an attachment's central record giving its sibling's name",
         R"({"messages": [)" +
             message(inbox, "message_00000.xml", "Message 0",
                     twoAttachments + R"(, "central_name": ")" + first + "\"}]") +
             "]}",
         0,
         {},
         {},
         {"is named \"" + first +
          "\" in its central directory record: it was read under the name its local header gives, as the other is "
          "another entry's name."},
         {"On My Computer/Inbox: Message 0"},
         {"Message 0: a.txt: alpha", "Message 0: b.txt: bravo"},
         {}},
        {"an attachment's local header giving its sibling's name",
         R"({"change_bytes": [{"local_header": ")" + second + R"(", "at": )" + std::to_string(30 + second.size() - 1) +
             R"(, "to": 48}], "messages": [)" +
             message(inbox, "message_00000.xml", "Message 0", twoAttachments + "}]") + "]}",
         0,
         {},
         {},
         {"is named \"" + first +
          "\" in its local header: it was read under the name its central directory record "
          "gives, as the other is another entry's name."},
         {"On My Computer/Inbox: Message 0"},
         {"Message 0: a.txt: alpha", "Message 0: b.txt: bravo"},
         {}},
        {"a message's central record giving a sibling folder's message",
         R"({"messages": [)" +
             message(messages + "Alpha", "message_00000.xml", "Message A",
                     R"(, "central_name": ")" + messages + R"(Bravo/message_00000.xml")") +
             "," + message(messages + "Bravo", "message_00000.xml", "Message B") + "]}",
         0,
         {},
         {},
         {"as the other is another entry's name."},
         {"On My Computer/Alpha: Message A", "On My Computer/Bravo: Message B"},
         {},
         {}},
        // Alpha holds nothing else to tell it from a folder the damage made
        // up: the message goes where the other entries lie, with a warning.
        {"a message's central record giving a sibling folder, its name free there",
         R"({"messages": [)" +
             message(messages + "Alpha", "message_00000.xml", "Message A",
                     R"(, "central_name": ")" + messages + R"(Bravo/message_00000.xml")") +
             "," + message(messages + "Bravo", "message_00001.xml", "Message B") + "]}",
         0,
         {"is named \"" + messages +
          "Alpha/message_00000.xml\" in its local header: it was read under the name its central directory record "
          "gives, which places it with the archive's other entries."},
         {},
         {},
         {"On My Computer/Bravo: Message A", "On My Computer/Bravo: Message B"},
         {},
         {}},
        {"attachments named alike but for their Unicode form, each listed after its message",
         R"({"messages": [)" +
             message(inbox, "message_00000.xml", "Message 1",
                     R"(, "attachments_after": true, "attachments": [{"name": "one.txt", "data": "composed",
                         "url": ")" +
                         resume + R"("}])") +
             "," +
             message(inbox, "message_00001.xml", "Message 2",
                     R"(, "attachments_after": true, "attachments": [{"name": "two.txt", "data": "decomposed",
                         "url": ")" +
                         resumeDecomposed + R"("}])") +
             "]}",
         0,
         {},
         {},
         {},
         {"On My Computer/Inbox: Message 1", "On My Computer/Inbox: Message 2"},
         {"Message 1: one.txt: composed", "Message 2: two.txt: decomposed"},
         {}},
        {"a folder made up in a central record, beside the folder's other message",
         R"({"messages": [)" + message(inbox, "message_00000.xml", "Message 0") + "," +
             message(inbox, "message_00001.xml", "Message 1",
                     R"(, "central_name": ")" + messages + R"(Iobox/message_00001.xml")") +
             "]}",
         0,
         {"is named \"" + messages +
          "Iobox/message_00001.xml\" in its central directory record: it was read under the name its local header "
          "gives, which places it with the archive's other entries."},
         {},
         {},
         {"On My Computer/Inbox: Message 0", "On My Computer/Inbox: Message 1"},
         {},
         {}},
        {"a contacts folder made up in a central record",
         R"({"contacts": [{"path": "Local/Address Book/Contacts.xml", "central_name": "Local/Address Bnok/Contacts.xml",
             "items": [{"OPFContactCopyDisplayName": "Ann One"}]}]})",
         0,
         {},
         {},
         {"is named \"Local/Address Bnok/Contacts.xml\" in its central directory record: it was read under the name "
          "its local header gives, which fits the archive's layout."},
         {},
         {},
         {"/On My Computer/Address Book/Contacts/\tcontacts\t1"}},
        {"contacts and calendar documents, their central records giving each other's names",
         R"({"swap_names": [{"record": "central", "entries": [0, 1]}],
             "contacts": [{"path": "Local/Address Book/Contacts.xml",
                           "items": [{"OPFContactCopyDisplayName": "Ann One"}]}],
             "calendars": [{"path": "Local/Calendar/Calendar.xml", "items": [
                 {"OPFCalendarEventCopySummary": "Once", "OPFCalendarEventCopyStartTime": "2021-04-01T12:00:00",
                  "OPFCalendarEventCopyEndTime": "2021-04-01T13:00:00"},
                 {"OPFCalendarEventCopySummary": "Twice", "OPFCalendarEventCopyStartTime": "2021-04-02T12:00:00",
                  "OPFCalendarEventCopyEndTime": "2021-04-02T13:00:00"}]}]})",
         0,
         {},
         {},
         {"as its root element, \"contacts\", is the one documents of that name have.",
          "as its root element, \"appointments\", is the one documents of that name have."},
         {},
         {},
         {"/On My Computer/Address Book/Contacts/\tcontacts\t1", "/On My Computer/Calendar/Calendar/\tcalendar\t2"}},
        {"the '.' of an account's folder made '/' in a central record",
         R"({"messages": [)" +
             message(
                 "Accounts/me@example.com/com.microsoft.__Messages/Sent Items", "message_00000.xml", "Message 5",
                 R"(, "central_name": "Accounts/me@example/com/com.microsoft.__Messages/Sent Items/message_00000.xml")") +
             "]}",
         0,
         {},
         {},
         {"it was read under the name its local header gives, which fits the archive's layout."},
         {"me@example.com/Sent Items: Message 5"},
         {},
         {}},
        {"an attachment whose central record lost a '.' of its name",
         R"({"messages": [)" +
             message(inbox, "message_00000.xml", "Message 0",
                     R"(, "message_id": "m0@example.com", "attachments": [{"name": "a.txt", "data": "alpha",
                         "central_name": ")" +
                         attachments + R"(m0@examplecom_0000"}])") +
             "]}",
         0,
         {},
         {},
         {"is named \"" + attachments +
          "m0@examplecom_0000\" in its central directory record: it was read under the name its local header "
          "gives, as the message listed beside it names it, with a size its data fits."},
         {"On My Computer/Inbox: Message 0"},
         {"Message 0: a.txt: alpha"},
         {}},
        {"an attachment's central record and its message's giving each other's names",
         exchanged(
             "central", 0, 2,
             R"({"messages": [)" + message(inbox, "message_00000.xml", "Message 0", twoAttachments + "}]") + "]}"),
         0,
         {},
         {},
         {"is named \"" + first +
              "\" in its central directory record: it was read under the name its local header gives, as its data is "
              "a message document whose attachment files lie in that folder.",
          "is named \"" + inbox +
              "/message_00000.xml\" in its central directory record: it was read under the name its local header "
              "gives, as the message listed beside it names it, with a size its data fits."},
         {"On My Computer/Inbox: Message 0"},
         {"Message 0: a.txt: alpha", "Message 0: b.txt: bravo"},
         {},
         {"named by no message"}},
        {"attachments of one message, of two sizes, their central records giving each other's names",
         exchanged("central", 0, 1,
                   R"({"messages": [)" +
                       message(inbox, "message_00000.xml", "Message 0",
                               R"(, "message_id": "m0@example.com", "attachments": [{"name": "a.txt", "data": "alpha"},
                         {"name": "b.txt", "data": "bravo and more"}])") +
                       "]}"),
         0,
         {},
         {},
         {"as the message listed beside it names it, with a size its data fits."},
         {"On My Computer/Inbox: Message 0"},
         {"Message 0: a.txt: alpha", "Message 0: b.txt: bravo and more"},
         {}},
        // Nothing tells two files of one size apart: each message part is
        // given the other's bytes, and a WARNING line says so of both.
        {"attachments of one message, of one size, their central records giving each other's names",
         exchanged(
             "central", 0, 1,
             R"({"messages": [)" + message(inbox, "message_00000.xml", "Message 0", twoAttachments + "}]") + "]}"),
         0,
         {"is named \"" + first + alike, "is named \"" + second + alike},
         {},
         {},
         {"On My Computer/Inbox: Message 0"},
         {"Message 0: a.txt: bravo", "Message 0: b.txt: alpha"},
         {}},
        {"attachments of two mail folders, their local headers giving each other's names",
         exchanged("local", 0, 3, twoFolders),
         0,
         {},
         {},
         {"is named \"" + messages +
          "Outbox/com.microsoft.__Attachments/m1@example.com_0000\" in its local header: it was read under the name "
          "its central directory record gives, as the message listed beside it names it, with a size its data "
          "fits."},
         {"On My Computer/Inbox: Message 0", "On My Computer/Outbox: Message 1"},
         {"Message 0: a.txt: alpha", "Message 1: b.txt: bravo"},
         {}},
        {"messages of two mail folders, their central records giving each other's names",
         exchanged("central", 1, 4, twoFolders),
         0,
         {},
         {},
         {"as its data is a message document whose attachment files lie in that folder."},
         {"On My Computer/Inbox: Message 0", "On My Computer/Outbox: Message 1"},
         {"Message 0: a.txt: alpha", "Message 1: b.txt: bravo"},
         {}},
        // An entry written twice loses nothing.
        {"two entries of the same bytes stored under the name of an attachment file, after its message",
         storedTwice("", "AAAA", "AAAA"),
         0,
         {"holds 2 entries named \"" + first +
          "\" (the 1st of 4 bytes, the 2nd of 4 bytes): the 2nd was read under that name, as nothing else tells them "
          "apart and it is listed later; the other holds the same bytes and was not read."},
         {},
         {},
         {"On My Computer/Inbox: Message 0"},
         {"Message 0: a.txt: AAAA"},
         {},
         {"named by no message"}},
        // The same bytes are one file written twice, whatever they hold:
        // neither a contact nor a message is made of them.
        {"an address book mailed as an attachment, its entry stored twice with the same bytes",
         mailedTwice("export.xml", book),
         0,
         {"holds 2 entries named \"" + first + "\" (the 1st of 125 bytes, the 2nd of 125 bytes): the 2nd was read",
          "; the other holds the same bytes and was not read."},
         {},
         {},
         {"On My Computer/Inbox: Message 0"},
         {"Message 0: export.xml: " + book},
         {},
         {"Mailed Person", "named by no message"}},
        {"a message exported and mailed as an attachment, its entry stored twice with the same bytes",
         mailedTwice("old.xml", exported),
         0,
         {"; the other holds the same bytes and was not read."},
         {},
         {},
         {"On My Computer/Inbox: Message 0"},
         {"Message 0: old.xml: " + exported},
         {},
         {"Old one", "missing from the archive", "named by no message"}},
        // A file a lost message names is its attachment, lost with it.
        {"a message lost to a bad CRC, its attachment file an address book",
         R"({"messages": [)" +
             message(inbox, "message_00000.xml", "Message 0",
                     R"(, "message_id": "m0@example.com", "bad_crc": true, "attachments": [
                         {"name": "export.xml", "data": )" +
                         JSONText(book) + "}]") +
             "]}",
         3,
         {},
         {"The item's document \"" + inbox + "/message_00000.xml\" has a CRC mismatch."},
         {},
         {},
         {},
         {},
         {"named by no message", "Mailed Person"},
         1},
        // Bytes of their own left unread are lost.
        {"two entries stored under the name of an attachment file, after its message",
         storedTwice("", "AAAA", "BBBB"),
         3,
         {},
         {"holds 2 entries named \"" + first +
          "\" (the 1st of 4 bytes, the 2nd of 4 bytes): the 2nd was read under that name, as nothing else tells them "
          "apart and it is listed later; the other was not read."},
         {},
         {"On My Computer/Inbox: Message 0"},
         {"Message 0: a.txt: BBBB"},
         {},
         {"named by no message"},
         1},
        {"two entries stored under the name of an attachment file, without a central directory",
         storedTwice(R"("cut": "central_directory", )", "AAAA", "BBBB"),
         3,
         {},
         {"is cut short",
          "holds 2 entries named \"" + first + "\" (the 1st of 4 bytes, the 2nd of 4 bytes): the 2nd was read"},
         {},
         {"On My Computer/Inbox: Message 0"},
         {"Message 0: a.txt: BBBB"},
         {},
         {"named by no message"}},
        // The size the message gives tells which is its file.
        {"two entries stored under the name of an attachment file, one of the size its message gives",
         storedTwice("", "AAAA", "BBBBBBBB"),
         3,
         {},
         {"(the 1st of 4 bytes, the 2nd of 8 bytes): the 1st was read under that name, as the message listed beside "
          "it names it, with a size its data fits; the other was not read."},
         {},
         {"On My Computer/Inbox: Message 0"},
         {"Message 0: a.txt: AAAA"},
         {},
         {},
         1},
        // What the data of the other entries is tells where each is read.
        {"a message document and a contacts document stored under the name of an attachment file",
         R"({"messages": [)" +
             message(inbox, "message_00000.xml", "Message 0",
                     R"(, "message_id": "m0@example.com", "attachments": [{"name": "a.txt", "data": "alpha"}])") +
             "," + message(inbox, "com.microsoft.__Attachments/m0@example.com_0000", "Message 1") +
             R"(], "contacts": [{"path": ")" + first +
             R"(", "items": [{"OPFContactCopyDisplayName": "Ann One"}, {"OPFContactCopyDisplayName": "Bob Two"}]}]})",
         0,
         {"holds 3 entries named \"" + first +
          "\" (the 1st of 5 bytes, the 2nd of 319 bytes, the 3rd of 305 bytes): the 1st was read under that name, as "
          "the message listed beside it names it, with a size its data fits; the 2nd is a message document and was "
          "read as a message of the mail folder \"" +
          inbox + "\"; the 3rd is a contacts document and was read as one in the folder \"Local\"."},
         {},
         {},
         {"On My Computer/Inbox: Message 0", "On My Computer/Inbox: Message 1"},
         {"Message 0: a.txt: alpha"},
         {"/On My Computer/m0@example.com_0000/\tcontacts\t2"}},
        // Nothing else tells them apart: the document is read as one.
        {"a contacts document listed after an attachment file of its name, whose message gives no size",
         R"({"messages": [)" +
             message(inbox, "message_00000.xml", "Message 0",
                     R"(, "message_id": "m0@example.com", "attachments": [{"name": "a.txt", "data": "alpha",
                         "file_size": "absent"}])") +
             R"(], "contacts": [{"path": ")" + first + R"(", "items": [{"OPFContactCopyDisplayName": "Ann One"}]}]})",
         0,
         {"(the 1st of 5 bytes, the 2nd of 182 bytes): the 1st was read under that name, as its data is no document "
          "of the archive's items; the other is a contacts document and was read as one in the folder \"Local\"."},
         {},
         {},
         {"On My Computer/Inbox: Message 0"},
         {"Message 0: a.txt: alpha"},
         {"/On My Computer/m0@example.com_0000/\tcontacts\t1"}},
        {"a message document stored under the name of an attachment file of an account's mail folder",
         R"({"messages": [)" +
             message("Accounts/me@example.com/com.microsoft.__Messages/Inbox", "message_00000.xml", "Message 0",
                     R"(, "message_id": "m0@example.com", "attachments": [{"name": "a.txt", "data": "alpha"}])") +
             "," +
             message("Accounts/me@example.com/com.microsoft.__Messages/Inbox",
                     "com.microsoft.__Attachments/m0@example.com_0000", "Message 1") +
             "]}",
         0,
         {"the other is a message document and was read as a message of the mail folder "
          "\"Accounts/me@example.com/com.microsoft.__Messages/Inbox\"."},
         {},
         {},
         {"me@example.com/Inbox: Message 0", "me@example.com/Inbox: Message 1"},
         {"Message 0: a.txt: alpha"},
         {}},
        // No mail folder reads a folder of attachment files outside the
        // archive's folders of messages.
        {"a message document stored under the name of an attachment file no mail folder reads",
         R"({"entries": [{"name": "Local/Odd/com.microsoft.__Attachments/x", "data": "other"}], "messages": [)" +
             message(inbox, "message_00000.xml", "Message 0") + "," +
             message("Local/Odd", "com.microsoft.__Attachments/x", "Message 1") + "]}",
         3,
         {},
         {"holds 2 entries named \"Local/Odd/com.microsoft.__Attachments/x\" (the 1st of 5 bytes, the 2nd of ",
          "the other is a message document and was not read, as no folder of the archive reads it where it lies: "
          "its item was not converted."},
         {},
         {"On My Computer/Inbox: Message 0"},
         {},
         {},
         {},
         1},
        // Its message is not read: no other file of its name tells it is
        // none, and no message names it.
        {"a message document stored alone under an attachment file's name no message gives",
         R"({"messages": [)" + message(inbox, "message_00000.xml", "Message 0") + "," +
             message(inbox, "com.microsoft.__Attachments/m9@example.com_0000", "Message 1") + "]}",
         3,
         {},
         {"holds 1 attachment file in its folder \"" + attachments.substr(0, attachments.size() - 1) +
          "\" that was named by no message of its mail folder, yet holds a message or another document of the "
          "archive's items, which was not read: \"m9@example.com_0000\"; its item was not converted."},
         {},
         {"On My Computer/Inbox: Message 0"},
         {},
         {},
         {},
         1},
        // A lost document's items count wherever it lies.
        {"a calendar of three events stored alone under an attachment file's name no message gives",
         calendarAt(attachments + "m9@example.com_0000",
                    R"({"messages": [)" + message(inbox, "message_00000.xml", "Message 0") + "]}"),
         3,
         {},
         {"which was not read: \"m9@example.com_0000\"; its 3 items were not converted."},
         {},
         {"On My Computer/Inbox: Message 0"},
         {},
         {},
         {},
         3},
        {"a calendar of three events in a mail folder",
         calendarAt(inbox + "/Calendar.xml",
                    R"({"messages": [)" + message(inbox, "message_00000.xml", "Message 0") + "]}"),
         3,
         {},
         {"as a mail folder reads no document but its messages: \"Calendar.xml\"; its 3 items were not converted."},
         {},
         {"On My Computer/Inbox: Message 0"},
         {},
         {},
         {},
         3},
        {"a contacts document in a mail folder",
         R"({"messages": [)" + message(inbox, "message_00000.xml", "Message 0") + R"(], "contacts": [{"path": ")" +
             inbox + R"(/Contacts.xml", "items": [{"OPFContactCopyDisplayName": "Ann One"}]}]})",
         3,
         {},
         {"holds 1 document of the archive's items in its folder \"" + inbox +
          "\" that was not read, as a mail folder reads no document but its messages: \"Contacts.xml\"; its item "
          "was not converted."},
         {},
         {"On My Computer/Inbox: Message 0"},
         {},
         {},
         {},
         1},
        // Its markup tells its kind and how many items it held; no folder
        // reads them there.
        {"a calendar document stored under a message document's name",
         R"({"calendars": [{"path": ")" + inbox + R"(/message_00000.xml", "items": [
                 {"OPFCalendarEventCopySummary": "Once", "OPFCalendarEventCopyStartTime": "2021-04-01T12:00:00",
                  "OPFCalendarEventCopyEndTime": "2021-04-01T13:00:00"},
                 {"OPFCalendarEventCopySummary": "Twice", "OPFCalendarEventCopyStartTime": "2021-04-02T12:00:00",
                  "OPFCalendarEventCopyEndTime": "2021-04-02T13:00:00"}]}], "messages": [)" +
             message(inbox, "message_00001.xml", "Message 1") + "]}",
         3,
         {},
         {"The item's document \"" + inbox +
          "/message_00000.xml\" is a calendar document, not a message: its 2 items were not converted."},
         {},
         {"On My Computer/Inbox: Message 1"},
         {},
         {},
         {},
         2},
        {"a calendar of three events stored under a message document's name, failing its CRC",
         calendarAt(inbox + "/message_00000.xml",
                    R"({"messages": [)" + message(inbox, "message_00001.xml", "Message 1") + "]}",
                    R"(, "bad_crc": true)"),
         3,
         {},
         {"The item's document \"" + inbox +
          "/message_00000.xml\" has a CRC mismatch: its 3 items were not "
          "converted."},
         {},
         {"On My Computer/Inbox: Message 1"},
         {},
         {},
         {},
         3},
        {"two message documents stored under one name",
         R"({"messages": [)" + message(inbox, "message_00000.xml", "First") + "," +
             message(inbox, "message_00000.xml", "Second") + "]}",
         0,
         {"holds 2 entries named \"" + inbox + "/message_00000.xml\" (the 1st of "},
         {},
         {"each was read as an entry of its own."},
         {"On My Computer/Inbox: First", "On My Computer/Inbox: Second"},
         {},
         {}},
        {"a message document where no mail folder reads it",
         R"({"messages": [)" + message(inbox, "message_00000.xml", "Message 0") + "," +
             message("Local/Projects/com.microsoft.__Messages/Inbox", "message_00000.xml", "Unread") + "]}",
         3,
         {},
         {"holds 1 message document in its folder \"Local/Projects/com.microsoft.__Messages/Inbox\" that was not "
          "read, as no mail folder reads the folder it lies in: \"message_00000.xml\"."},
         {},
         {"On My Computer/Inbox: Message 0"},
         {},
         {}},
        {"an attachment of no entry and no size",
         R"({"messages": [)" +
             message(inbox, "message_00000.xml", "Message 0",
                     R"(, "attachments": [{"name": "gone.txt", "entry": false, "file_size": "absent",
                         "url": ")" +
                         attachments + R"(gone"}])") +
             "]}",
         0,
         {"Attachment \"gone.txt\" names the archive entry \"" + attachments +
          "gone\", which the archive does not hold, and gives no size: whether it held any data cannot be told"},
         {},
         {},
         {"On My Computer/Inbox: Message 0"},
         {"Message 0: gone.txt: "},
         {}},
        {"an attachment file no message names, beside one a message written from its stored source names",
         R"({"entries": [{"name": ")" + attachments + R"(m7@example.com_0000", "data": "orphan"}], "messages": [)" +
             message(inbox, "message_00000.xml", "Message 0",
                     R"(, "message_id": "m0@example.com", "attachments": [{"name": "a.txt", "data": "alpha"}])") +
             "," +
             message(inbox, "message_00001.xml", "Stored",
                     R"(, "message_id": "m1@example.com", "attachments": [{"name": "s.txt", "data": "sierra"}],
                         "source": "From: a@example.com\r\nSubject: Stored\r\n\r\nbody\r\n")") +
             "]}",
         0,
         {},
         {},
         {"holds 1 attachment file in its folder \"" + attachments.substr(0, attachments.size() - 1) +
          "\" that was named by no message of its mail folder: \"m7@example.com_0000\"."},
         {"On My Computer/Inbox: Message 0", "On My Computer/Inbox: Stored"},
         {"Message 0: a.txt: alpha"},
         {}},
        {"files of a folder of attachment files that are none",
         R"({"entries": [{"name": ")" + attachments + R"(Thumbs.db", "data": "th"},
                         {"name": ")" +
             attachments + R"(desktop.ini", "data": "[.ShellClassInfo]"},
                         {"name": ")" +
             attachments + R"(.localized", "data": ""},
                         {"name": ")" +
             attachments + R"(notes.xml", "data": ""}], "messages": [)" +
             message(inbox, "message_00000.xml", "Message 0") + "]}",
         0,
         {},
         {},
         {"holds 4 files in its folder \"" + attachments.substr(0, attachments.size() - 1) +
          "\" that were not read as items: \".localized\", \"Thumbs.db\", \"desktop.ini\", \"notes.xml\"."},
         {"On My Computer/Inbox: Message 0"},
         {},
         {}},
    };
    TempDir dir;
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = dir.Path() + "/names" + std::to_string(++run) + ".olm";
        GenerateArchiveFromDescription(c.description, archive);
        std::string listing;
        RunCommand(ShellQuote(kVelquist) + " list " + ShellQuote(archive) + " 2>/dev/null", listing);
        for (const std::string& line : c.listed) EXPECT_NE(std::string::npos, listing.find("  " + line + "\n"));
        const std::string output = dir.Path() + "/out" + std::to_string(run);
        fs::create_directory(output);
        const VelquistConvertRun converted = ConvertWithVelquist(archive, "eml", output);
        EXPECT_EQ(c.status, converted.status) << converted.report;
        if (c.failed > 0) {
            EXPECT_EQ(c.failed, ClosingCount(converted.brief, "Total number of items failed:"));
        }
        const std::vector<std::string> lines = WarningAndErrorLines(converted.report);
        auto saidIn = [&lines](const std::string& mark, const std::string& piece) {
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.compare(0, mark.size(), mark) == 0 && line.find(piece) != std::string::npos;
            });
        };
        for (const std::string& piece : c.warned) EXPECT_TRUE(saidIn("WARNING : ", piece)) << converted.report;
        for (const std::string& piece : c.erred) EXPECT_TRUE(saidIn("ERROR : ", piece)) << converted.report;
        for (const std::string& piece : c.said) EXPECT_NE(std::string::npos, converted.report.find(piece));
        for (const std::string& piece : c.unsaid) EXPECT_EQ(std::string::npos, converted.report.find(piece));
        if (c.warned.empty() && c.erred.empty()) {
            EXPECT_TRUE(lines.empty()) << converted.report;
        }
        const auto store =
            StoreSummary(CheckConverted(output + "/Converted Data"), fs::path(archive).filename().string());
        std::vector<std::string> placed = ArrayOf(store, "placed"), attached = ArrayOf(store, "attachment_texts");
        std::sort(placed.begin(), placed.end());
        std::sort(attached.begin(), attached.end());
        EXPECT_EQ(c.placed, placed);
        EXPECT_EQ(c.attached, attached);
        EXPECT_TRUE(ArrayOf(store, "errors").empty());

        std::string dumped;
        const int dump = RunCommand(ShellQuote(VELQUIST_BINARY_DIR "/velquist-pst-dump") + " " + ShellQuote(archive) +
                                        " " + ShellQuote(dir.Path() + "/dump" + std::to_string(run)) + " 2>&1",
                                    dumped);
        EXPECT_EQ(c.status == 0 ? 0 : 1, dump) << dumped;
        for (const std::string& piece : c.warned) EXPECT_NE(std::string::npos, dumped.find(piece)) << dumped;
        for (const std::string& piece : c.erred) EXPECT_NE(std::string::npos, dumped.find(piece)) << dumped;
    }
}
