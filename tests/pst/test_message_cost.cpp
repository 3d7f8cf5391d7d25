// What filling a PST message costs, counted by design rather than timed
// (support/CountingAllocator.h): recipients cost the same however many came
// before them, and a large attachment, from an archive entry or from a MIME
// part, is held once (in the blocks it stays in) on its way into the
// message. The stored bytes are checked as the back end holds them: the
// value's data cut into whole 8176-byte blocks, the last holding the rest.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "mail/EMLMessage.h"
#include "olm/OLMAssets.h"
#include "olm/olm_test_support.h"
#include "pst/GMimeToPSTMessageConverter.h"
#include "pst/PSTTable.h"
#include "pst_archive_support.h"
#include "pst_message_support.h"
#include "pst_test_support.h"
#include "support/CountingAllocator.h"

using namespace pstcore;
using namespace KorvaneMIMEEngineCommon;
using velquist_test::AllocatedDuring;
using velquist_test::PeakGrowth;

namespace {

constexpr std::size_t kUnicodePage = 8176;

std::wstring Name(std::size_t i) { return L"Person " + std::to_wstring(i); }
std::wstring Address(std::size_t i) { return L"person" + std::to_wstring(i) + L"@example.com"; }

void AddRecipients(const message_ptr& m, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) m->add_recipient(Name(i), 1, Address(i), L"SMTP");
}

// Bytes allocated (copies included) by 500 more recipients on a message
// that has `before` already; the table is then checked as saved.
std::size_t BytesForMoreRecipients(std::size_t before) {
    velquist_test::message_store store;
    message_ptr m = store.new_message();
    AddRecipients(m, 0, before);
    const std::size_t bytes = AllocatedDuring([&] { AddRecipients(m, before, before + 500); });
    m->save();

    table recipients(store.db->lookup_node(m->get_id())->lookup(kNidRecipientTable));
    const std::size_t last = before + 499;
    EXPECT_EQ(before + 500, recipients->size());
    EXPECT_EQ(last + 1, recipients->get_row_id(last));
    EXPECT_EQ(velquist_test::utf16(Address(last)), recipients->read_cell(last, 0x39FE001F));
    EXPECT_EQ(velquist_test::smtp_one_off(Name(last), Address(last)), recipients->read_cell(last, 0x0FFF0102));
    return bytes;
}

// The one subnode of the message's attachment node: its binary value.
const node_dump* AttachmentValue(const node_dump& message) {
    for (const node_dump& sub : message.subnodes)
        if (nid_type(sub.id) == kNidTypeAttachment && sub.subnodes.size() == 1) return &sub.subnodes.front();
    return nullptr;
}

void ExpectFilledValue(const node_dump* value, std::uint8_t fill, std::size_t size) {
    ASSERT_TRUE(value);
    ASSERT_EQ(size, value->data.size());
    EXPECT_EQ(size, static_cast<std::size_t>(std::count(value->data.begin(), value->data.end(), fill)));
    const std::size_t blocks = (size + kUnicodePage - 1) / kUnicodePage;
    ASSERT_EQ(blocks, value->block_sizes.size());
    EXPECT_EQ(blocks - 1,
              static_cast<std::size_t>(std::count(value->block_sizes.begin(), value->block_sizes.end(), kUnicodePage)));
    EXPECT_EQ(size - (blocks - 1) * kUnicodePage, value->block_sizes.back());
}

}  // namespace

// Each row, its cells and its values went into a table, heap and row
// matrix that were copied whole on every write: 100,000 recipients took
// over a minute. Now the 500 recipients after the 8,000th cost what the 500
// after the 1,000th cost.
TEST(PSTMessageCost, EachRecipientCostsTheSameHoweverManyCameBefore) {
    const std::size_t few = BytesForMoreRecipients(1000);
    const std::size_t many = BytesForMoreRecipients(8000);
    EXPECT_LT(many, few * 6 / 5) << "after 1,000: " << few / 500 << " bytes a recipient; after 8,000: " << many / 500;
}

// The entry was read into a vector, then the value's zero-filled blocks
// were made and written over by copies: about 3x the attachment at the
// peak. Now its bytes go from the archive straight into their blocks.
TEST(PSTMessageCost, AnArchiveAttachmentIsHeldOnceOnItsWayIn) {
    constexpr std::size_t kSize = 32 * 1024 * 1024;
    velquist_test::generated_archive archive(
        R"({"messages": [{"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m.xml", "subject": "Big",
            "attachments": [{"name": "big.bin", "content_type": "application/octet-stream",
                             "fill": [90, )" +
        std::to_string(kSize) + R"(]}]}]})");
    int opened = -1;
    auto store = velquist_test::OpenStore(archive.path(), opened);
    ASSERT_EQ(0, opened);
    boost::shared_ptr<OLMEmailAsset> asset =
        velquist_test::OnlyEmailAsset(velquist_test::FolderAt(store, L"On My Computer/Inbox"));
    ASSERT_TRUE(asset);

    velquist_test::message_store pst;
    message_ptr message = pst.new_message();
    const std::size_t growth = PeakGrowth([&] { ASSERT_TRUE(asset->ConvertToPST(&pst.context, message)); });
    EXPECT_LT(growth, kSize * 3 / 2) << growth / 1024 << " KiB";
    ExpectFilledValue(AttachmentValue(pst.db->dump_node(message->get_id())), 90, kSize);
}

// A base64 part decoded into a byte stream, copied into a vector and then
// into blocks as above took about 4x its size; now it is decoded piece by
// piece into its blocks.
TEST(PSTMessageCost, AMIMEAttachmentIsDecodedStraightIntoItsBlocks) {
    // "WlpaWlpa..." is base64 of "ZZZZZZ...": a 76-character line gives 57
    // bytes of 'Z'.
    constexpr std::size_t kLines = 588000;
    constexpr std::size_t kSize = 57 * kLines;
    std::string line;
    for (int i = 0; i < 19; ++i) line += "Wlpa";
    line += "\r\n";
    auto text = boost::make_shared<std::vector<unsigned char>>();
    const std::string head =
        "From: a@example.com\r\nSubject: Big\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=big.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n";
    text->insert(text->end(), head.begin(), head.end());
    for (std::size_t i = 0; i < kLines; ++i) text->insert(text->end(), line.begin(), line.end());
    const std::string tail = "--b--\r\n";
    text->insert(text->end(), tail.begin(), tail.end());
    boost::shared_ptr<GMimeMessage> parsed = ParseMessageBytes(text);
    ASSERT_TRUE(parsed);

    velquist_test::message_store pst;
    message_ptr message = pst.new_message();
    const std::size_t growth = PeakGrowth(
        [&] { ASSERT_EQ(0, GMimeToPSTMessageConverter(&pst.context).Convert(parsed.get(), message, true)); });
    EXPECT_LT(growth, kSize * 3 / 2) << growth / 1024 << " KiB";
    message->save();
    ExpectFilledValue(AttachmentValue(pst.db->dump_node(message->get_id())), 'Z', kSize);
}
