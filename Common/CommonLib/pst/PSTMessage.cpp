/*
 * Writes PST messages and keeps their folder in step with them. A message writes each property
 * into its own property bag. Through find_contents_cell it also writes the property into its row
 * of the folder's contents table, when that table has the column. pst_folder writes its counts the
 * same way, into its own bag and into its row of the parent's hierarchy table. Attachments get a
 * subnode and an attachment-table row, and recipients get a recipient-table row. message::save
 * commits these in a fixed order and ends by adjusting the folder's unread count.
 * create_folder_message and delete_folder_message add or remove a message together with its
 * contents row and the folder's counts.
 */
#include "pst/PSTMessage.h"

#include <stdexcept>

#include <boost/make_shared.hpp>

#include "core/StringUtilities.h"
#include "core/TextEncodingInfo.h"
#include "pst/PSTExceptions.h"

namespace pstcore {

namespace {

constexpr prop_tag kTagAttachFilename = 0x3704001F;
constexpr prop_tag kTagAttachContentId = 0x3712001F;
constexpr prop_tag kTagAttachContentLocation = 0x3713001F;
constexpr prop_tag kTagAttachLongFilename = 0x3707001F;
constexpr prop_tag kTagAttachMimeTag = 0x370E001F;
constexpr prop_tag kTagAttachExtension = 0x3703001F;
constexpr prop_tag kTagAttachmentContactPhoto = 0x7FFF000B;
constexpr prop_tag kTagRecipientType = 0x0C150003;
constexpr prop_tag kTagSmtpAddress = 0x39FE001F;
constexpr prop_tag kTagEmailAddress = 0x3003001F;
constexpr prop_tag kTagAddressType = 0x3002001F;
constexpr prop_tag kTagEntryId = 0x0FFF0102;

// FILETIME of 1970-01-01.
constexpr std::uint64_t kFiletimeOf1970 = 116444736000000000ull;
constexpr std::uint64_t kFiletimeTicksPerSecond = 10000000ull;

// The provider UID of one-off EntryIDs ([MS-OXCDATA]).
const std::uint8_t kOneOffProviderUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                             0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
// MAPI_UNICODE in the one-off flags: the texts are UTF-16LE.
constexpr std::uint16_t kOneOffUnicode = 0x8000;

// Copies the UTF-16LE bytes from WideToUTF16LEBytes into the unsigned byte form that the bag and
// table writers take.
std::vector<std::uint8_t> utf16_bytes(const std::wstring& text) {
    const std::vector<char> bytes = WideToUTF16LEBytes(text);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The eight-byte form of a PT_I8 or PT_SYSTIME value, laid out by store_le64.
std::vector<std::uint8_t> le64_bytes(std::uint64_t value) {
    std::vector<std::uint8_t> bytes(8);
    store_le64(bytes.data(), value);
    return bytes;
}

// Each text ends in one 16-bit zero unit, so empty text still adds two zero bytes.
void append_terminated_utf16(std::vector<std::uint8_t>& out, const std::wstring& text) {
    const std::vector<std::uint8_t> bytes = utf16_bytes(text);
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.push_back(0);
    out.push_back(0);
}

// Always throws, so the return after its call in write_integer is never reached.
void invalid_value_form(prop_tag tag) {
    (void)tag;
    throw std::invalid_argument("value form does not match the property type");
}

// Sets the cell when the table has the column; the row is the caller's.
void set_cell_if_column(table_impl& t, std::uint64_t row, prop_tag tag, std::uint64_t value) {
    if (t.column_exists(tag)) t.set_cell_value(row, tag, value);
}

}  // namespace

// Example: seconds 1 gives 10,000,000 plus kFiletimeOf1970. Negative seconds wrap in the unsigned
// multiply, but the modular sum still equals the correct FILETIME for any time not before 1601.
std::uint64_t unix_time_to_filetime(std::int64_t seconds) {
    return static_cast<std::uint64_t>(seconds) * kFiletimeTicksPerSecond + kFiletimeOf1970;
}

// ---- folder ----------------------------------------------------------------

pst_folder::pst_folder(const database& db, std::uint32_t id, const boost::shared_ptr<pst_folder>& parent)
    : m_db(db), m_id(id), m_node(db->lookup_node(id)), m_bag(m_node), m_parent(parent) {}

// Built once and kept, so every later call and save_contents_table share the same cells. Message
// writes hold a raw pointer into this table.
table& pst_folder::get_contents_table() {
    if (!m_contents)
        m_contents = boost::make_shared<table>(m_db->lookup_node(with_nid_type(m_id, kNidTypeContentsTable)));
    return *m_contents;
}

table& pst_folder::get_hierarchy_table() {
    if (!m_hierarchy)
        m_hierarchy = boost::make_shared<table>(m_db->lookup_node(with_nid_type(m_id, kNidTypeHierarchyTable)));
    return *m_hierarchy;
}

// An absent property reads as 0, so a fresh folder's counts start from 0. The stored bits are
// reinterpreted as signed, so 0xFFFFFFFF reads as -1.
std::int32_t pst_folder::read_long_prop(prop_tag tag) const {
    if (!m_bag.prop_exists(tag)) return 0;
    return static_cast<std::int32_t>(m_bag.get_value_4(tag));
}

// Always targets kTagContentUnreadCount; write_count does the work.
void pst_folder::write_long_prop(std::int32_t value) { write_count(kTagContentUnreadCount, value); }

// The bag is written and the node saved before the parent side is touched. A folder without a
// parent stops there. Any exception from the parent's table comes after this folder's own node is
// already saved.
void pst_folder::write_count(prop_tag tag, std::int32_t value) {
    m_bag.write_inline_prop(tag, static_cast<std::uint32_t>(value));
    m_node->save();
    if (!m_parent) return;
    table& hierarchy = m_parent->get_hierarchy_table();
    const std::uint64_t row = hierarchy->lookup_row(m_id);
    // Sign-extended into the 64-bit cell, so -1 becomes 0xFFFFFFFFFFFFFFFF rather than 0xFFFFFFFF.
    hierarchy->set_cell_value(row, tag, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    hierarchy->save();
}

// A contents table that was never opened cannot have changed, so there is nothing to commit.
void pst_folder::save_contents_table() {
    if (m_contents) (*m_contents)->save();
}

// Built on the first request and reused by every later caller of this context.
name_id_map& pst_write_context::get_name_id_map() {
    if (!m_map) m_map = boost::make_shared<name_id_map>(m_db);
    return *m_map;
}

// ---- message ---------------------------------------------------------------

message::message(const node& n, const boost::shared_ptr<pst_folder>& folder)
    : m_bag(n), m_folder(folder), m_read(false) {
    // A message with no flags property yet counts as unread. m_read is the baseline that
    // update_unread_count compares the saved flags against.
    try {
        m_read = (m_bag.get_value_4(kTagMessageFlags) & kMessageFlagRead) != 0;
    } catch (const key_not_found<prop_id>&) {
        m_read = false;
    }
}

// True only when there is a folder, its contents table has this message's row, and the column
// exists; only then are contents and row meaningful. Any std::exception from opening the table or
// looking up the row means "not mirrored". So a message not yet listed in its folder still writes
// its bag.
bool message::find_contents_cell(prop_tag tag, table_impl*& contents, std::uint64_t& row) {
    if (!m_folder) return false;
    // The contents table mirrors what it can; a folder without one, or
    // without this message's row or this column, leaves the bag alone.
    try {
        table& t = m_folder->get_contents_table();
        row = t->lookup_row(get_id());
        if (!t->column_exists(tag)) return false;
        contents = t.get().get();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The cell lookup runs before the bag write. The bag takes the 32-bit inline form, and the cell
// takes the caller's 64-bit form.
void message::write_fixed(prop_tag tag, std::uint32_t inline_value, std::uint64_t cell_value) {
    table_impl* contents = nullptr;
    std::uint64_t row = 0;
    const bool mirrored = find_contents_cell(tag, contents, row);
    m_bag.write_inline_prop(tag, inline_value);
    if (mirrored) contents->set_cell_value(row, tag, cell_value);
}

// Empty bag bytes return before anything else, so an empty PT_STRING8 or PT_BINARY value leaves
// any earlier value in place.
void message::write_variable(prop_tag tag, const std::vector<std::uint8_t>& bag_bytes,
                             const std::vector<std::uint8_t>& cell_bytes) {
    if (bag_bytes.empty()) return;
    table_impl* contents = nullptr;
    std::uint64_t row = 0;
    const bool mirrored = find_contents_cell(tag, contents, row);
    m_bag.write_prop(tag, bag_bytes);
    if (mirrored) contents->write_cell(row, tag, cell_bytes);
}

// Example: PT_SHORT with 70000 truncates to 4464. PT_SHORT with -1 stores inline 0xFFFF and cell
// 0xFFFFFFFFFFFFFFFF.
void message::write_integer(prop_tag tag, std::int64_t value) {
    switch (tag_type(tag)) {
        case kPropTypeShort: {
            const std::int16_t v = static_cast<std::int16_t>(value);
            write_fixed(tag, static_cast<std::uint16_t>(v), static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
            return;
        }
        case kPropTypeLong: {
            const std::int32_t v = static_cast<std::int32_t>(value);
            write_fixed(tag, static_cast<std::uint32_t>(v), static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
            return;
        }
        // Any nonzero value, such as 5, is stored as 1.
        case kPropTypeBoolean: write_fixed(tag, value != 0 ? 1 : 0, value != 0 ? 1 : 0); return;
        // These go out of line as eight bytes rather than inline. PT_SYSTIME input is Unix
        // seconds, so 0 stores kFiletimeOf1970 in both bag and cell.
        case kPropTypeI8:
        case kPropTypeSystime: {
            const std::uint64_t v =
                tag_type(tag) == kPropTypeSystime ? unix_time_to_filetime(value) : static_cast<std::uint64_t>(value);
            table_impl* contents = nullptr;
            std::uint64_t row = 0;
            const bool mirrored = find_contents_cell(tag, contents, row);
            m_bag.write_prop(tag, le64_bytes(v));
            if (mirrored) contents->set_cell_value(row, tag, v);
            return;
        }
        // Text, binary and multi-valued tags reject an integer. Any other type, kPropTypeObject
        // among them, is ignored without error.
        case kPropTypeString8:
        case kPropTypeUnicode:
        case kPropTypeBinary:
        case kPropTypeMvShort:
        case kPropTypeMvI8:
        case kPropTypeMvUnicode:
        case kPropTypeMvSystime: invalid_value_form(tag); return;
        default: return;
    }
}

void message::write_prop(prop_tag tag, const std::string& text) {
    // Example: "ab" gives bag bytes 61 62 and cell bytes 61 00 62 00. Empty text stops in
    // write_variable after the type check.
    if (tag_type(tag) != kPropTypeString8) invalid_value_form(tag);
    // The cell takes text as UTF-16LE: one 16-bit unit per byte, so an 8-bit
    // column receives the string's own bytes back.
    std::vector<std::uint8_t> cell;
    cell.reserve(text.size() * 2);
    for (char c : text) {
        cell.push_back(static_cast<std::uint8_t>(c));
        cell.push_back(0);
    }
    write_variable(tag, std::vector<std::uint8_t>(text.begin(), text.end()), cell);
}

void message::write_prop(prop_tag tag, const std::wstring& text) {
    // The type check comes first, so a wrongly typed empty string still throws.
    if (tag_type(tag) != kPropTypeUnicode) invalid_value_form(tag);
    if (text.empty()) return;
    table_impl* contents = nullptr;
    std::uint64_t row = 0;
    const bool mirrored = find_contents_cell(tag, contents, row);
    m_bag.write_prop_string(tag, text);
    if (mirrored) contents->write_cell(row, tag, utf16_bytes(text));
}

// The bag takes the UTF-8 text directly. The UTF-16 copy is made only when a contents cell mirrors
// the property.
void message::write_prop_utf8(prop_tag tag, const std::string& text) {
    if (tag_type(tag) != kPropTypeUnicode) invalid_value_form(tag);
    if (text.empty()) return;
    table_impl* contents = nullptr;
    std::uint64_t row = 0;
    const bool mirrored = find_contents_cell(tag, contents, row);
    m_bag.write_prop_utf8(tag, text);
    if (!mirrored) return;
    const std::u16string units =
        MultiBytesToUTF16LEBytes(text.data(), text.size(), KorvaneStringUtilities::GetUTF8EncodingInfo());
    const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(units.data());
    // Each char16_t unit is two bytes, so a result of 3 units yields 6 cell bytes.
    contents->write_cell(row, tag, std::vector<std::uint8_t>(bytes, bytes + units.size() * 2));
}

void message::write_prop(prop_tag tag, const std::vector<std::uint8_t>& bytes) {
    // PT_BINARY and PT_OBJECT both take raw bytes, and the same bytes go to bag and cell.
    if (tag_type(tag) != kPropTypeBinary && tag_type(tag) != kPropTypeObject) invalid_value_form(tag);
    write_variable(tag, bytes, bytes);
}

// Multi-valued writes go only to the bag and are never mirrored. Empty vectors are written as they
// come.
void message::write_prop(prop_tag tag, const std::vector<std::int16_t>& values) {
    if (tag_type(tag) != kPropTypeMvShort) invalid_value_form(tag);
    m_bag.write_prop_array(tag, values);
}

void message::write_prop(prop_tag tag, const std::vector<std::int64_t>& values) {
    if (tag_type(tag) == kPropTypeMvI8) {
        m_bag.write_prop_array(tag, values);
        return;
    }
    if (tag_type(tag) != kPropTypeMvSystime) invalid_value_form(tag);
    std::vector<std::int64_t> times;
    times.reserve(values.size());
    // Example: {0, 1} becomes {kFiletimeOf1970, kFiletimeOf1970 + 10000000}.
    for (std::int64_t seconds : values) times.push_back(static_cast<std::int64_t>(unix_time_to_filetime(seconds)));
    m_bag.write_prop_array(tag, times);
}

void message::write_prop(prop_tag tag, const std::vector<std::wstring>& texts) {
    if (tag_type(tag) != kPropTypeMvUnicode) invalid_value_form(tag);
    m_bag.write_prop_mv_string(tag, texts);
}

std::uint32_t message::get_flags() const {
    if (!m_bag.prop_exists(kTagMessageFlags)) return 0;
    return m_bag.get_value_4(kTagMessageFlags);
}

// A read-modify-write through the integer path, so a PT_LONG tag is mirrored into the contents
// cell. Example: flags 0x1 with kMessageFlagHasAttach gives 0x11.
void message::add_flags(std::uint32_t bits) {
    write_prop(kTagMessageFlags, static_cast<std::int64_t>(get_flags() | bits));
}

// Cached after the first successful lookup. A missing subnode throws each time until
// create_attachment_table caches one.
table& message::get_attachment_table() {
    if (!m_attachments) m_attachments = boost::make_shared<table>(get_node()->lookup(kNidAttachmentTable));
    return *m_attachments;
}

table& message::get_recipient_table() {
    if (!m_recipients) m_recipients = boost::make_shared<table>(get_node()->lookup(kNidRecipientTable));
    return *m_recipients;
}

// An existing subnode returns at once and leaves m_attachments as it was. A missing one is copied
// from the template and cached.
void message::create_attachment_table() {
    try {
        get_node()->lookup(kNidAttachmentTable);
        return;
    } catch (const key_not_found<std::uint32_t>&) {}
    m_attachments = boost::make_shared<table>(copy_template_subnode(get_node(), kNidAttachmentTable));
}

// Only recorded here; the attachment's object value and size are written by save.
void message::add_embedded_message(std::uint32_t attachment_id, const boost::shared_ptr<message>& embedded) {
    m_embedded.push_back(embedded_entry{attachment_id, embedded});
}

void message::add_attachment(const std::wstring& file_name, const std::wstring& content_location,
                             const std::wstring& content_id, const std::wstring& long_file_name,
                             const std::wstring& display_name, const std::wstring& mime_type,
                             const std::vector<std::uint8_t>& data, const std::wstring& extension, bool contact_photo) {
    add_attachment_data(
        file_name, content_location, content_id, long_file_name, display_name, mime_type, data.size(),
        [&data](property_bag& bag) { bag.write_prop(kTagAttachDataBinary, data); }, extension, contact_photo);
}

void message::add_attachment(const std::wstring& file_name, const std::wstring& content_location,
                             const std::wstring& content_id, const std::wstring& long_file_name,
                             const std::wstring& display_name, const std::wstring& mime_type, data_builder& data,
                             const std::wstring& extension, bool contact_photo) {
    add_attachment_data(
        file_name, content_location, content_id, long_file_name, display_name, mime_type, data.size(),
        [&data](property_bag& bag) { bag.write_prop(kTagAttachDataBinary, data); }, extension, contact_photo);
}

void message::add_attachment_data(const std::wstring& file_name, const std::wstring& content_location,
                                  const std::wstring& content_id, const std::wstring& long_file_name,
                                  const std::wstring& display_name, const std::wstring& mime_type,
                                  std::size_t data_size, const std::function<void(property_bag&)>& write_data,
                                  const std::wstring& extension, bool contact_photo) {
    // Gets the table or makes it from the template; from the next line on it must exist.
    try {
        get_attachment_table();
    } catch (const key_not_found<std::uint32_t>&) {
        create_attachment_table();
    }
    table_impl& attachments = *get_attachment_table();
    const node& container = get_node();
    // The new attachment's id keys both its subnode under this message and its table row.
    const std::uint32_t id = container->get_db()->alloc_nid(kNidTypeAttachment);
    node attachment = container->create_subnode(id);
    property_bag bag(attachment);
    const std::uint64_t row = attachments.add_row(id);

    // Example: 100 data bytes, a file name of 5 characters, every other text empty, no contact
    // photo: 100 + 10 + 12 = 122.
    std::size_t size = data_size;
    const std::pair<prop_tag, const std::wstring*> texts[] = {{kTagAttachFilename, &file_name},
                                                              {kTagAttachContentId, &content_id},
                                                              {kTagAttachContentLocation, &content_location},
                                                              {kTagAttachLongFilename, &long_file_name},
                                                              {kTagDisplayName, &display_name},
                                                              {kTagAttachMimeTag, &mime_type},
                                                              {kTagAttachExtension, &extension}};
    for (const auto& text : texts) {
        // An empty text gets no property, no cell and adds nothing to the size.
        if (text.second->empty()) continue;
        bag.write_prop_string(text.first, *text.second);
        if (attachments.column_exists(text.first)) attachments.write_cell(row, text.first, utf16_bytes(*text.second));
        size += 2 * text.second->size();
    }
    if (contact_photo) {
        bag.write_inline_prop(kTagAttachmentContactPhoto, 1);
        set_cell_if_column(attachments, row, kTagAttachmentContactPhoto, 1);
        size += 1;
    }
    bag.write_inline_prop(kTagAttachMethod, kAttachByValue);
    set_cell_if_column(attachments, row, kTagAttachMethod, kAttachByValue);
    // The attachment has no place of its own in the rendered body.
    bag.write_inline_prop(kTagRenderingPosition, kNoRenderingPosition);
    set_cell_if_column(attachments, row, kTagRenderingPosition, kNoRenderingPosition);
    size += 12;
    bag.write_inline_prop(kTagAttachSize, static_cast<std::uint32_t>(size));
    set_cell_if_column(attachments, row, kTagAttachSize, static_cast<std::uint32_t>(size));
    // Zero-length data writes no data property, so the builder's blocks are never taken.
    if (data_size != 0) write_data(bag);
    // The attachment subnode is recorded before the message-level writes. The boolean and the flag
    // bit are then mirrored into the contents row when its columns exist.
    container->save_subnode(attachment);

    write_prop(kTagHasAttachments, 1);
    add_flags(kMessageFlagHasAttach);
}

std::uint64_t message::add_recipient(const std::wstring& display_name, std::uint32_t recipient_type,
                                     const std::wstring& address, const std::wstring& address_type) {
    // The row id is the row count plus 1, so the first recipient gets id 1. The returned value is
    // the row index, not that id.
    table_impl& recipients = *get_recipient_table();
    const std::uint64_t row = recipients.add_row(static_cast<std::uint32_t>(recipients.size() + 1));
    recipients.write_cell(row, kTagDisplayName, utf16_bytes(display_name));
    recipients.set_cell_value(row, kTagRecipientType, recipient_type);
    // Only the SMTP column is added on demand. The other cells are written without a column check.
    if (!recipients.column_exists(kTagSmtpAddress)) recipients.add_column(kTagSmtpAddress);
    // The address goes into both the SMTP and the email-address columns.
    recipients.write_cell(row, kTagSmtpAddress, utf16_bytes(address));
    recipients.write_cell(row, kTagEmailAddress, utf16_bytes(address));
    recipients.write_cell(row, kTagAddressType, utf16_bytes(address_type));
    recipients.write_cell(row, kTagEntryId, MakeOneOffEntryId(display_name, address_type, address));
    return row;
}

// The attachment node is the one the embedded message was made in, so its
// saves and this one build on each other.
void message::save_embedded_attachment(const embedded_entry& entry) {
    // The embedded message's container node is its attachment node.
    const node& attachment = entry.embedded->get_node()->get_container();
    property_bag bag(attachment);
    const std::size_t total = entry.embedded->get_node()->total_size();
    // Eight bytes: the embedded node's id, then its total size, each as 32 bits.
    std::vector<std::uint8_t> object(8);
    store_le32(object.data(), entry.embedded->get_id());
    store_le32(object.data() + 4, static_cast<std::uint32_t>(total));
    bag.write_prop(kTagAttachDataObject, object);
    // bag.total_size is taken after the object property is written, so the size includes it plus
    // the embedded message's full size.
    const std::uint32_t size = static_cast<std::uint32_t>(bag.total_size() + total);
    bag.write_inline_prop(kTagAttachSize, size);
    get_node()->save_subnode(attachment);
    table_impl& attachments = *get_attachment_table();
    // The attachment row is found by the attachment id given to add_embedded_message.
    set_cell_if_column(attachments, attachments.lookup_row(entry.attachment_id), kTagAttachSize, size);
}

// Embedded attachments go first, since they rewrite attachment subnodes and cells. Both tables are
// saved before total_size is read, so the message size covers them. The contents table is saved
// after the size and flag cells are mirrored into it, and the unread count runs last against the
// saved flags.
void message::save() {
    for (const embedded_entry& entry : m_embedded) save_embedded_attachment(entry);
    if (m_attachments) (*m_attachments)->save();
    if (m_recipients) (*m_recipients)->save();
    write_prop(kTagMessageSize, static_cast<std::int64_t>(get_node()->total_size()));
    get_node()->save();
    if (m_folder) m_folder->save_contents_table();
    update_unread_count();
}

// Acts only when flags exist and the read bit differs from the baseline. Example: count 3, message
// now read gives 2; unread again on a later save gives 3. Updating m_read keeps repeated saves
// from counting twice.
void message::update_unread_count() {
    if (!m_bag.prop_exists(kTagMessageFlags)) return;
    const bool read = (m_bag.get_value_4(kTagMessageFlags) & kMessageFlagRead) != 0;
    if (read == m_read || !m_folder) return;
    const std::int32_t count = m_folder->read_long_prop(kTagContentUnreadCount);
    // A folder whose count is already 0 (or damaged below it) stays at 0.
    const std::int32_t updated = read ? (count > 0 ? count - 1 : 0) : count + 1;
    m_folder->write_long_prop(updated);
    m_read = read;
}

// ---- creating messages -----------------------------------------------------

node copy_template_subnode(const node& container, std::uint32_t template_id) {
    // The subnode takes the template's own id and a copy of its blocks, and is recorded in the
    // container before being returned.
    node copy = container->create_subnode(template_id);
    copy->copy_blocks_from(container->get_db()->lookup_node(template_id));
    container->save_subnode(copy);
    return copy;
}

// The contents row is added before the first writes, so the class and flags are mirrored into it.
// The fresh node has no flags, so m_read starts false. Writing flags 0 leaves the read bit
// unchanged, so save changes no count; the unread count rises only through the explicit increment
// below.
message_ptr create_folder_message(const boost::shared_ptr<pst_folder>& folder, const std::wstring& message_class) {
    const database& db = folder->get_db();
    const std::uint32_t id = db->alloc_nid(kNidTypeNormalMessage);
    node n = boost::make_shared<node_impl>(db, node_info{id, 0, 0, folder->get_id()});
    copy_template_subnode(n, kNidRecipientTable);
    message_ptr created = boost::make_shared<message>(n, folder);
    folder->get_contents_table()->add_row(id);
    created->write_prop(kTagMessageClass, message_class);
    created->write_prop(kTagMessageFlags, 0);
    created->save();
    // A new message arrives unread.
    folder->write_count(kTagContentCount, folder->read_long_prop(kTagContentCount) + 1);
    folder->write_long_prop(folder->read_long_prop(kTagContentUnreadCount) + 1);
    return created;
}

void delete_folder_message(const message_ptr& m) {
    const boost::shared_ptr<pst_folder>& folder = m->get_folder();
    const std::uint32_t id = m->get_id();
    // The folder side changes only when the message has a contents row. Either way the node is
    // removed.
    if (folder) {
        table& contents = folder->get_contents_table();
        bool listed = true;
        std::uint64_t row = 0;
        try {
            row = contents->lookup_row(id);
        } catch (const key_not_found<std::uint32_t>&) {
            listed = false;  // never added to the folder: nothing counts it
        }
        if (listed) {
            contents->delete_row(row);
            contents->save();
            // Counts already at 0 (or damaged below it) stay at 0.
            const std::int32_t count = folder->read_long_prop(kTagContentCount);
            folder->write_count(kTagContentCount, count > 0 ? count - 1 : 0);
            const std::int32_t unread = folder->read_long_prop(kTagContentUnreadCount);
            // Only a message whose saved read bit was clear lowers the unread count, matching what
            // create_folder_message and update_unread_count raised.
            if (m->counted_unread()) folder->write_long_prop(unread > 0 ? unread - 1 : 0);
        }
    }
    m->get_node()->get_db()->remove_node(id);
}

std::vector<std::uint8_t> MakeOneOffEntryId(const std::wstring& display_name, const std::wstring& address_type,
                                            const std::wstring& address) {
    // A 24-byte header: flags bytes 0–3 stay zero, the provider UID fills bytes 4–19, bytes 20–21
    // stay zero, and the Unicode flag goes in bytes 22–23.
    std::vector<std::uint8_t> id(24, 0);
    std::copy(kOneOffProviderUid, kOneOffProviderUid + 16, id.begin() + 4);
    store_le16(&id[22], kOneOffUnicode);
    // Example for text in the basic plane: "A", "SMTP" and "a@b" give 24 + 4 + 10 + 8 = 46 bytes.
    append_terminated_utf16(id, display_name);
    append_terminated_utf16(id, address_type);
    append_terminated_utf16(id, address);
    return id;
}

}  // namespace pstcore
