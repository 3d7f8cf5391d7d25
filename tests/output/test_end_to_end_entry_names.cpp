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
