// What a large text property costs on its way into a PST message, counted
// by design rather than timed (support/CountingAllocator.h): a generator
// archive's message with a 16 MiB body (and its HTML twin, and a
// contact's notes) is converted while they count. The body arrives as UTF-8
// and is stored as UTF-16LE (twice its size for this ASCII text); besides
// the record's own copy of it, nothing of its size may be held on the way.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "olm/OLMAssets.h"
#include "olm/olm_test_support.h"
#include "pst/PSTMailTags.h"
#include "pst_archive_support.h"
#include "pst_message_support.h"
#include "support/CountingAllocator.h"

using namespace KorvaneMIMEEngineCommon;
using velquist_test::PeakGrowth;

namespace {

constexpr std::size_t kBodyBytes = 16 * 1024 * 1024;

std::string Body() {
    const std::string line = "The quick brown fox jumps over the lazy dog 0123456789. ";
    std::string body;
    while (body.size() + line.size() <= kBodyBytes) body += line;
    return body;
}

}  // namespace

// The archive mail converter copies the body out of its record (1x), and
// the message's node then holds it as UTF-16LE (2x): about 3x the text at
// the peak, where the way through wide text took about 16x.
TEST(PSTTextMemory, ALargeBodyTakesAboutThreeTimesItsSize) {
    const std::string body = Body();
    velquist_test::ScratchFolder scratch;
    int opened = -1;
    auto archive = velquist_test::OpenStore(
        velquist_test::MakeArchive(scratch, "big",
                                   R"({"messages": [{"folder": "Local/com.microsoft.__Messages/Inbox",
                                       "file": "m.xml", "subject": "Big", "plain": ")" +
                                       body + R"("}]})"),
        opened);
    ASSERT_EQ(0, opened);
    boost::shared_ptr<OLMEmailAsset> asset =
        velquist_test::OnlyEmailAsset(velquist_test::FolderAt(archive, L"On My Computer/Inbox"));
    ASSERT_TRUE(asset);

    velquist_test::message_store store;
    pstcore::message_ptr message = store.new_message();
    const std::size_t growth = PeakGrowth([&] { ASSERT_TRUE(asset->ConvertToPST(&store.context, message)); });
    EXPECT_LT(growth, kBodyBytes * 7 / 2) << growth / 1024 << " KiB";

    velquist_test::saved_props saved(store.db, message->get_id());
    EXPECT_EQ(2 * body.size(), saved.bag->size(pstcore::kTagBody));
    EXPECT_EQ(L"The quick brown fox", saved.text(pstcore::kTagBody).substr(0, 19));
}

// The message layer alone: the caller's UTF-8 text in, its UTF-16LE form in
// the node, and nothing else of the text's size on the way.
TEST(PSTTextMemory, WritingUTF8TextHoldsNoCopyOfIt) {
    const std::string body = Body();
    velquist_test::message_store store;
    pstcore::message_ptr message = store.new_message();
    const std::size_t growth = PeakGrowth([&] { message->write_prop_utf8(pstcore::kTagBody, body); });
    EXPECT_LT(growth, kBodyBytes * 9 / 4) << growth / 1024 << " KiB";
    message->save();
    EXPECT_EQ(2 * body.size(), velquist_test::saved_props(store.db, message->get_id()).bag->size(pstcore::kTagBody));
}
