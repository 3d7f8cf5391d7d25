// Messages in a seeded back end: properties and their contents-table cells,
// attachments, recipients with their one-off EntryIDs, saving and the
// folder's unread count, and the setters and copy helpers.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "olm/XMLPropertyContainer.h"
#include "pst/PSTExceptions.h"
#include "pst/PSTMailTags.h"
#include "pst/PSTNameIdMap.h"
#include "pst/PSTPropertySetters.h"
#include "pst/PSTSeededDatabase.h"
#include "pst/PSTTable.h"
#include "pst_message_support.h"
#include "pst_test_support.h"

using namespace pstcore;
using namespace KorvaneMIMEEngineCommon;
using velquist_test::bytes;
using velquist_test::message_store;
using velquist_test::saved_props;

namespace {

// A message node of the back end opened without a folder, with flags as
// given (absent for a negative value), saved.
message_ptr folder_message_with_flags(message_store& store, std::int64_t flags) {
    message_ptr m = store.new_message();
    // A non-negative value is written as the flags. A negative value removes the property from the
    // bag's BTH altogether rather than writing zero.
    if (flags >= 0) {
        m->write_prop(kTagMessageFlags, flags);
    } else {
        // A message that never had flags.
        m->get_property_bag().get_bth()->remove(tag_id(kTagMessageFlags));
    }
    // Saved so that a later reopen reads these flags as the state the message was opened with.
    m->save();
    return m;
}

// The one-off EntryID of ("A", "SMTP", "xyz"), byte by byte.
bytes one_off_a_smtp_xyz() {
    // A fixed 24-byte prefix, compared exactly as it stands.
    bytes expected = velquist_test::b({0,    0,    0,    0,    0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                       0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02, 0x00, 0x00, 0x00, 0x80});
    // The display name, address type and address follow as UTF-16LE, each ending in a two-byte
    // terminator.
    for (int c : {int('A'), 0, 0, 0,        int('S'), 0,        int('M'), 0,        int('T'), 0, int('P'),
                  0,        0, 0, int('x'), 0,        int('y'), 0,        int('z'), 0,        0, 0})
        expected.push_back(static_cast<std::uint8_t>(c));
    return expected;
}

// An archive record over one XML element whose children are named by tag
// in hex ("t0037001F").
class FakeRecord : public IXMLPropertyContainer {
public:
    // The record's element is the document's <item> child. Without one, m_itemNode is empty and
    // every lookup returns nullptr.
    explicit FakeRecord(const char* xml) {
        m_doc.load_string(xml);
        m_itemNode = m_doc.child("item");
    }
    // Returns the name of the element whose name is "t" plus the tag in eight hex digits. The
    // string is owned by m_doc, so the pointer stays valid while the record lives. Returns nullptr
    // when the tag has no element.
    const char* GetTagName(uint32_t tag) override {
        char name[16];
        std::snprintf(name, sizeof name, "t%08X", tag);
        for (pugi::xml_node child : m_itemNode.children())
            if (std::string(child.name()) == name) return child.name();
        return nullptr;
    }

private:
    // Holds the parsed XML that the returned name pointers point into.
    pugi::xml_document m_doc;
};

}  // namespace

// Read state as the message was opened against the state it is saved with;
// the folder's count moves only when the read bit changed, and never below 0.
TEST(PSTMessage, UnreadCountFollowsTheReadBit) {
    struct Case {
        std::int64_t opened;  // -1: no flags
        std::int64_t saved;
        std::int32_t count_before;
        std::int32_t count_after;
    };
    // Read to read leaves the count at 3, and unread to read counts down to 2. No flags to unread
    // leaves 3, so a message without flags counts as unread. Flags 3 to 3 keep the read bit. Read
    // to unread counts up to 4. A count already at 0 does not go below 0.
    const Case cases[] = {{1, 1, 3, 3}, {0, 1, 3, 2}, {-1, 0, 3, 3}, {3, 3, 3, 3}, {1, 0, 3, 4}, {0, 1, 0, 0}};
    for (const Case& c : cases) {
        message_store store;
        message_ptr made = folder_message_with_flags(store, c.opened);
        // Sets the folder's unread count before the reopened message is saved.
        store.folder->write_long_prop(c.count_before);
        // The message is reopened from the database together with the folder. Its save then
        // compares the flags it was opened with against the new ones.
        message_ptr reopened = boost::make_shared<message>(store.db->lookup_node(made->get_id()), store.folder);
        reopened->write_prop(kTagMessageFlags, c.saved);
        reopened->save();
        EXPECT_EQ(c.count_after, store.unread_count()) << c.opened << " -> " << c.saved;
        // The root folder's hierarchy table row for the mail folder must show the same unread
        // count.
        table hierarchy(store.db->lookup_node(with_nid_type(kSeededRootFolder, kNidTypeHierarchyTable)));
        EXPECT_EQ(static_cast<std::uint64_t>(c.count_after),
                  hierarchy->get_cell_value(hierarchy->lookup_row(kSeededMailFolder), kTagContentUnreadCount));
    }
}

TEST(PSTMessage, NewFolderMessageIsCountedUnreadAndReadingItCountsDown) {
    message_store store;
    message_ptr m = store.new_message();
    EXPECT_EQ(kNidTypeNormalMessage, nid_type(m->get_id()));
    // In the node index, the new message's parent is the mail folder.
    EXPECT_EQ(kSeededMailFolder, store.db->node_index_info(m->get_id()).parent_id);
    // A new message starts unread and is counted in the folder's contents count.
    EXPECT_EQ(1, store.unread_count());
    EXPECT_EQ(1u, saved_props(store.db, kSeededMailFolder).u32(kTagContentCount));
    EXPECT_EQ(L"IPM.Note", saved_props(store.db, m->get_id()).text(kTagMessageClass));
    m->write_prop(kTagMessageFlags, kMessageFlagRead);
    m->save();
    EXPECT_EQ(0, store.unread_count());
    // The saved flags hold no bit other than the read bit.
    EXPECT_EQ(0u, saved_props(store.db, m->get_id()).u32(kTagMessageFlags) & ~kMessageFlagRead);
}

// A message taken out of its folder again, as a failed conversion's is,
// leaves nothing: no node (nor anything below it), no row of the contents
// table, the folder's counts as they were before it came (unread or read
// when it went); the folder's other messages stay as they are.
TEST(PSTMessage, DeletedFolderMessageLeavesNothingBehind) {
    // Runs once with the message left unread and once read, because deletion must undo whichever
    // count the message added.
    for (bool read : {false, true}) {
        SCOPED_TRACE(read ? "read" : "unread");
        message_store store;
        message_ptr kept = store.new_message();
        kept->write_prop(kTagSubject, std::wstring(L"kept"));
        kept->save();
        message_ptr gone = store.new_message();
        gone->write_prop(kTagSubject, std::wstring(L"gone"));
        // The recipient and the 20000-byte attachment give the node content below it that must be
        // removed as well.
        gone->add_recipient(L"A", 1, L"a@example.com", L"SMTP");
        gone->add_attachment(L"a.bin", L"", L"", L"", L"", L"", bytes(20000, 7), L"", false);
        if (read) gone->write_prop(kTagMessageFlags, kMessageFlagRead);
        gone->save();
        EXPECT_EQ(2u, saved_props(store.db, kSeededMailFolder).u32(kTagContentCount));
        EXPECT_EQ(read ? 1 : 2, store.unread_count());
        const std::uint32_t id = gone->get_id();

        // After deletion nothing finds the node: node_exists, lookup_node and the id list all miss
        // it.
        delete_folder_message(gone);
        EXPECT_FALSE(store.db->node_exists(id));
        EXPECT_THROW(store.db->lookup_node(id), key_not_found<std::uint32_t>);
        const std::vector<std::uint32_t> ids = store.db->node_ids();
        EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), id));
        table contents(store.db->lookup_node(with_nid_type(kSeededMailFolder, kNidTypeContentsTable)));
        ASSERT_EQ(1u, contents->size());
        EXPECT_EQ(kept->get_id(), contents->get_row_id(0));
        // The kept message's row still holds its subject.
        EXPECT_EQ(velquist_test::utf16(L"kept"), contents->read_cell(0, kTagSubject));
        EXPECT_EQ(1u, saved_props(store.db, kSeededMailFolder).u32(kTagContentCount));
        EXPECT_EQ(1, store.unread_count());
        table hierarchy(store.db->lookup_node(with_nid_type(kSeededRootFolder, kNidTypeHierarchyTable)));
        const std::uint64_t row = hierarchy->lookup_row(kSeededMailFolder);
        // The hierarchy row shows the restored counts as well.
        EXPECT_EQ(1u, hierarchy->get_cell_value(row, kTagContentCount));
        EXPECT_EQ(1u, hierarchy->get_cell_value(row, kTagContentUnreadCount));
        EXPECT_EQ(L"kept", saved_props(store.db, kept->get_id()).text(kTagSubject));
    }
    // A message no folder lists loses its node only; counts at 0 stay there.
    auto db = create_seeded_database();
    // A message node created directly under the folder and opened with no folder object, so no
    // contents row or counts are tied to it.
    node n = db->create_node(db->alloc_nid(kNidTypeNormalMessage), kSeededMailFolder);
    message_ptr loose = boost::make_shared<message>(n, boost::shared_ptr<pst_folder>());
    loose->save();
    ASSERT_TRUE(db->node_exists(n->get_id()));
    delete_folder_message(loose);
    EXPECT_FALSE(db->node_exists(n->get_id()));
    message_store store;
    message_ptr last = store.new_message();
    // Both counts are forced to 0 before deleting a message the folder still lists. The counts
    // must stay at 0 rather than wrap.
    store.folder->write_count(kTagContentCount, 0);
    store.folder->write_long_prop(0);
    delete_folder_message(last);
    EXPECT_EQ(0u, saved_props(store.db, kSeededMailFolder).u32(kTagContentCount));
    EXPECT_EQ(0, store.unread_count());
    table contents(store.db->lookup_node(with_nid_type(kSeededMailFolder, kNidTypeContentsTable)));
    // The listed message's row is still removed.
    EXPECT_EQ(0u, contents->size());
}

TEST(PSTMessage, WritesMirrorIntoTheContentsTable) {
    message_store store;
    message_ptr m = store.new_message();
    // Time 0 is saved as 116444736000000000, the FILETIME of the Unix epoch, so time values are
    // converted from Unix seconds.
    m->write_prop(kTagClientSubmitTime, 0);
    m->write_prop(kTagSubject, std::wstring(L"Hello"));
    // -1 is kept as the 32-bit pattern 0xFFFFFFFF.
    m->write_prop(kTagImportance, -1);
    // The body has no column in the contents table, so it is written to the message only.
    m->write_prop(kTagBody, std::wstring(L"no column"));
    m->save();

    saved_props props(store.db, m->get_id());
    EXPECT_EQ(116444736000000000ull, props.u64(kTagClientSubmitTime));
    EXPECT_EQ(L"Hello", props.text(kTagSubject));
    EXPECT_EQ(0xFFFFFFFFu, props.u32(kTagImportance));
    EXPECT_EQ(L"no column", props.text(kTagBody));

    // Every other written property is mirrored into the message's contents-table row with the same
    // value.
    table contents(store.db->lookup_node(with_nid_type(kSeededMailFolder, kNidTypeContentsTable)));
    const std::uint64_t row = contents->lookup_row(m->get_id());
    EXPECT_EQ(116444736000000000ull, contents->get_cell_value(row, kTagClientSubmitTime));
    EXPECT_EQ(velquist_test::utf16(L"Hello"), contents->read_cell(row, kTagSubject));
    EXPECT_EQ(0xFFFFFFFFull, contents->get_cell_value(row, kTagImportance));
    EXPECT_FALSE(contents->column_exists(kTagBody));
}

TEST(PSTMessage, EmptyTextAndBytesWriteNothing) {
    message_store store;
    message_ptr m = store.new_message();
    // Empty text and empty bytes are skipped entirely, in the bag and in the contents row; they
    // are not stored as empty values.
    m->write_prop(kTagSubject, std::wstring());
    m->write_prop(0x00710102, bytes());  // PidTagConversationIndex, a contents column
    m->save();
    saved_props props(store.db, m->get_id());
    EXPECT_FALSE(props.has(kTagSubject));
    EXPECT_FALSE(props.has(0x00710102));
    table contents(store.db->lookup_node(with_nid_type(kSeededMailFolder, kNidTypeContentsTable)));
    EXPECT_FALSE(contents->prop_exists(contents->lookup_row(m->get_id()), kTagSubject));
}

TEST(PSTMessage, ValueFormMustMatchTheType) {
    message_store store;
    message_ptr m = store.new_message();
    // A number for a text tag and text for a long tag are both refused.
    EXPECT_THROW(m->write_prop(kTagSubject, 5), std::invalid_argument);
    EXPECT_THROW(m->write_prop(kTagImportance, std::wstring(L"x")), std::invalid_argument);
}

TEST(PSTMessage, AttachmentSizesFlagsAndRow) {
    message_store store;
    message_ptr m = store.new_message();
    const bytes data(1000, 0x5A);
    m->add_attachment(L"a.jpg", L"", L"", L"", L"", L"", data, L".jpg", true);
    m->save();

    // After save, the flags hold exactly the has-attachment bit, and the message size equals the
    // saved node's total size.
    saved_props props(store.db, m->get_id());
    EXPECT_EQ(1u, props.u32(kTagHasAttachments));
    EXPECT_EQ(kMessageFlagHasAttach, props.u32(kTagMessageFlags));
    EXPECT_EQ(props.node->total_size(), props.u32(kTagMessageSize));

    table attachments(props.node->lookup(kNidAttachmentTable));
    ASSERT_EQ(1u, attachments->size());
    const std::uint32_t id = attachments->get_row_id(0);
    // The row id is the attachment node's id.
    EXPECT_EQ(kNidTypeAttachment, nid_type(id));
    saved_props attachment(props.node->lookup(id));
    EXPECT_EQ(1031u, attachment.u32(kTagAttachSize));  // 1000 + 10 + 8 + 1 + 12
    EXPECT_EQ(1u, attachment.u32(kTagAttachMethod));
    EXPECT_EQ(0xFFFFFFFFu, attachment.u32(kTagRenderingPosition));
    EXPECT_EQ(1u, attachment.u32(0x7FFF000B));
    EXPECT_EQ(L"a.jpg", attachment.text(0x3704001F));
    EXPECT_EQ(L".jpg", attachment.text(0x3703001F));
    EXPECT_FALSE(attachment.has(0x3707001F));
    EXPECT_EQ(data, attachment.raw(kTagAttachDataBinary));
    // The attachment table row repeats the bag's size, method, rendering position and file name.
    EXPECT_EQ(1031u, attachments->get_cell_value(0, kTagAttachSize));
    EXPECT_EQ(1u, attachments->get_cell_value(0, kTagAttachMethod));
    EXPECT_EQ(0xFFFFFFFFu, attachments->get_cell_value(0, kTagRenderingPosition));
    EXPECT_EQ(velquist_test::utf16(L"a.jpg"), attachments->read_cell(0, 0x3704001F));
}

// A large attachment goes to a subnode of the attachment node; a message
// that never had PidTagMessageFlags gains the has-attachment flag all the
// same.
TEST(PSTMessage, LargeAttachmentOnAMessageWithoutFlags) {
    auto db = create_seeded_database();
    node n = db->create_node(db->alloc_nid(kNidTypeNormalMessage), kSeededMailFolder);
    message_ptr m = boost::make_shared<message>(n, boost::shared_ptr<pst_folder>());
    bytes data(20000);
    // A varying byte pattern, so misplaced or truncated data would not compare equal.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    m->add_attachment(L"big.bin", L"", L"", L"", L"", L"", data, L"", false);
    m->save();
    saved_props props(db, n->get_id());
    // The flags property is created holding only the has-attachment bit.
    EXPECT_EQ(kMessageFlagHasAttach, props.u32(kTagMessageFlags));
    table attachments(props.node->lookup(kNidAttachmentTable));
    saved_props attachment(props.node->lookup(attachments->get_row_id(0)));
    // All 20000 bytes read back intact through the attachment's bag.
    EXPECT_EQ(data, attachment.raw(kTagAttachDataBinary));
}

TEST(PSTMessage, RecipientsRowsAndOneOffEntryIds) {
    message_store store;
    message_ptr m = store.new_message();
    // add_recipient returns a zero-based index, and the table's row ids are that index plus one.
    EXPECT_EQ(0u, m->add_recipient(L"A", 1, L"xyz", L"SMTP"));
    EXPECT_EQ(1u, m->add_recipient(L"B", 2, L"b@example.com", L"SMTP"));
    m->save();

    table recipients(store.db->lookup_node(m->get_id())->lookup(kNidRecipientTable));
    ASSERT_EQ(2u, recipients->size());
    EXPECT_EQ(1u, recipients->get_row_id(0));
    EXPECT_EQ(2u, recipients->get_row_id(1));
    EXPECT_EQ(velquist_test::utf16(L"A"), recipients->read_cell(0, 0x3001001F));
    // 0x0C150003 holds the recipient type passed in, here 1 and 2.
    EXPECT_EQ(1u, recipients->get_cell_value(0, 0x0C150003));
    EXPECT_EQ(2u, recipients->get_cell_value(1, 0x0C150003));
    // Both 0x39FE001F and 0x3003001F hold the address. 0x3002001F holds the address type, and
    // 0x0FFF0102 the one-off EntryID built from name, type and address.
    EXPECT_EQ(velquist_test::utf16(L"xyz"), recipients->read_cell(0, 0x39FE001F));
    EXPECT_EQ(velquist_test::utf16(L"xyz"), recipients->read_cell(0, 0x3003001F));
    EXPECT_EQ(velquist_test::utf16(L"SMTP"), recipients->read_cell(0, 0x3002001F));
    EXPECT_EQ(one_off_a_smtp_xyz(), recipients->read_cell(0, 0x0FFF0102));
    // Nothing in the message's own bag.
    EXPECT_FALSE(saved_props(store.db, m->get_id()).has(0x3003001F));
}

TEST(PSTMessage, OneOffEntryIdLayout) {
    EXPECT_EQ(one_off_a_smtp_xyz(), MakeOneOffEntryId(L"A", L"SMTP", L"xyz"));
    // Empty strings leave only the 24-byte prefix and three two-byte terminators: 30 bytes, with
    // the last six all zero.
    const bytes empty = MakeOneOffEntryId(L"", L"", L"");
    ASSERT_EQ(30u, empty.size());
    EXPECT_EQ(bytes(6, 0), velquist_test::slice(empty, 24, 6));
}

TEST(PSTMessage, RecipientTableMissingFails) {
    // This node is created directly, not through the store, and adding a recipient to it fails
    // with key_not_found.
    auto db = create_seeded_database();
    node n = db->create_node(db->alloc_nid(kNidTypeNormalMessage), kSeededMailFolder);
    message_ptr m = boost::make_shared<message>(n, boost::shared_ptr<pst_folder>());
    EXPECT_THROW(m->add_recipient(L"A", 1, L"a", L"SMTP"), key_not_found<std::uint32_t>);
}

TEST(PSTPropertySetters, NamedPropertiesAreAddedToTheMap) {
    message_store store;
    message_ptr m = store.new_message();
    // An empty string writes nothing and does not add the name to the map either.
    SetNamedStringProperty(m, store.context, 0x8208, psetid_appointment, L"");
    EXPECT_THROW(store.context.get_name_id_map().lookup_by_id(psetid_appointment, 0x8208), key_not_found<named_prop>);
    SetNamedStringProperty(m, store.context, 0x8208, psetid_appointment, L"Room 1");
    SetNamedLongProperty(m, store.context, 0x8510, psetid_common, 0x4000);
    SetNamedBoolProperty(m, store.context, 0x8215, psetid_appointment, true);
    SetNamedTimeProperty(m, store.context, 0x820D, psetid_appointment, 1000);
    SetNamedBinaryProperty(m, store.context, 0x8216, psetid_appointment, bytes{1, 2, 3});
    SetCategoriesProperty(m, store.context, {"Red", "Grün"});
    m->save();

    // A new map read from the database, so the lookups below find only names that save actually
    // stored.
    name_id_map map(store.db);  // read from the saved node 0x61
    saved_props props(store.db, m->get_id());
    // Each named value is stored under the property id the map assigned to its name, combined with
    // its type.
    EXPECT_EQ(L"Room 1", props.text(make_tag(map.lookup_by_id(psetid_appointment, 0x8208), kPropTypeUnicode)));
    EXPECT_EQ(0x4000u, props.u32(make_tag(map.lookup_by_id(psetid_common, 0x8510), kPropTypeLong)));
    EXPECT_EQ(1u, props.u32(make_tag(map.lookup_by_id(psetid_appointment, 0x8215), kPropTypeBoolean)));
    EXPECT_EQ(velquist_test::filetime(1000),
              props.u64(make_tag(map.lookup_by_id(psetid_appointment, 0x820D), kPropTypeSystime)));
    EXPECT_EQ(0x8001, map.lookup_by_id(psetid_appointment, 0x8216));  // the seeded one, not a new one
    EXPECT_EQ((bytes{1, 2, 3}), props.raw(make_tag(0x8001, kPropTypeBinary)));
    const prop_id keywords = map.lookup_by_name(ps_public_strings, L"Keywords");
    // Categories go to the multi-valued Keywords property in the public strings set. The UTF-8
    // "Grün" arrives as U+00FC.
    EXPECT_EQ((std::vector<std::wstring>{L"Red", L"Gr\u00FCn"}), props.texts(make_tag(keywords, kPropTypeMvUnicode)));
}

// Categories need "Keywords": a map without it gets it.
TEST(PSTPropertySetters, KeywordsIsAddedWhenTheMapLacksIt) {
    auto db = pst_memory_database::create();
    // A name-to-id map node built by hand, with one long property, three empty streams and no
    // entries, so Keywords is absent.
    node map_node = db->create_node(kNidNameIdMap, 0);
    {
        property_bag bag(map_node);
        bag.write_inline_prop(0x00010003, 251);
        for (prop_tag stream : {0x00020102u, 0x00030102u, 0x00040102u}) bag.write_prop(stream, {});
        map_node->save();
    }
    node n = db->create_node(db->alloc_nid(kNidTypeNormalMessage), 0);
    message_ptr m = boost::make_shared<message>(n, boost::shared_ptr<pst_folder>());
    pst_write_context context(db);
    // No folder is involved here; the context needs only the database to extend its map.
    SetCategoriesProperty(m, context, {"Blue"});
    m->save();
    // Keywords must now be found in the saved map.
    const prop_id id = name_id_map(db).lookup_by_name(ps_public_strings, L"Keywords");
    EXPECT_EQ(std::vector<std::wstring>{L"Blue"}, saved_props(db, n->get_id()).texts(make_tag(id, kPropTypeMvUnicode)));
}

TEST(PSTPropertySetters, CopyHelpersWriteWhatTheRecordHas) {
    message_store store;
    message_ptr m = store.new_message();
    FakeRecord record(
        "<item><t0037001F>Subject</t0037001F><t00390040>2020-01-02T03:04:05</t00390040>"
        "<t00170003>2</t00170003><t00008208>Hall</t00008208><t00008215>1</t00008215></item>");
    // The copy helpers return true when they wrote a value. The record has no t0070001F or
    // t30080040, so those calls return false and write nothing.
    EXPECT_TRUE(CopyStringPropertyIfPresent(record, m, kTagSubject));
    EXPECT_FALSE(CopyStringPropertyIfPresent(record, m, 0x0070001F));
    EXPECT_TRUE(CopyDatePropertyIfPresent(record, m, kTagClientSubmitTime));
    EXPECT_FALSE(CopyDatePropertyIfPresent(record, m, 0x30080040));
    EXPECT_TRUE(CopyLongPropertyIfPresent(record, m, kTagImportance));
    // The OrDefault helpers write the default when the record lacks the tag, and return true.
    EXPECT_TRUE(CopyBoolPropertyOrDefault(record, m, 0x0E1B000B, true));
    EXPECT_TRUE(CopyLongPropertyOrDefault(record, m, 0x0FF40003, 7));
    // Named copies look up the record by the bare property id (t00008208) and register the name
    // when they write.
    EXPECT_TRUE(CopyNamedStringPropertyIfPresent(record, m, 0x8208, psetid_appointment, store.context));
    EXPECT_TRUE(CopyNamedBoolPropertyIfPresent(record, m, 0x8215, psetid_appointment, store.context));
    // An absent named property returns false and leaves its name unregistered, as checked for
    // 0x8205 below.
    EXPECT_FALSE(CopyNamedLongPropertyIfPresent(record, m, 0x8205, psetid_appointment, store.context));
    EXPECT_FALSE(CopyNamedDatePropertyIfPresent(record, m, 0x820D, psetid_appointment, store.context));
    m->save();

    saved_props props(store.db, m->get_id());
    EXPECT_EQ(L"Subject", props.text(kTagSubject));
    EXPECT_FALSE(props.has(0x0070001F));
    // The ISO time text is converted to a FILETIME value.
    EXPECT_EQ(velquist_test::filetime(1577934245), props.u64(kTagClientSubmitTime));
    EXPECT_FALSE(props.has(0x30080040));
    EXPECT_EQ(2u, props.u32(kTagImportance));
    // The bool default true is stored as 1.
    EXPECT_EQ(1u, props.u32(0x0E1B000B));
    EXPECT_EQ(7u, props.u32(0x0FF40003));
    name_id_map map(store.db);
    EXPECT_EQ(L"Hall", props.text(make_tag(map.lookup_by_id(psetid_appointment, 0x8208), kPropTypeUnicode)));
    EXPECT_THROW(map.lookup_by_id(psetid_appointment, 0x8205), key_not_found<named_prop>);
}
