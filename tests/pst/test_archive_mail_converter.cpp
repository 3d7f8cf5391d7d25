// Archive mail into PST messages: the record's fields, recipients, reply-to
// list, bodies, attachment files and attached messages read from the
// archive, and the message's own MIME source when the archive keeps it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/StringUtilities.h"
#include "olm/OLMAssets.h"
#include "olm/olm_test_support.h"
#include "pst/PSTMailTags.h"
#include "pst/PSTNameIdMap.h"
#include "pst/PSTTable.h"
#include "pst_message_support.h"
#include "pst_test_support.h"

using namespace pstcore;
using namespace KorvaneMIMEEngineCommon;
using velquist_test::bytes;
using velquist_test::filetime;
using velquist_test::message_store;
using velquist_test::saved_props;

namespace {

// Nine inbox records, each with a distinct subject that SetUp uses as its key. The first carries
// every field and four attachments, one with no archive entry and one an embedded message. The
// second has only HTML and a sender, and the third has a source whose fields differ from the
// record's. The next two have an empty and an unreadable source, three more vary only the
// priority, and the last has dates that do not parse.
const char* const kArchive = R"({"messages": [
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m0.xml", "subject": "Fields",
   "message_id": "<f@example.com>", "sent": "2021-03-04T05:06:07", "modified": "2021-05-06T07:08:09",
   "priority": "4", "is_read": "1", "plain": "Hello there",
   "from": {"name": "Jo", "address": "jo@example.com"},
   "to": [{"name": "A", "address": "a@example.com"}, {"name": "B", "address": "b@example.com"}],
   "cc": [{"address": "c@example.com"}], "bcc": [{"name": "D", "address": "d@example.com"}],
   "reply_to": [{"name": "R", "address": "r@example.com"}], "categories": ["Red", "Blue"],
   "attachments": [{"name": "report.pdf", "content_type": "application/pdf", "fill": [37, 1000]},
                   {"name": "plain.bin", "data": "xyz"},
                   {"name": "gone.txt", "data": "zz", "entry": false},
                   {"name": "fwd.eml", "content_type": "message/rfc822",
                    "data": "From: Inner <in@example.com>\r\nSubject: Inner\r\nContent-Type: text/plain\r\n\r\ninside\r\n"}]},
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m1.xml", "subject": "Html",
   "modified": "2021-05-06T07:08:09", "priority": "2", "html": "<p>Hi</p>", "has_html": "1",
   "sender": {"name": "S", "address": "s@example.com"}},
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m2.xml", "subject": "Record subject",
   "priority": "3", "plain": "record body",
   "source": "From: src@example.com\rSubject: Source subject\rX-Mozilla-Status: 0001\r\rsource body\r"},
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m3.xml", "subject": "Empty source",
   "plain": "kept", "source": ""},
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m4.xml", "subject": "Bad source",
   "plain": "fallback body", "source": "garbage"},
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m5.xml", "subject": "Highest", "priority": "1",
   "plain": "p"},
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m6.xml", "subject": "Lowest", "priority": "5",
   "plain": "p"},
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m7.xml", "subject": "Normal", "priority": "3",
   "plain": "p"},
  {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m8.xml", "subject": "Bad dates",
   "sent": "2021-02-30T00:00:00", "received": "1E300", "modified": "2021-05-06T07:08:09", "plain": "p"}
]})";

// Opens the archive once per test and indexes each inbox email asset by subject; every test then
// converts into the fixture's own message_store.
class ArchiveMail : public ::testing::Test {
protected:
    void SetUp() override {
        int result = -1;
        m_archive = velquist_test::OpenStore(velquist_test::MakeArchive(m_scratch, "mail", kArchive), result);
        ASSERT_EQ(0, result);
        for (const auto& item : velquist_test::Walk(velquist_test::FolderAt(m_archive, L"On My Computer/Inbox"))) {
            boost::shared_ptr<OLMEmailAsset> asset = boost::dynamic_pointer_cast<OLMEmailAsset>(item->GetAsset());
            ASSERT_TRUE(asset);
            std::wstring subject;
            // The key is the subject read from the asset's message, so two records that share a
            // subject would collapse into one entry.
            asset->GetMessage()->GetWideStringProperty(kTagSubject, subject);
            m_assets[subject] = asset;
        }
        // Nine keys shows that every record was found and that no subjects collided.
        ASSERT_EQ(9u, m_assets.size());
    }

    // The item converted into a new message of the store (the converter
    // saves it); the saved node.
    node Convert(const std::wstring& subject) {
        message_ptr m = m_store.new_message();
        // at() throws for an unknown subject rather than inserting a null asset.
        EXPECT_TRUE(m_assets.at(subject)->ConvertToPST(&m_store.context, m));
        // The node is read back from the back end by id, so assertions see what was saved rather
        // than the in-memory message.
        return m_store.db->lookup_node(m->get_id());
    }

    // m_scratch is declared before m_archive, so it is destroyed after it and the archive files
    // outlive the open store.
    velquist_test::ScratchFolder m_scratch;
    boost::shared_ptr<OLMArchiveStore> m_archive;
    std::map<std::wstring, boost::shared_ptr<OLMEmailAsset>> m_assets;
    message_store m_store;
};

}  // namespace

TEST_F(ArchiveMail, EnvelopeRecipientsAndBody) {
    node n = Convert(L"Fields");
    saved_props p(n);
    EXPECT_EQ(L"Fields", p.text(kTagSubject));
    EXPECT_EQ(L"Fields", p.text(0x0070001F));
    EXPECT_EQ(L"<f@example.com>", p.text(0x1035001F));
    // All three date tags expect the same FILETIME, built from one second count.
    for (prop_tag tag : {0x00390040u, 0x30080040u, 0x0E060040u}) EXPECT_EQ(filetime(1614834367), p.u64(tag));
    // Priority 4 maps to importance 0.
    EXPECT_EQ(0u, p.u32(kTagImportance));
    EXPECT_EQ(kMessageFlagRead, p.u32(kTagMessageFlags) & kMessageFlagRead);
    EXPECT_EQ(L"Hello there", p.text(kTagBody));
    EXPECT_FALSE(p.has(kTagHtml));
    EXPECT_FALSE(p.has(0x3FDE0003));

    EXPECT_EQ(L"Jo", p.text(0x0042001F));
    EXPECT_EQ(L"jo@example.com", p.text(0x0C1F001F));
    // The sender's two entry ids must hold the same bytes.
    EXPECT_EQ(p.raw(0x00410102), p.raw(0x0C190102));

    EXPECT_EQ(L"A;B", p.text(0x0E04001F));
    EXPECT_EQ(L"c@example.com", p.text(0x0E03001F));
    EXPECT_EQ(L"D", p.text(0x0E02001F));
    table recipients(n->lookup(kNidRecipientTable));
    ASSERT_EQ(4u, recipients->size());
    const std::uint32_t types[] = {1, 1, 2, 3};
    // Rows follow the order to, to, cc, bcc, matching the record's two to, one cc and one bcc, so
    // the type column reads 1, 1, 2, 3.
    for (std::uint64_t row = 0; row < 4; ++row) EXPECT_EQ(types[row], recipients->get_cell_value(row, 0x0C150003));

    EXPECT_EQ(L"R", p.text(0x0050001F));
    EXPECT_EQ(L"r@example.com", p.text(0x3FFC001F));
    const bytes flat = p.raw(0x004F0102);
    ASSERT_GE(flat.size(), 12u);
    EXPECT_EQ(1u, load_le32(flat.data()));
    // The flat list holds a count, a total size, then each entry's size and bytes. With one entry,
    // the size field equals the length minus the 8-byte header, and the entry starts at byte 12.
    EXPECT_EQ(flat.size() - 8, load_le32(flat.data() + 4));
    EXPECT_EQ(MakeOneOffEntryId(L"R", L"SMTP", L"r@example.com"), velquist_test::slice(flat, 12, load_le32(&flat[8])));

    // Keywords is a named property, so its id is resolved from the store's name map before the
    // multi-valued tag is built.
    const prop_id keywords = name_id_map(m_store.db).lookup_by_name(ps_public_strings, L"Keywords");
    EXPECT_EQ((std::vector<std::wstring>{L"Red", L"Blue"}), p.texts(make_tag(keywords, kPropTypeMvUnicode)));
}

TEST_F(ArchiveMail, AttachmentsAndAttachedMessages) {
    node n = Convert(L"Fields");
    const std::vector<saved_props> attachments = velquist_test::attachments_of(n);
    // Four archive attachments give three here, because gone.txt has no archive entry and is
    // reported through GetLostParts instead.
    ASSERT_EQ(3u, attachments.size());

    const saved_props& pdf = attachments[0];
    EXPECT_EQ(L"report.pdf", pdf.text(0x3704001F));
    EXPECT_EQ(L"report.pdf", pdf.text(0x3707001F));
    EXPECT_EQ(L"application/pdf", pdf.text(0x370E001F));
    EXPECT_FALSE(pdf.has(0x3001001F));
    EXPECT_FALSE(pdf.has(0x3703001F));
    EXPECT_EQ(1u, pdf.u32(kTagAttachMethod));
    // fill [37, 1000] gives 1000 bytes of value 37.
    EXPECT_EQ(bytes(1000, 37), pdf.raw(kTagAttachDataBinary));

    const saved_props& plain = attachments[1];
    // With no content type in the record, the converter writes application/octet-stream.
    EXPECT_EQ(L"application/octet-stream", plain.text(0x370E001F));
    EXPECT_EQ(velquist_test::text_bytes("xyz"), plain.raw(kTagAttachDataBinary));

    const node& attached = attachments[2].node;
    const saved_props& a = attachments[2];
    EXPECT_EQ(5u, a.u32(kTagAttachMethod));
    // The object value starts with the id of a child node under the attachment node, and that
    // child holds the inner message.
    saved_props inner(attached->lookup(load_le32(a.raw(kTagAttachDataObject).data())));
    EXPECT_EQ(L"IPM.Note", inner.text(kTagMessageClass));
    EXPECT_EQ(L"Inner", inner.text(kTagSubject));
    // Only the first six characters are compared, so whatever line ending follows the body does
    // not matter.
    EXPECT_EQ(L"inside", inner.text(kTagBody).substr(0, 6));
    EXPECT_EQ(L"in@example.com", inner.text(0x0065001F));

    // The attachment the archive lacks is reported as lost.
    const std::vector<std::wstring> lost = m_assets.at(L"Fields")->GetLostParts();
    ASSERT_EQ(1u, lost.size());
    EXPECT_NE(std::wstring::npos, lost[0].find(L"gone.txt"));
}

TEST_F(ArchiveMail, HtmlBodySenderOnlyAndPriorities) {
    saved_props p(Convert(L"Html"));
    EXPECT_EQ(velquist_test::text_bytes("<p>Hi</p>"), p.raw(kTagHtml));
    EXPECT_EQ(65001u, p.u32(0x3FDE0003));
    EXPECT_EQ(0u, p.u32(0x0E1F000B));
    EXPECT_EQ(2u, p.u32(kTagImportance));
    // The record has no is_read, so the read flag is clear.
    EXPECT_EQ(0u, p.u32(kTagMessageFlags) & kMessageFlagRead);
    // The record has a modification time and no sent or received time, so only 0x30080040 is
    // present.
    EXPECT_FALSE(p.has(0x00390040));
    EXPECT_EQ(filetime(1620284889), p.u64(0x30080040));
    EXPECT_FALSE(p.has(0x0E060040));
    EXPECT_EQ(L"S", p.text(0x0042001F));
    EXPECT_EQ(p.raw(0x00410102), p.raw(0x0C190102));
    // With only a sender in the record, both entry ids are the one-off id built for S.
    EXPECT_EQ(MakeOneOffEntryId(L"S", L"SMTP", L"s@example.com"), p.raw(0x0C190102));
}

// A sent or received time that is no date is left out, not written as 1970
// or as the day it would roll over to; the modification time stands alone.
TEST_F(ArchiveMail, DatesThatAreNoDateAreLeftOut) {
    saved_props p(Convert(L"Bad dates"));
    // The sent value names a day that does not exist, and the received value is not a date.
    EXPECT_FALSE(p.has(0x00390040));
    EXPECT_FALSE(p.has(0x0E060040));
    EXPECT_EQ(filetime(1620284889), p.u64(0x30080040));
}

// Priorities 1 and 2 are high, 4 and 5 low, anything else normal.
TEST_F(ArchiveMail, EveryPriorityHasItsImportance) {
    const struct {
        const wchar_t* subject;
        std::uint32_t importance;
    } rows[] = {{L"Highest", 2}, {L"Html", 2}, {L"Normal", 1}, {L"Fields", 0}, {L"Lowest", 0}};
    for (const auto& row : rows) EXPECT_EQ(row.importance, saved_props(Convert(row.subject)).u32(kTagImportance));
}

TEST_F(ArchiveMail, SourceIsConvertedThroughMime) {
    saved_props p(Convert(L"Record subject"));
    // Subject, body and sender come from the source even though the record has its own subject and
    // body.
    EXPECT_EQ(L"Source subject", p.text(kTagSubject));
    // The source uses bare CR line ends, and the body comes back ending in CR LF.
    EXPECT_EQ(L"source body\r\n", p.text(kTagBody));
    EXPECT_EQ(L"src@example.com", p.text(0x0065001F));
    // The record has no is_read, so the read flag comes from the source.
    EXPECT_EQ(kMessageFlagRead, p.u32(kTagMessageFlags) & kMessageFlagRead);
    // The source carries no priority, so the record's priority 3 is not written as importance
    // either.
    EXPECT_FALSE(p.has(kTagImportance));
    // The message was counted unread when created, and the folder reads 0 once the converted
    // message is marked read.
    EXPECT_EQ(0, m_store.unread_count());
}

// An empty source and one GMime cannot read both leave the record's fields.
TEST_F(ArchiveMail, EmptyOrUnreadableSourceFallsBackToTheFields) {
    EXPECT_EQ(L"kept", saved_props(Convert(L"Empty source")).text(kTagBody));
    // ErrorCapture is created before the bad conversion so that the logged error is captured.
    velquist_test::ErrorCapture errors;
    saved_props bad(Convert(L"Bad source"));
    EXPECT_EQ(L"Bad source", bad.text(kTagSubject));
    EXPECT_EQ(L"fallback body", bad.text(kTagBody));
    // The fallback is logged, not silent.
    EXPECT_NE(std::string::npos, errors.Text().find("stored MIME source cannot be read"));
}

// Attachment entries go straight into the blocks of their values: a whole
// one is stored as read; a damaged one (a wrong CRC, more data than its
// headers declare) keeps what could be read and is named as lost; the
// attachments after them are kept.
TEST(ArchiveMailAttachments, DamagedEntriesOnTheWayIntoTheirBlocks) {
    // This test builds its own archive and store, without the fixture.
    velquist_test::ScratchFolder scratch;
    int opened = -1;
    auto archive = velquist_test::OpenStore(velquist_test::MakeArchive(scratch, "damaged", R"({"messages": [
          {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "m.xml", "subject": "Damaged",
           "attachments": [{"name": "whole.bin", "fill": [1, 20000]},
                           {"name": "crc.bin", "fill": [2, 20000], "bad_crc": true},
                           {"name": "short.bin", "fill": [3, 20000], "method": "deflated", "declared_size": 9000},
                           {"name": "after.bin", "fill": [4, 5000]}]}]})"),
                                            opened);
    ASSERT_EQ(0, opened);
    boost::shared_ptr<OLMEmailAsset> asset =
        velquist_test::OnlyEmailAsset(velquist_test::FolderAt(archive, L"On My Computer/Inbox"));
    ASSERT_TRUE(asset);
    message_store store;
    message_ptr m = store.new_message();
    // Conversion still reports success despite the two damaged entries.
    EXPECT_TRUE(asset->ConvertToPST(&store.context, m));

    std::map<std::wstring, bytes> stored;
    for (const saved_props& attachment : velquist_test::attachments_of(store.db->lookup_node(m->get_id())))
        stored[attachment.text(0x3704001F)] = attachment.raw(kTagAttachDataBinary);
    // All four attachments are stored, the damaged ones included.
    ASSERT_EQ(4u, stored.size());
    EXPECT_EQ(bytes(20000, 1), stored[L"whole.bin"]);
    // A wrong CRC still keeps every byte that was read.
    EXPECT_EQ(bytes(20000, 2), stored[L"crc.bin"]);
    // The headers declare 9000 bytes though 20000 were written, so only 9000 are kept.
    EXPECT_EQ(bytes(9000, 3), stored[L"short.bin"]);
    // The last attachment shows that reading continues past the damaged entries.
    EXPECT_EQ(bytes(5000, 4), stored[L"after.bin"]);
    // Only the two damaged entries are listed as lost, in attachment order.
    EXPECT_EQ(
        (std::vector<std::wstring>{L"Attachment \"crc.bin\" is damaged in the archive; what could be read was kept",
                                   L"Attachment \"short.bin\" is damaged in the archive; what could be read was kept"}),
        asset->GetLostParts());
}
