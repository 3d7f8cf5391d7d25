// Archives whose entries' names were exchanged, two at a time, in their
// central directory records or in their local headers: each item comes out
// whole, with its own attachments, in its own folder, or an ERROR or
// WARNING line of the report names it.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mail/GMimeStreamKVData.h"
#include "output_test_support.h"

using namespace velquist_test;

namespace {

const std::string kMessages = "Local/com.microsoft.__Messages/";

}  // namespace

// Every pair of entries of a small archive (messages in two mail folders,
// attachments of one size and of others, the repeated "Accounts/" entries, a
// contacts document), their names exchanged in their central directory
// records and, apart, in their local headers. The data tells a message from
// an attachment file, the message listed beside an attachment file tells
// which is its own, where its size fits, and where the attachment files of
// a message lie tells its folder: nearly every run gives the whole archive.
// Where nothing tells (two messages of one folder, two files of one size and
// one message), the items may trade places, but a WARNING line names them:
// no run loses an item, moves it or gives it another's bytes unnamed.
TEST(EndToEndEntryNames, EveryPairOfNamesExchangedKeepsEachItemInPlaceOrNamesIt) {
    InitializeGMimeForEngine();
    const struct {
        std::string folder, file;
        std::vector<std::string> attachments;  // their bytes
    } kMessageItems[] = {
        {kMessages + "Inbox", "message_00000.xml", {"alpha", "bravo"}},
        {kMessages + "Inbox", "message_00001.xml", {"charlie and more"}},
        {kMessages + "Outbox", "message_00000.xml", {"delta"}},
    };
    const std::string contacts = "Local/Address Book/Contacts.xml";
    // Every name that names each item: its subject or display name, its
    // document and its attachment files.
    std::vector<std::vector<std::string>> names;
    std::string description = R"({"messages": [)";
    for (size_t n = 0; n < sizeof kMessageItems / sizeof kMessageItems[0]; ++n) {
        const auto& message = kMessageItems[n];
        const std::string id = "m" + std::to_string(n) + "@example.com";
        names.push_back({"Message " + std::to_string(n), message.folder + "/" + message.file});
        std::string attachments;
        for (size_t a = 0; a < message.attachments.size(); ++a) {
            names.back().push_back(message.folder + "/com.microsoft.__Attachments/" + id + "_000" + std::to_string(a));
            attachments += std::string(a ? "," : "") + R"({"name": "file)" + std::to_string(a) + R"(.txt", "data": ")" +
                           message.attachments[a] + "\"}";
        }
        description += std::string(n ? "," : "") + R"({"folder": ")" + message.folder + R"(", "file": ")" +
                       message.file + R"(", "subject": "Message )" + std::to_string(n) + R"(", "message_id": ")" + id +
                       R"(", "plain": "body )" + std::to_string(n) + R"(", "attachments": [)" + attachments + "]}";
    }
    description +=
        R"(], "contacts": [{"path": ")" + contacts + R"(", "items": [{"OPFContactCopyDisplayName": "Ann One"}]}]})";
    names.push_back({"Ann One", contacts});
    // In archive order: each message's attachment files, its document and
    // an "Accounts/" entry, then the contacts document.
    const size_t kEntries = 11;

    TempDir dir;
    const std::string whole = dir.Path() + "/whole.olm";
    std::vector<std::pair<std::string, std::string>> archives{{description, whole}};
    std::vector<std::string> exchanged;
    for (const char* record : {"central", "local"}) {
        for (size_t i = 0; i < kEntries; ++i) {
            for (size_t j = i + 1; j < kEntries; ++j) {
                exchanged.push_back(std::string(record) + " " + std::to_string(i) + " " + std::to_string(j));
                archives.emplace_back(R"({"swap_names": [{"record": ")" + std::string(record) + R"(", "entries": [)" +
                                          std::to_string(i) + ", " + std::to_string(j) + "]}], " +
                                          description.substr(1),
                                      dir.Path() + "/exchanged" + std::to_string(exchanged.size()) + ".olm");
            }
        }
    }
    GenerateArchivesFromDescriptions(archives);

    const EngineRun intact = ConvertWithTheEngine(whole, dir.Path() + "/out");
    ASSERT_EQ(ConversionStatusSuccess, intact.status) << intact.report;
    ASSERT_EQ(static_cast<long long>(names.size()), intact.processed);
    const NamedItems items = FindItemFiles(intact, names);
    ASSERT_EQ(names.size(), items.files.size());
    int wholeRuns = 0;
    for (size_t run = 0; run < exchanged.size(); ++run) {
        SCOPED_TRACE("names exchanged in the " + exchanged[run]);
        const EngineRun got = ConvertWithTheEngine(archives[run + 1].second, dir.Path() + "/out");
        if (ExpectEachItemInPlaceOrNamed(got, items) == 0 && got.status == ConversionStatusSuccess) ++wholeRuns;
    }
    EXPECT_EQ(110u, exchanged.size());
    // All but one: the central names of the two files of one size and one
    // message, which nothing tells apart.
    EXPECT_EQ(static_cast<int>(exchanged.size()) - 1, wholeRuns);
}

// Every document of a small archive (messages of two mail folders, a contacts
// and a calendar document) stored, in both its records, under the name of an
// attachment file of another message, and every contacts and calendar
// document under a message document's name. Under an attachment file's name
// the document is read as what its data is, beside the file: the run writes
// every item, byte for byte, and succeeds. Under a message's name the
// document is read as a message, which it is not: an ERROR says its kind and
// its items count as failed. No run succeeds with an item left unread.
TEST(EndToEndEntryNames, EveryDocumentStoredUnderAnotherFilesNameIsReadOrCounted) {
    InitializeGMimeForEngine();
    const std::string event = R"("OPFCalendarEventCopyStartTime": "2021-04-01T12:00:00",
                                  "OPFCalendarEventCopyEndTime": "2021-04-01T13:00:00")";
    const std::string description =
        R"({"messages": [
            {"folder": ")" +
        kMessages + R"(Inbox", "subject": "Message 0", "message_id": "m0@example.com", "plain": "body 0",
             "attachments": [{"name": "a.txt", "data": "alpha"}, {"name": "b.txt", "data": "bravo and more"}]},
            {"folder": ")" +
        kMessages + R"(Inbox", "file": "message_00001.xml", "subject": "Message 1", "message_id": "m1@example.com",
             "plain": "body 1", "attachments": [{"name": "c.txt", "data": "charlie"}]},
            {"folder": ")" +
        kMessages + R"(Outbox", "subject": "Message 2", "message_id": "m2@example.com", "plain": "body 2",
             "attachments": [{"name": "d.txt", "data": "delta"}]}],
         "contacts": [{"path": "Local/Address Book/Contacts.xml", "items": [{"OPFContactCopyDisplayName": "Ann One"},
                                                                           {"OPFContactCopyDisplayName": "Bob Two"}]}],
         "calendars": [{"path": "Local/Calendar/Calendar.xml", "items": [
             {"OPFCalendarEventCopySummary": "Once", )" +
        event + R"(}, {"OPFCalendarEventCopySummary": "Twice", )" + event + "}]}]}";
    // In archive order: each message's attachment files, its document and an
    // "Accounts/" entry, then the contacts and calendar documents.
    const std::string inboxFiles = kMessages + "Inbox/com.microsoft.__Attachments/";
    const std::vector<std::pair<int, std::string>> attachmentFiles = {
        {2, inboxFiles + "m0@example.com_0000"},
        {2, inboxFiles + "m0@example.com_0001"},
        {5, inboxFiles + "m1@example.com_0000"},
        {8, kMessages + "Outbox/com.microsoft.__Attachments/m2@example.com_0000"}};
    const std::vector<std::pair<int, std::string>> messageDocuments = {{2, kMessages + "Inbox/message_00000.xml"},
                                                                       {5, kMessages + "Inbox/message_00001.xml"},
                                                                       {8, kMessages + "Outbox/message_00000.xml"}};
    const int kContacts = 10, kCalendar = 11;

    TempDir dir;
    std::vector<std::pair<std::string, std::string>> archives{{description, dir.Path() + "/whole.olm"}};
    struct Run {
        std::string what;
        long long failed;  // 0: every item read
    };
    std::vector<Run> runs;
    auto rename = [&](int entry, const std::string& name, long long failed) {
        runs.push_back(Run{"entry " + std::to_string(entry) + " stored as \"" + name + "\"", failed});
        archives.emplace_back(R"({"rename_entries": [{"entry": )" + std::to_string(entry) + R"(, "name": ")" + name +
                                  "\"}], " + description.substr(1),
                              dir.Path() + "/renamed" + std::to_string(runs.size()) + ".olm");
    };
    for (const int document : {2, 5, 8, kContacts, kCalendar})
        for (const auto& file : attachmentFiles)
            if (file.first != document) rename(document, file.second, 0);
    for (const int document : {kContacts, kCalendar})
        for (const auto& message : messageDocuments) rename(document, message.second, 2);
    GenerateArchivesFromDescriptions(archives);

    // The files of each kind a run wrote, wherever they lie; the calendar
    // files by count, as each is stamped when it is written.
    auto written = [](const EngineRun& run, bool calendars) {
        std::vector<std::string> files;
        for (const auto& item : run.items)
            if ((item.second.compare(0, 15, "BEGIN:VCALENDAR") == 0) == calendars) files.push_back(item.second);
        std::sort(files.begin(), files.end());
        return files;
    };
    const EngineRun whole = ConvertWithTheEngine(archives[0].second, dir.Path() + "/out");
    ASSERT_EQ(ConversionStatusSuccess, whole.status) << whole.report;
    ASSERT_EQ(7, whole.processed);
    for (size_t run = 0; run < runs.size(); ++run) {
        SCOPED_TRACE(runs[run].what);
        const EngineRun got = ConvertWithTheEngine(archives[run + 1].second, dir.Path() + "/out");
        if (runs[run].failed == 0) {
            EXPECT_EQ(ConversionStatusSuccess, got.status) << got.report;
            EXPECT_EQ(written(whole, false), written(got, false)) << got.report;
            EXPECT_EQ(written(whole, true).size(), written(got, true).size()) << got.report;
            EXPECT_NE(std::string::npos, got.report.find(" and was read as ")) << got.report;
        } else {
            EXPECT_EQ(ConversionStatusCompletedWithFailedItems, got.status) << got.report;
            EXPECT_EQ(runs[run].failed, got.failed) << got.report;
            EXPECT_NE(std::string::npos, got.report.find(" document, not a message: its 2 items were not converted."))
                << got.report;
        }
    }
    EXPECT_EQ(22u, runs.size());
}
