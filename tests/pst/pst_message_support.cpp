/*
 * Builds the seeded store that the message tests write into, and reads saved properties back
 * through a fresh property_bag over the stored node. message_store opens a seeded database and
 * wraps its seeded root and mail folders, with the root as the mail folder's parent. New messages
 * go into the mail folder. saved_props reads fixed-size, variable and multi-valued text values,
 * and a missing property becomes a test failure rather than an exception. attachments_of lists a
 * message's attachment nodes from its attachment table.
 */
#include "pst_message_support.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "core/StringUtilities.h"
#include "pst/PSTDiskTypes.h"
#include "pst/PSTExceptions.h"
#include "pst/PSTSeededDatabase.h"
#include "pst/PSTTable.h"
#include "pst_test_support.h"

namespace velquist_test {

// Members initialise in declaration order (db, root, folder, context), so folder can use root and
// both can use db.
message_store::message_store(std::uint16_t format)
    : db(pstcore::create_seeded_database(format)),
      root(boost::make_shared<pstcore::pst_folder>(db, pstcore::kSeededRootFolder,
                                                   boost::shared_ptr<pstcore::pst_folder>())),
      folder(boost::make_shared<pstcore::pst_folder>(db, pstcore::kSeededMailFolder, root)),
      context(db) {}

pstcore::message_ptr message_store::new_message() { return pstcore::create_folder_message(folder); }

std::int32_t message_store::unread_count() const {
    // The count is read from the folder's saved node, so it reflects only what has been written to
    // the back end.
    return static_cast<std::int32_t>(saved_props(db, folder->get_id()).u32(pstcore::kTagContentUnreadCount));
}

saved_props::saved_props(const boost::shared_ptr<pstcore::pst_memory_database>& db, std::uint32_t id)
    : saved_props(db->lookup_node(id)) {}

saved_props::saved_props(const pstcore::node& n) : node(n), bag(boost::make_shared<pstcore::property_bag>(n)) {}

bool saved_props::has(pstcore::prop_tag tag) const {
    // A property stored under the same id with a different type counts as absent.
    return bag->prop_exists(tag) && bag->get_prop_type(tag) == pstcore::tag_type(tag);
}

namespace {

// A missing property fails the test that asked, naming the tag, and reads
// as nothing.
template <typename F>
auto read_or_fail(pstcore::prop_tag tag, F f) -> decltype(f()) {
    try {
        return f();
    } catch (const pstcore::key_not_found<pstcore::prop_id>&) {
        ADD_FAILURE() << "property " << std::hex << tag << " is missing";
        // The default value makes u32 and u64 read 0 and raw, text and texts read empty, so the
        // test goes on after the recorded failure.
        return decltype(f())();
    }
}

}  // namespace

std::uint32_t saved_props::u32(pstcore::prop_tag tag) const {
    return read_or_fail(tag, [&] { return bag->get_value_4(tag); });
}

std::uint64_t saved_props::u64(pstcore::prop_tag tag) const {
    return read_or_fail(tag, [&] { return bag->get_value_8(tag); });
}

std::vector<std::uint8_t> saved_props::raw(pstcore::prop_tag tag) const {
    return read_or_fail(tag, [&] { return bag->get_value_variable(tag); });
}

std::wstring saved_props::text(pstcore::prop_tag tag) const {
    const std::vector<std::uint8_t> value = raw(tag);
    // The byte count is passed, not a character count, and the bytes are decoded as UTF-16LE.
    return UTF16LEBytesToWide(reinterpret_cast<const char*>(value.data()), value.size());
}

// Count, offsets from the value's start, then the UTF-16LE strings.
std::vector<std::wstring> saved_props::texts(pstcore::prop_tag tag) const {
    const std::vector<std::uint8_t> value = raw(tag);
    std::vector<std::wstring> out;
    // A value too short to hold the count field gives no strings.
    if (value.size() < 4) return out;
    const std::uint32_t count = pstcore::load_le32(value.data());
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t from = pstcore::load_le32(&value[4 + 4 * i]);
        // Each string runs to the next offset, and the last runs to the end of the value. Example:
        // count 2, offsets 12 and 18, size 26 gives bytes 12-17 and 18-25.
        const std::uint32_t to = i + 1 < count ? pstcore::load_le32(&value[8 + 4 * i]) : value.size();
        out.push_back(UTF16LEBytesToWide(reinterpret_cast<const char*>(&value[from]), to - from));
    }
    return out;
}

std::vector<saved_props> attachments_of(const pstcore::node& message) {
    std::vector<saved_props> out;
    pstcore::node table_node;
    try {
        table_node = message->lookup(pstcore::kNidAttachmentTable);
    } catch (const pstcore::key_not_found<std::uint32_t>&) {
        // Only a missing attachment table gives an empty list; other exceptions from lookup pass
        // through.
        return out;
    }
    pstcore::table attachments(table_node);
    for (std::uint64_t row = 0; row < attachments->size(); ++row)
        out.emplace_back(message->lookup(attachments->get_row_id(row)));
    return out;
}

std::vector<std::uint8_t> smtp_one_off(const std::wstring& name, const std::wstring& address) {
    // The fixed 24-byte prefix comes first, and the three strings are appended after it.
    std::vector<std::uint8_t> id = b({0,    0,    0,    0,    0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                      0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02, 0x00, 0x00, 0x00, 0x80});
    for (const std::wstring& text : {name, std::wstring(L"SMTP"), address}) {
        const std::vector<std::uint8_t> units = utf16(text);
        id.insert(id.end(), units.begin(), units.end());
        id.push_back(0);
        id.push_back(0);
    }
    return id;
}

}  // namespace velquist_test
