// Messages attached to messages: the attachment of method 5, the embedded
// message node inside it, and what the parent's save records of it.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pst/PSTEmbeddedMessage.h"
#include "pst/PSTTable.h"
#include "pst_message_support.h"
#include "pst_test_support.h"

using namespace pstcore;
using velquist_test::bytes;
using velquist_test::message_store;
using velquist_test::saved_props;

// Creating an embedded message gives the parent one entry that pairs an attachment node id with
// the new message. The message's own id is a normal-message id, not an attachment id.
TEST(PSTEmbeddedMessage, AttachmentRowAndNewMessage) {
    message_store store;
    message_ptr parent = store.new_message();
    // A new message has no attachment table yet, so this lookup must fail with key_not_found
    // before the first embedded message is made.
    EXPECT_THROW(parent->get_node()->lookup(kNidAttachmentTable), key_not_found<std::uint32_t>);
    message_ptr embedded = CreateEmbeddedPSTMessage(parent, L"IPM.Note");

    ASSERT_EQ(1u, parent->get_embedded_messages().size());
    const std::uint32_t attachment_id = parent->get_embedded_messages()[0].attachment_id;
    EXPECT_EQ(embedded, parent->get_embedded_messages()[0].embedded);
    EXPECT_EQ(kNidTypeAttachment, nid_type(attachment_id));
    EXPECT_EQ(kNidTypeNormalMessage, nid_type(embedded->get_id()));

    // The embedded message and its attachment node are saved at creation;
    // the parent's attachment table with the parent.
    parent->save();
    // The parent is read back from the database, so every check below sees what save wrote and not
    // the objects in memory.
    node saved_parent = store.db->lookup_node(parent->get_id());
    table attachments(saved_parent->lookup(kNidAttachmentTable));
    ASSERT_EQ(1u, attachments->size());
    // The table's single row is keyed by the attachment node id recorded in the parent's entry.
    EXPECT_EQ(attachment_id, attachments->get_row_id(0));
    EXPECT_EQ(5u, attachments->get_cell_value(0, kTagAttachMethod));
    // Rendering position is stored with all bits set, the same as for an ordinary attachment in
    // AttachmentSizesFlagsAndRow.
    EXPECT_EQ(0xFFFFFFFFu, attachments->get_cell_value(0, kTagRenderingPosition));

    node saved_attachment = saved_parent->lookup(attachment_id);
    saved_props attachment(saved_attachment);
    // The size cell in the parent's attachment table must equal the size held in the attachment
    // node's own bag.
    EXPECT_EQ(attachments->get_cell_value(0, kTagAttachSize), attachment.u32(kTagAttachSize));
    // The embedded message is stored as a subnode of the attachment node, under the message's own
    // id.
    saved_props inner(saved_attachment->lookup(embedded->get_id()));
    EXPECT_EQ(L"IPM.Note", inner.text(kTagMessageClass));
    // At creation, the creation time and the modification time hold the same value.
    EXPECT_EQ(inner.u64(kTagCreationTime), inner.u64(kTagLastModificationTime));
    EXPECT_EQ(0u, inner.u32(kTagMessageFlags));
    EXPECT_EQ(16u, inner.raw(kTagSearchKey).size());
    // The embedded message already has a recipient table, so opening it as a table must not throw.
    EXPECT_NO_THROW(table(inner.node->lookup(kNidRecipientTable)));

    saved_props outer(saved_parent);
    // Holding an embedded message marks the parent as having attachments, both in the
    // has-attachments property and in the message flags.
    EXPECT_EQ(1u, outer.u32(kTagHasAttachments));
    EXPECT_EQ(kMessageFlagHasAttach, outer.u32(kTagMessageFlags) & kMessageFlagHasAttach);
}

// The parent's save writes the data object {node id, total size} and the
// final attachment size of every embedded message, in creation order.
TEST(PSTEmbeddedMessage, ParentSaveRecordsEachEmbeddedMessage) {
    message_store store;
    message_ptr parent = store.new_message();
    // A plain attachment comes first, so the table has three rows in all and the embedded
    // messages' rows must be found by id, not by position.
    parent->add_attachment(L"x.txt", L"", L"", L"", L"", L"", bytes{1, 2, 3}, L"", false);
    message_ptr first = CreateEmbeddedPSTMessage(parent, L"IPM.Note");
    message_ptr second = CreateEmbeddedPSTMessage(parent, L"IPM.Note");
    // Only the first message grows, and it is saved before the parent. The two embedded messages
    // therefore end with different sizes, and the parent must record each one's own size.
    first->write_prop(0x0037001F, std::wstring(400, L'x'));
    first->save();
    parent->save();

    ASSERT_EQ(2u, parent->get_embedded_messages().size());
    EXPECT_EQ(first, parent->get_embedded_messages()[0].embedded);
    EXPECT_EQ(second, parent->get_embedded_messages()[1].embedded);
    // Each embedded message gets its own search key.
    EXPECT_NE(saved_props(first->get_node()).raw(kTagSearchKey), saved_props(second->get_node()).raw(kTagSearchKey));

    node saved_parent = store.db->lookup_node(parent->get_id());
    table attachments(saved_parent->lookup(kNidAttachmentTable));
    ASSERT_EQ(3u, attachments->size());
    for (const message::embedded_entry& entry : parent->get_embedded_messages()) {
        node attachment_node = saved_parent->lookup(entry.attachment_id);
        node inner = attachment_node->lookup(entry.embedded->get_id());
        saved_props attachment(attachment_node);
        // The data object is 8 bytes: the embedded node id, then that node's total size, each as a
        // little-endian 32-bit value.
        const bytes object = attachment.raw(kTagAttachDataObject);
        bytes expected;
        velquist_test::append_le32(expected, entry.embedded->get_id());
        velquist_test::append_le32(expected, static_cast<std::uint32_t>(inner->total_size()));
        EXPECT_EQ(expected, object);
        const std::uint32_t size = attachment.u32(kTagAttachSize);
        // The attachment's size covers both its own bag and the embedded message node below it.
        EXPECT_EQ(attachment.bag->total_size() + inner->total_size(), size);
        // The table cell carries the same final size as the bag, found through the attachment id
        // rather than by position.
        EXPECT_EQ(size, attachments->get_cell_value(attachments->lookup_row(entry.attachment_id), kTagAttachSize));
        // The embedded message's own message-size property equals its node's total size.
        EXPECT_EQ(inner->total_size(), saved_props(inner).u32(kTagMessageSize));
    }
}

// Two keys made one after the other must differ, and each is 16 bytes long.
TEST(PSTEmbeddedMessage, SearchKeysDiffer) {
    const bytes a = MakeSearchKey();
    const bytes b = MakeSearchKey();
    EXPECT_EQ(16u, a.size());
    EXPECT_NE(a, b);
}
