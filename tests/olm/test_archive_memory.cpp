// What opening an archive holds, counted by design rather than timed
// (support/CountingAllocator.h): the vote on the names of entries whose two
// records disagree costs the names' length, however deep a name lies, and a
// large file in a mail folder that is no message document is told from its
// markup read in pieces, never held or parsed whole.
#include <string>

#include <gtest/gtest.h>

#include "core/StringUtilities.h"
#include "olm_test_support.h"
#include "support/CountingAllocator.h"

using velquist_test::PeakGrowth;
using velquist_test::ScratchFolder;

namespace {

const std::size_t kMiB = 1024 * 1024;

// A message the archive holds beside what is weighed.
const char kMessage[] = R"({"folder": "Local/com.microsoft.__Messages/Inbox", "subject": "kept", "plain": "body"})";

// The peak an open of the archive adds; the store opened, with what the
// open answered.
std::size_t OpenPeak(const std::string& archive, int& result,
                     boost::shared_ptr<KorvaneMIMEEngineCommon::OLMArchiveStore>& store) {
    return PeakGrowth([&] { store = velquist_test::OpenStore(archive, result); });
}

// Whether a note of the store holds text.
bool Said(const boost::shared_ptr<KorvaneMIMEEngineCommon::OLMArchiveStore>& store, const std::string& text) {
    for (const KorvaneMIMEEngineCommon::StoreOpeningNote& note : store->GetOpeningNotes())
        if (WideToUTF8(note.text).find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

// An entry whose name runs 64 KB deep ("a/a/…/a/x"), the largest a ZIP name
// may be, with one byte of it changed in its central directory record: the
// two names are weighed over every folder they name, at the cost of their
// length, not of a copy of every folder's path.
TEST(ArchiveMemory, TheNameVoteCostsTheNamesLength) {
    std::string deep;
    while (deep.size() + 3 < 65535) deep += "a/";
    deep += "x";
    ScratchFolder scratch;
    const std::string archive = velquist_test::MakeArchive(
        scratch, "deep",
        R"({"entries": [{"name": ")" + deep + R"(", "data": "deep"}], "messages": [)" + kMessage +
            R"(], "change_bytes": [{"central_record": 0, "at": 30046, "to": 98}]})");
    velquist_test::ErrorCapture errors;
    int result = -1;
    boost::shared_ptr<KorvaneMIMEEngineCommon::OLMArchiveStore> store;
    const std::size_t peak = OpenPeak(archive, result, store);
    ASSERT_EQ(0, result);
    EXPECT_TRUE(Said(store, ": it was read under the name its central directory record gives"));
    EXPECT_LT(peak, 32 * kMiB);
}

// 32 MiB XML documents in a mail folder, beside a message, of another root
// and of the messages' root holding only tiny elements (which took 17 times
// their size when parsed whole to be told): neither holds a message, which
// their markup tells as it is read, in pieces, never whole.
TEST(ArchiveMemory, AFileOfAMailFolderIsToldWithoutBeingParsed) {
    const struct {
        const char* shape;
        const char* data;
        const char* around;
    } cases[] = {
        {"settings", R"("<view a=\"1\"/>", "repeat": 2396745)",
         R"(["<?xml version=\"1.0\"?>\n<!-- views --><settings>", "</settings>"])"},
        {"the messages' root", R"("<x/>", "repeat": 8388608)", R"(["<emails elementCount=\"0\">", "</emails>"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        ScratchFolder scratch;
        const std::string archive = velquist_test::MakeArchive(
            scratch, "stray",
            std::string(R"({"entries": [{"name": "Local/com.microsoft.__Messages/Inbox/Settings.xml", "data": )") +
                c.data + R"(, "method": "deflated", "around": )" + c.around + R"(}], "messages": [)" + kMessage + "]}");
        velquist_test::ErrorCapture errors;
        int result = -1;
        boost::shared_ptr<KorvaneMIMEEngineCommon::OLMArchiveStore> store;
        const std::size_t peak = OpenPeak(archive, result, store);
        ASSERT_EQ(0, result);
        EXPECT_TRUE(Said(store,
                         "1 file in its folder \"Local/com.microsoft.__Messages/Inbox\" that was not read as items: "
                         "\"Settings.xml\"."));
        EXPECT_EQ(1, velquist_test::FolderAt(store, L"On My Computer/Inbox")->GetAssetCount());
        EXPECT_LT(peak, 4 * kMiB);
    }
}
