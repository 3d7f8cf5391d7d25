#pragma once
// A PST message as the converters fill it: one message node with its
// property context, its attachment and recipient tables, the attachment
// subnodes and the messages embedded in them, and the folder whose contents
// table lists it. Also the folder side the message calls on, the context the
// converters carry, and the one-off EntryID every recipient gets.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "pst/PSTDatabase.h"
#include "pst/PSTNameIdMap.h"
#include "pst/PSTNode.h"
#include "pst/PSTPropertyBag.h"
#include "pst/PSTTable.h"

namespace pstcore {

// Tags the message layer itself writes or reads.
constexpr prop_tag kTagMessageClass = 0x001A001F;
constexpr prop_tag kTagMessageFlags = 0x0E070003;
constexpr prop_tag kTagMessageSize = 0x0E080003;
constexpr prop_tag kTagHasAttachments = 0x0E1B000B;
constexpr prop_tag kTagContentCount = 0x36020003;
constexpr prop_tag kTagContentUnreadCount = 0x36030003;
constexpr prop_tag kTagDisplayName = 0x3001001F;
constexpr prop_tag kTagAttachSize = 0x0E200003;
constexpr prop_tag kTagAttachDataBinary = 0x37010102;
constexpr prop_tag kTagAttachDataObject = 0x3701000D;
constexpr prop_tag kTagAttachMethod = 0x37050003;
constexpr prop_tag kTagRenderingPosition = 0x370B0003;
constexpr prop_tag kTagSearchKey = 0x300B0102;
constexpr prop_tag kTagCreationTime = 0x30070040;
constexpr prop_tag kTagLastModificationTime = 0x30080040;

constexpr std::uint32_t kMessageFlagRead = 0x1;
constexpr std::uint32_t kMessageFlagHasAttach = 0x10;
constexpr std::uint32_t kAttachByValue = 1;
constexpr std::uint32_t kAttachEmbeddedMessage = 5;
// An attachment with no place in the rendered body.
constexpr std::uint32_t kNoRenderingPosition = 0xFFFFFFFF;

// Seconds since 1970 as a FILETIME (100 ns since 1601).
std::uint64_t unix_time_to_filetime(std::int64_t seconds);

class pst_folder {
public:
    // The folder node `id` of the back end; `parent` may be empty.
    pst_folder(const database& db, std::uint32_t id, const boost::shared_ptr<pst_folder>& parent);

    std::uint32_t get_id() const { return m_id; }
    const database& get_db() const { return m_db; }
    property_bag& get_property_bag() { return m_bag; }
    const boost::shared_ptr<pst_folder>& get_parent() const { return m_parent; }
    // Opened on first use and kept.
    table& get_contents_table();
    table& get_hierarchy_table();
    // A PT_LONG of the folder (0 when absent).
    std::int32_t read_long_prop(prop_tag tag) const;
    // Sets PidTagContentUnreadCount in the folder and in its row of the
    // parent's hierarchy table, and saves both.
    void write_long_prop(std::int32_t value);
    // The same for any count column of the folder (content count, unread
    // count).
    void write_count(prop_tag tag, std::int32_t value);
    // Commits the contents table's cells when it was opened.
    void save_contents_table();

private:
    database m_db;
    std::uint32_t m_id;
    node m_node;
    property_bag m_bag;
    boost::shared_ptr<table> m_contents;
    boost::shared_ptr<table> m_hierarchy;
    boost::shared_ptr<pst_folder> m_parent;
};

// What a converter carries besides its message: the back end and the
// named-property map over its node 0x61, opened on first use.
class pst_write_context {
public:
    explicit pst_write_context(const database& db) : m_db(db) {}

    const database& get_db() const { return m_db; }
    name_id_map& get_name_id_map();

private:
    database m_db;
    boost::shared_ptr<name_id_map> m_map;
};

class message : public boost::enable_shared_from_this<message> {
public:
    struct embedded_entry {
        std::uint32_t attachment_id;
        boost::shared_ptr<message> embedded;
    };

    // Opens the bag over the node (making it on an empty node) and records
    // the read bit of PidTagMessageFlags as the message stands now.
    message(const node& n, const boost::shared_ptr<pst_folder>& folder);

    // The value forms by the tag's type: PT_SHORT, PT_LONG, PT_BOOLEAN and
    // PT_I8 take the integer, PT_SYSTIME Unix seconds; PT_STRING8 8-bit text,
    // PT_UNICODE wide text (empty writes nothing), PT_BINARY bytes (empty
    // writes nothing); the multi-valued types their vectors. A value form
    // the tag's type does not take raises invalid_argument. Each write is
    // mirrored into the message's row of its folder's contents table where
    // that table has the column.
    template <typename T, typename = typename std::enable_if<std::is_integral<T>::value>::type>
    void write_prop(prop_tag tag, T value) {
        write_integer(tag, static_cast<std::int64_t>(value));
    }
    void write_prop(prop_tag tag, const std::string& text);
    void write_prop(prop_tag tag, const std::wstring& text);
    void write_prop(prop_tag tag, const std::vector<std::uint8_t>& bytes);
    void write_prop(prop_tag tag, const std::vector<std::int16_t>& values);
    void write_prop(prop_tag tag, const std::vector<std::int64_t>& values);
    void write_prop(prop_tag tag, const std::vector<std::wstring>& texts);
    // PT_UNICODE text given as UTF-8 (the archive's and MIME's own form),
    // written without a wide or whole UTF-16 copy on the way: for bodies and
    // other large texts. Empty text writes nothing.
    void write_prop_utf8(prop_tag tag, const std::string& text);
    // Literals would otherwise turn into a boolean.
    void write_prop(prop_tag tag, const wchar_t* text) { write_prop(tag, std::wstring(text)); }
    void write_prop(prop_tag tag, const char* text) { write_prop(tag, std::string(text)); }

    // One attachment by value: a new attachment subnode with its properties
    // and its row in the attachment table.
    void add_attachment(const std::wstring& file_name, const std::wstring& content_location,
                        const std::wstring& content_id, const std::wstring& long_file_name,
                        const std::wstring& display_name, const std::wstring& mime_type,
                        const std::vector<std::uint8_t>& data, const std::wstring& extension, bool contact_photo);
    // The same with the data gathered piece by piece (a file read from an
    // archive, a decoded MIME part): the attachment's value takes the
    // builder's blocks, so its bytes are held once on their way in.
    void add_attachment(const std::wstring& file_name, const std::wstring& content_location,
                        const std::wstring& content_id, const std::wstring& long_file_name,
                        const std::wstring& display_name, const std::wstring& mime_type, data_builder& data,
                        const std::wstring& extension, bool contact_photo);
    // A new row of the recipient table (row ids 1, 2, ... in order of
    // addition); returns the row index.
    std::uint64_t add_recipient(const std::wstring& display_name, std::uint32_t recipient_type,
                                const std::wstring& address, const std::wstring& address_type);
    void save();

    // key_not_found<unsigned int> when the subnode is missing.
    table& get_attachment_table();
    table& get_recipient_table();
    // Makes subnode 0x671 from the back end's template when it is missing.
    void create_attachment_table();

    // PidTagMessageFlags, 0 when the message has none yet.
    std::uint32_t get_flags() const;
    // Whether its folder's unread count counts the message: its read bit as
    // last saved.
    bool counted_unread() const { return !m_read; }
    // Sets bits of PidTagMessageFlags (the message gains the property when it
    // had none).
    void add_flags(std::uint32_t bits);

    property_bag& get_property_bag() { return m_bag; }
    const node& get_node() const { return m_bag.get_node(); }
    std::uint32_t get_id() const { return get_node()->get_id(); }
    const boost::shared_ptr<pst_folder>& get_folder() const { return m_folder; }
    const std::vector<embedded_entry>& get_embedded_messages() const { return m_embedded; }
    void add_embedded_message(std::uint32_t attachment_id, const boost::shared_ptr<message>& embedded);

private:
    void add_attachment_data(const std::wstring& file_name, const std::wstring& content_location,
                             const std::wstring& content_id, const std::wstring& long_file_name,
                             const std::wstring& display_name, const std::wstring& mime_type, std::size_t data_size,
                             const std::function<void(property_bag&)>& write_data, const std::wstring& extension,
                             bool contact_photo);
    void write_integer(prop_tag tag, std::int64_t value);
    // The contents-table cell this message's property lands in, when there
    // is one; false otherwise.
    bool find_contents_cell(prop_tag tag, table_impl*& contents, std::uint64_t& row);
    void write_fixed(prop_tag tag, std::uint32_t inline_value, std::uint64_t cell_value);
    void write_variable(prop_tag tag, const std::vector<std::uint8_t>& bag_bytes,
                        const std::vector<std::uint8_t>& cell_bytes);
    void save_embedded_attachment(const embedded_entry& entry);
    void update_unread_count();

    property_bag m_bag;
    boost::shared_ptr<table> m_attachments;
    boost::shared_ptr<table> m_recipients;
    boost::shared_ptr<pst_folder> m_folder;
    std::vector<embedded_entry> m_embedded;
    bool m_read;
};

typedef boost::shared_ptr<message> message_ptr;

// A new message node in the folder, as a store adds one: a normal-message
// node id, the recipient table from the back end's template, the message
// class (converters of other kinds write their own over it),
// PidTagMessageFlags 0 (unread), a row in the folder's contents table, and
// the folder's content and unread counts each raised by one. The message is
// saved; the contents table too.
message_ptr create_folder_message(const boost::shared_ptr<pst_folder>& folder,
                                  const std::wstring& message_class = L"IPM.Note");

// Takes a message of a folder out again, as a store deletes one: its row of
// the folder's contents table, the folder's content count and (when it
// counts the message unread) its unread count, then its node with all it
// holds. A message whose conversion failed leaves nothing behind this way.
// The message is not to be used afterwards.
void delete_folder_message(const message_ptr& m);

// Copies the back end's template node `template_id` into a new subnode of
// `container` with the same id and records it there.
node copy_template_subnode(const node& container, std::uint32_t template_id);

// The one-off EntryID: flags, the one-off provider UID, version, Unicode
// flag, then the three texts in UTF-16LE, each with a two-byte terminator.
std::vector<std::uint8_t> MakeOneOffEntryId(const std::wstring& display_name, const std::wstring& address_type,
                                            const std::wstring& address);

}  // namespace pstcore
