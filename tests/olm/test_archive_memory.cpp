// What opening an archive holds, counted by design rather than timed
// (support/CountingAllocator.h): the vote on the names of entries whose two
// records disagree costs the names' length, however deep a name lies, and a
// large file in a mail folder that is no message document is told from its
// first bytes, never read or parsed whole.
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

// A 32 MiB XML document of another root in a mail folder, beside a message:
// it holds no message, which its root element tells.
TEST(ArchiveMemory, AFileOfAMailFolderIsToldFromItsFirstBytes) {
    ScratchFolder scratch;
    const std::string archive = velquist_test::MakeArchive(
        scratch, "stray",
        R"({"entries": [{"name": "Local/com.microsoft.__Messages/Inbox/Settings.xml", "data": "<view a=\"1\"/>",
            "repeat": 2396745, "around": ["<?xml version=\"1.0\"?>\n<!-- views --><settings>", "</settings>"]}],
            "messages": [)" +
            std::string(kMessage) + "]}");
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
