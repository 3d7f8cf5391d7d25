#include "pst/PSTSeededDatabase.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include "core/StringUtilities.h"
#include "pst/PSTNameIdMap.h"
#include "pst/PSTNode.h"
#include "pst/PSTPropertyBag.h"
#include "pst/PSTTable.h"

namespace pstcore {

const wchar_t* const kSeededMailFolderName = L"Inbox";
const wchar_t* const kSeededStoreName = L"Personal Folders";

namespace {

// The usual bucket count of a new file's map.
constexpr std::uint32_t kNameIdBuckets = 251;

constexpr prop_tag kTagDisplayName = 0x3001001F;
constexpr prop_tag kTagContentCount = 0x36020003;
constexpr prop_tag kTagContentUnreadCount = 0x36030003;
constexpr prop_tag kTagSubfolders = 0x360A000B;
constexpr prop_tag kTagContainerClass = 0x3613001F;
constexpr prop_tag kTagRecordKey = 0x0FF90102;
constexpr prop_tag kTagIpmSubTreeEntryId = 0x35E00102;

// The template columns of a new file.
const std::vector<prop_tag> kAttachmentColumns{0x0E200003, 0x3704001F,   0x37050003,
                                               0x370B0003, kTagLtpRowId, kTagLtpRowVer};
const std::vector<prop_tag> kRecipientColumns{0x0C150003, 0x0E0F000B, 0x0FF90102,   0x0FFE0003,   0x0FFF0102,
                                              0x3001001F, 0x3002001F, 0x3003001F,   0x300B0102,   0x39000003,
                                              0x39FF001F, 0x3A40000B, kTagLtpRowId, kTagLtpRowVer};
const std::vector<prop_tag> kHierarchyColumns{kTagDisplayName, kTagContentCount,   kTagContentUnreadCount,
                                              kTagSubfolders,  kTagContainerClass, kTagLtpRowId,
                                              kTagLtpRowVer};
const std::vector<prop_tag> kContentsColumns{0x00170003, 0x001A001F, 0x00360003,   0x0037001F,   0x00390040,
                                             0x0042001F, 0x0057000B, 0x0058000B,   0x0070001F,   0x00710102,
                                             0x0E03001F, 0x0E04001F, 0x0E060040,   0x0E070003,   0x0E080003,
                                             0x0E170003, 0x30080040, kTagLtpRowId, kTagLtpRowVer};
// The folder's hidden items (views, rules, forms): none are written, but
// readers expect the table beside the other two.
const std::vector<prop_tag> kAssociatedContentsColumns{0x001A001F, 0x0E070003,   0x0E170003,
                                                       0x3001001F, kTagLtpRowId, kTagLtpRowVer};

// A table template: no parent, no rows.
node seed_table(const boost::shared_ptr<pst_memory_database>& db, std::uint32_t id,
                const std::vector<prop_tag>& columns) {
    node n = db->create_node(id, 0);
    create_table_context(n);
    table t(n);
    // Every row begins with its id and version: those two columns come
    // first, at offsets 0 and 4 with existence bits 0 and 1.
    t->add_column(kTagLtpRowId);
    t->add_column(kTagLtpRowVer);
    for (prop_tag tag : columns)
        if (tag != kTagLtpRowId && tag != kTagLtpRowVer) t->add_column(tag);
    t->save();
    return n;
}

void seed_name_id_map(const boost::shared_ptr<pst_memory_database>& db) {
    node n = db->create_node(kNidNameIdMap, 0);
    property_bag bag(n);
    bag.write_inline_prop(0x00010003, kNameIdBuckets);
    for (prop_tag stream : {0x00020102u, 0x00030102u, 0x00040102u}) bag.write_prop(stream, {});
    n->save();
    name_id_map map(db);
    map.add(named_prop::string(ps_public_strings, L"Keywords"));
    map.add(named_prop::numeric(psetid_appointment, 0x8216));  // PidLidAppointmentRecur
    map.add(named_prop::numeric(psetid_common, 0x8501));       // PidLidReminderDelta
}

// A folder and its hierarchy, contents and associated-contents tables, each
// a copy of its template. Only the folder names its parent in the node
// index: readers take every node that does as one of the folder's items.
void seed_folder(const boost::shared_ptr<pst_memory_database>& db, std::uint32_t id, std::uint32_t parent,
                 const std::wstring& name, bool has_subfolders, const std::wstring& container_class) {
    node n = db->create_node(id, parent);
    property_bag bag(n);
    bag.write_prop_string(kTagDisplayName, name);
    bag.write_inline_prop(kTagContentCount, 0);
    bag.write_inline_prop(kTagContentUnreadCount, 0);
    bag.write_inline_prop(kTagSubfolders, has_subfolders ? 1 : 0);
    bag.write_prop_string(kTagContainerClass, container_class);
    n->save();
    const std::pair<std::uint16_t, std::uint32_t> tables[] = {
        {kNidTypeHierarchyTable, kNidHierarchyTableTemplate},
        {kNidTypeContentsTable, kNidContentsTableTemplate},
        {kNidTypeAssociatedContentsTable, kNidAssociatedContentsTableTemplate}};
    for (const auto& t : tables) {
        node copy = db->create_node(with_nid_type(id, t.first), 0);
        copy->copy_blocks_from(db->lookup_node(t.second));
        copy->save();
    }
}

// The store's own node: its record key is the provider UID every EntryID
// of the store carries, and the IPM subtree is the root folder.
void seed_message_store(const boost::shared_ptr<pst_memory_database>& db) {
    const boost::uuids::uuid uid = boost::uuids::random_generator()();
    const std::vector<std::uint8_t> record_key(uid.begin(), uid.end());
    // rgbFlags 0, the store's UID, the folder's node id.
    std::vector<std::uint8_t> root_entry_id(24, 0);
    std::copy(uid.begin(), uid.end(), root_entry_id.begin() + 4);
    store_le32(&root_entry_id[20], kSeededRootFolder);

    node n = db->create_node(kNidMessageStore, 0);
    property_bag bag(n);
    bag.write_prop(kTagRecordKey, record_key);
    bag.write_prop_string(kTagDisplayName, kSeededStoreName);
    bag.write_prop(kTagIpmSubTreeEntryId, root_entry_id);
    n->save();
}

// The mail folder's row in its parent's hierarchy table.
void seed_hierarchy_row(const boost::shared_ptr<pst_memory_database>& db, std::uint32_t parent, std::uint32_t child,
                        const std::wstring& name) {
    table hierarchy(db->lookup_node(with_nid_type(parent, kNidTypeHierarchyTable)));
    const std::uint64_t row = hierarchy->add_row(child);
    const std::vector<char> text = WideToUTF16LEBytes(name);
    hierarchy->write_cell(row, kTagDisplayName, std::vector<std::uint8_t>(text.begin(), text.end()));
    hierarchy->set_cell_value(row, kTagContentCount, 0);
    hierarchy->set_cell_value(row, kTagContentUnreadCount, 0);
    hierarchy->set_cell_value(row, kTagSubfolders, 0);
    hierarchy->save();
}

}  // namespace

boost::shared_ptr<pst_memory_database> create_seeded_database(std::uint16_t format) {
    boost::shared_ptr<pst_memory_database> db = pst_memory_database::create(format);
    seed_message_store(db);
    seed_name_id_map(db);
    seed_table(db, kNidHierarchyTableTemplate, kHierarchyColumns);
    seed_table(db, kNidContentsTableTemplate, kContentsColumns);
    seed_table(db, kNidAssociatedContentsTableTemplate, kAssociatedContentsColumns);
    seed_table(db, kNidAttachmentTable, kAttachmentColumns);
    seed_table(db, kNidRecipientTable, kRecipientColumns);
    // The root folder is its own parent, as in every store.
    seed_folder(db, kSeededRootFolder, kSeededRootFolder, L"", true, L"");
    seed_folder(db, kSeededMailFolder, kSeededRootFolder, kSeededMailFolderName, false, L"IPF.Note");
    seed_hierarchy_row(db, kSeededRootFolder, kSeededMailFolder, kSeededMailFolderName);
    return db;
}

std::uint32_t add_seeded_folder(const boost::shared_ptr<pst_memory_database>& db, std::uint32_t parent,
                                const std::wstring& name, const std::wstring& container_class) {
    const std::uint32_t id = db->alloc_nid(kNidTypeNormalFolder);
    seed_folder(db, id, parent, name, false, container_class);
    seed_hierarchy_row(db, parent, id, name);
    return id;
}

}  // namespace pstcore
