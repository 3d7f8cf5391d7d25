// The nodes the seeded back end holds, read back through the layers and
// from their saved bytes.
#include <cstdint>
#include <string>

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
