/*
 * Creates a message nested in another message. An attachment subnode goes under the parent's node
 * and gets a row in the parent's attachment table, and the new message node goes inside that
 * attachment. The attachment's method, rendering position and size are written both to its own
 * property bag and to its table row. Its data-object property records the embedded node id and
 * size. Saving runs inside out: embedded subnode, embedded message, then attachment.
 */
#include "pst/PSTEmbeddedMessage.h"

#include <ctime>
#include <random>

#include <boost/make_shared.hpp>

#include "pst/PSTExceptions.h"

namespace pstcore {

std::vector<std::uint8_t> MakeSearchKey() {
    // Search keys tell messages apart: they come from the system's entropy,
    // never from a generator that starts the same way in every run.
    std::random_device source;
    std::vector<std::uint8_t> key;
    key.reserve(16);
    while (key.size() < 16) {
        const std::random_device::result_type value = source();
        // Each call gives up to four bytes, lowest first, and the size check stops the last call
        // at exactly 16.
        for (int i = 0; i < 4 && key.size() < 16; ++i) key.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return key;
}

message_ptr CreateEmbeddedPSTMessage(const message_ptr& parent, const std::wstring& message_class) {
    // An attachment table that is missing (key_not_found) or still empty is created before the new
    // row is added.
    bool needs_table = false;
    try {
        needs_table = parent->get_attachment_table()->size() == 0;
    } catch (const key_not_found<std::uint32_t>&) {
        needs_table = true;
    }
    if (needs_table) parent->create_attachment_table();
    table_impl& attachments = *parent->get_attachment_table();

    const node& parent_node = parent->get_node();
    const database& db = parent_node->get_db();
    const std::uint32_t attachment_id = db->alloc_nid(kNidTypeAttachment);
    node attachment = parent_node->create_subnode(attachment_id);
    property_bag bag(attachment);
    const std::uint64_t row = attachments.add_row(attachment_id);
    bag.write_inline_prop(kTagAttachMethod, kAttachEmbeddedMessage);
    attachments.set_cell_value(row, kTagAttachMethod, kAttachEmbeddedMessage);
    bag.write_inline_prop(kTagRenderingPosition, kNoRenderingPosition);
    attachments.set_cell_value(row, kTagRenderingPosition, kNoRenderingPosition);

    const std::uint32_t embedded_id = db->alloc_nid(kNidTypeNormalMessage);
    node embedded_node = attachment->create_subnode(embedded_id);
    copy_template_subnode(embedded_node, kNidRecipientTable);
    // The embedded message gets an empty folder pointer; the parent keeps it through
    // add_embedded_message under the attachment id.
    message_ptr embedded = boost::make_shared<message>(embedded_node, boost::shared_ptr<pst_folder>());
    parent->add_embedded_message(attachment_id, embedded);

    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    embedded->write_prop(kTagMessageClass, message_class);
    embedded->write_prop(kTagLastModificationTime, now);
    embedded->write_prop(kTagCreationTime, now);
    embedded->write_prop(kTagMessageFlags, 0);
    embedded->write_prop(kTagSearchKey, MakeSearchKey());
    embedded->write_prop(kTagMessageSize, 0);

    // total is measured before save_subnode and, cut to 32 bits, stored after the node id as two
    // little-endian 32-bit values.
    const std::size_t total = embedded_node->total_size();
    std::vector<std::uint8_t> object(8);
    store_le32(object.data(), embedded_id);
    store_le32(object.data() + 4, static_cast<std::uint32_t>(total));
    bag.write_prop(kTagAttachDataObject, object);
    attachment->save_subnode(embedded_node);

    parent->write_prop(kTagHasAttachments, 1);
    parent->add_flags(kMessageFlagHasAttach);

    // Writing 0 first puts PidTagAttachSize into the bag, so bag.total_size() already counts that
    // property when the real value overwrites it.
    bag.write_inline_prop(kTagAttachSize, 0);
    const std::uint32_t size = static_cast<std::uint32_t>(bag.total_size() + total);
    bag.write_inline_prop(kTagAttachSize, size);
    attachments.set_cell_value(row, kTagAttachSize, size);

    embedded->save();
    attachment->save();
    return embedded;
}

}  // namespace pstcore
