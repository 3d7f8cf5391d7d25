// The nodes the seeded back end holds, read back through the layers and
// from their saved bytes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/StringUtilities.h"
#include "pst/PSTNameIdMap.h"
#include "pst/PSTPropertyBag.h"
#include "pst/PSTSeededDatabase.h"
#include "pst/PSTTable.h"
#include "pst_test_support.h"

using namespace pstcore;
using velquist_test::bytes;

TEST(PSTSeededDatabase, HoldsTheMapTemplatesAndFolders) {
    for (const auto& format : velquist_test::all_formats()) {
        auto db = create_seeded_database(format.format);
        name_id_map map(db);
        EXPECT_EQ(251u, map.get_bucket_count()) << format.name;
        EXPECT_EQ(0x8000, map.lookup_by_name(ps_public_strings, L"Keywords")) << format.name;
        EXPECT_EQ(0x8001, map.lookup_by_id(psetid_appointment, 0x8216)) << format.name;
        EXPECT_EQ(0x8002, map.lookup_by_id(psetid_common, 0x8501)) << format.name;

        for (std::uint32_t templ : {kNidAttachmentTable, kNidRecipientTable}) {
            table t(db->lookup_node(templ));
            EXPECT_EQ(0u, t->size()) << format.name;
            EXPECT_TRUE(t->column_exists(kTagLtpRowId)) << format.name;
            EXPECT_TRUE(t->column_exists(kTagLtpRowVer)) << format.name;
        }
        EXPECT_TRUE(table(db->lookup_node(kNidRecipientTable))->column_exists(0x3003001F));

        property_bag folder(db->lookup_node(kSeededMailFolder));
        const std::vector<char> name = WideToUTF16LEBytes(kSeededMailFolderName);
        EXPECT_EQ(bytes(name.begin(), name.end()), folder.get_value_variable(0x3001001F)) << format.name;
        EXPECT_EQ(0u, folder.get_value_4(0x36030003));
        EXPECT_EQ(kSeededRootFolder, db->node_index_info(kSeededMailFolder).parent_id);
        table contents(db->lookup_node(with_nid_type(kSeededMailFolder, kNidTypeContentsTable)));
        EXPECT_TRUE(contents->column_exists(0x0E070003)) << format.name;
        table hierarchy(db->lookup_node(with_nid_type(kSeededRootFolder, kNidTypeHierarchyTable)));
        const std::uint64_t row = hierarchy->lookup_row(kSeededMailFolder);
        EXPECT_EQ(bytes(name.begin(), name.end()), hierarchy->read_cell(row, 0x3001001F)) << format.name;
        EXPECT_EQ(0u, hierarchy->get_cell_value(row, 0x36030003));
    }
}

// The saved recipient template, read from its bytes: a table-context heap
// whose TCINFO lists the fourteen template columns.
TEST(PSTSeededDatabase, TemplateBytesAreATableContext) {
    auto db = create_seeded_database();
    const node_dump dump = db->dump_node(kNidRecipientTable);
    ASSERT_GE(dump.data.size(), 12u);
    EXPECT_EQ(0xEC, dump.data[2]);
    EXPECT_EQ(0x7C, dump.data[3]);
    node n = db->lookup_node(kNidRecipientTable);
    heap h = heap_impl::open(n);
    const bytes info = h->read(h->get_root_id());
    EXPECT_EQ(0x7C, info[0]);
    EXPECT_EQ(14, info[1]);
    EXPECT_EQ(22u + 14 * 8, info.size());
}

// The message store node: a 16-byte record key, the display name, and the
// IPM subtree's EntryID laid out by hand ([MS-PST] EntryID: rgbFlags 0, the
// store's UID (its record key), then the root folder's node id 0x122 little
// endian).
TEST(PSTSeededDatabase, HoldsTheMessageStore) {
    for (const auto& format : velquist_test::all_formats()) {
        auto db = create_seeded_database(format.format);
        EXPECT_EQ(0u, db->node_index_info(0x21).parent_id) << format.name;
        property_bag store(db->lookup_node(0x21));
        const bytes key = store.get_value_variable(0x0FF90102);
        ASSERT_EQ(16u, key.size()) << format.name;
        EXPECT_NE(bytes(16, 0), key);
        bytes entry_id(24, 0);
        std::copy(key.begin(), key.end(), entry_id.begin() + 4);
        entry_id[20] = 0x22;
        entry_id[21] = 0x01;
        EXPECT_EQ(velquist_test::hex(entry_id), velquist_test::hex(store.get_value_variable(0x35E00102)))
            << format.name;
        EXPECT_EQ(velquist_test::utf16(L"Personal Folders"), store.get_value_variable(0x3001001F)) << format.name;
    }
    // Each store its own UID.
    EXPECT_NE(property_bag(create_seeded_database()->lookup_node(0x21)).get_value_variable(0x0FF90102),
              property_bag(create_seeded_database()->lookup_node(0x21)).get_value_variable(0x0FF90102));
}

// Every folder, seeded or added, has its hierarchy (0x..0D), contents
// (0x..0E) and associated-contents (0x..0F) tables, copies of the templates
// 0x60D, 0x60E and 0x60F. In the node index only a folder's children name it
// as parent; tables, templates and the map name none.
TEST(PSTSeededDatabase, FoldersHaveThreeTablesThatAreNotTheirChildren) {
    auto db = create_seeded_database();
    const std::uint32_t added = add_seeded_folder(db, kSeededRootFolder, L"Contacts", L"IPF.Contact");
    EXPECT_EQ(kSeededRootFolder, db->node_index_info(added).parent_id);
    EXPECT_EQ(kSeededRootFolder, db->node_index_info(kSeededMailFolder).parent_id);
    for (std::uint32_t fixed : {0x61u, 0x60Du, 0x60Eu, 0x60Fu, 0x671u, 0x692u})
        EXPECT_EQ(0u, db->node_index_info(fixed).parent_id) << std::hex << fixed;
    const std::pair<std::uint16_t, std::uint32_t> kinds[] = {{0x0D, 0x60D}, {0x0E, 0x60E}, {0x0F, 0x60F}};
    for (std::uint32_t folder : {kSeededRootFolder, kSeededMailFolder, added}) {
        for (const auto& kind : kinds) {
            const std::uint32_t id = with_nid_type(folder, kind.first);
            ASSERT_TRUE(db->node_exists(id)) << std::hex << id;
            EXPECT_EQ(0u, db->node_index_info(id).parent_id) << std::hex << id;
            EXPECT_EQ(table(db->lookup_node(kind.second))->get_prop_list(), table(db->lookup_node(id))->get_prop_list())
                << std::hex << id;
        }
        EXPECT_EQ(0u, table(db->lookup_node(with_nid_type(folder, 0x0F)))->size());
    }
    EXPECT_TRUE(table(db->lookup_node(0x60F))->column_exists(0x001A001F));
}
