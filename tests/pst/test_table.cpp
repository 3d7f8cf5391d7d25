// The table context against TCINFO, TCOLDESC, row-index records, row
// matrices and existence bitmaps written out by hand, in every layout the
// format value selects.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "pst/PSTExceptions.h"
#include "pst/PSTTable.h"
#include "pst_test_support.h"

using namespace pstcore;
using velquist_test::b;
using velquist_test::bytes;
using velquist_test::error_text;
using velquist_test::hex;
using velquist_test::utf16;

namespace {

// A node with a new table context holding the row id and row version
// columns.
node new_table_node(const boost::shared_ptr<pst_memory_database>& db, std::uint32_t id = 0x24) {
    node n = db->create_node(id, 0);
    create_table_context(n);
    table t(n);
    t->add_column(kTagLtpRowId);
    t->add_column(kTagLtpRowVer);
    return n;
}

heap table_heap(const node& n) { return heap_impl::open(n); }
bytes table_info(const node& n) { return table_heap(n)->read(table_heap(n)->get_root_id()); }
std::uint16_t row_size(const node& n) { return load_le16(&table_info(n)[8]); }
heapnode_id rows_hnid(const node& n) { return load_le32(&table_info(n)[14]); }

// The row matrix as stored: the heap item or the subnode's data.
bytes row_matrix(const node& n) {
    const heapnode_id rows = rows_hnid(n);
    if (rows == 0) return bytes();
    if (is_heap_id(rows)) return table_heap(n)->read(rows);
    return n->lookup(rows)->read_all();
}

// Adds columns (ids from 0x6000) until the row is `target` bytes long.
void grow_row_to(table& t, const node& n, std::size_t target) {
    std::size_t rs = row_size(n);
    std::size_t columns = t->get_prop_list().size();
    prop_id next = 0x6000;
    const std::uint16_t types[] = {0x0040, 0x0003, 0x0002, 0x000B};
    const std::size_t widths[] = {8, 4, 2, 1};
    while (rs < target) {
        const std::size_t grow = (columns + 8) / 8 - (columns + 7) / 8;
        int pick = -1;
        for (int i = 0; i < 4 && pick < 0; ++i)
            if (widths[i] + grow <= target - rs && (target - rs - widths[i] - grow != 1 || columns % 8 != 7)) pick = i;
        ASSERT_GE(pick, 0) << "cannot reach " << target;
        t->add_column(make_tag(next++, types[pick]));
        rs += widths[pick] + grow;
        ++columns;
    }
    ASSERT_EQ(target, row_size(n));
}

}  // namespace

TEST(PSTTable, ANewTableContext) {
    for (const auto& format : velquist_test::all_formats()) {
        auto db = velquist_test::make_database(format.format);
        node n = db->create_node(0x24, 0);
        create_table_context(n);
        const int value_width = is_ansi_format(format.format) ? 2 : 4;
        EXPECT_EQ(hex(b({0x2A, 0, 0xEC,        0x7C, 0x40, 0, 0,    0, 0,    0, 0,    0,  // HNHDR, user root 0x40
                         0xB5, 4, value_width, 0,    0,    0, 0,    0,                    // row index BTHHEADER
                         0x7C, 0, 0,           0,    0,    0, 0,    0, 0,    0, 0x20, 0, 0, 0, 0, 0, 0, 0,  // TCINFO
                         0,    0, 0,           0,                                                           //
                         2,    0, 0,           0,    0x0C, 0, 0x14, 0, 0x2A, 0})),
                  hex(n->read_all()))
            << format.name;
        table t(n);
        EXPECT_EQ(0u, t->size());
        EXPECT_TRUE(t->get_prop_list().empty());
    }
}

// Row id and version: TCINFO with two TCOLDESCs, rgib {8, 8, 8, 9} and, with
// no rows yet, hnidRows 0; the first row {id, version 0, bitmap 0xC0} and its
// row-index record.
TEST(PSTTable, TheFirstRowAndItsIndexRecord) {
    for (const auto& format : velquist_test::all_formats()) {
        auto db = velquist_test::make_database(format.format);
        node n = new_table_node(db);
        EXPECT_EQ(hex(b({0x7C, 2, 8,    0,    8, 0, 8, 0, 9, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                         0x03, 0, 0xF2, 0x67, 0, 0, 4, 0,                                               //
                         0x03, 0, 0xF3, 0x67, 4, 0, 4, 1})),
                  hex(table_info(n)))
            << format.name;
        table t(n);
        EXPECT_EQ(0u, t->add_row(0x21));
        EXPECT_EQ(hex(b({0x21, 0, 0, 0, 0, 0, 0, 0, 0xC0})), hex(row_matrix(n))) << format.name;
        const bytes header = table_heap(n)->read(0x20);
        const bytes index_leaf = table_heap(n)->read(load_le32(&header[4]));
        EXPECT_EQ(is_ansi_format(format.format) ? hex(b({0x21, 0, 0, 0, 0, 0})) : hex(b({0x21, 0, 0, 0, 0, 0, 0, 0})),
                  hex(index_leaf))
            << format.name;
        EXPECT_EQ(0x21u, t->get_cell_value(0, kTagLtpRowId));
        EXPECT_EQ(0u, t->get_cell_value(0, kTagLtpRowVer));
        EXPECT_EQ(1u, t->add_row(0x41));
        EXPECT_EQ(1u, t->lookup_row(0x41));
        EXPECT_EQ(0x41u, t->get_row_id(1));
        try {
            t->add_row(0x21);
            ADD_FAILURE() << "duplicate row";
        } catch (const duplicate_key<std::uint32_t>& e) {
            EXPECT_STREQ("Node already exists", e.what());
            EXPECT_EQ(0x21u, e.which());
        }
    }
}

// Cells of every width: each goes to the end of its size group, later
// groups and the bitmap move up, and the descriptors stay in id order.
TEST(PSTTable, ColumnsOfEveryWidthAndTheirRowLayout) {
    auto db = velquist_test::make_database();
    node n = new_table_node(db);
    table t(n);
    t->add_row(0x21);
    for (prop_tag tag : {0x0E1B000Bu, 0x10000002u, 0x0E080003u, 0x0E060040u, 0x0037001Fu}) t->add_column(tag);
    EXPECT_FALSE(t->prop_exists(0, 0x0E080003));
    EXPECT_EQ(0x21u, t->get_row_id(0));
    t->set_cell_value(0, 0x0E080003, 0x11223344);
    t->set_cell_value(0, 0x0E060040, 0x0102030405060708ull);
    t->set_cell_value(0, 0x10000002, 0xBEEF);
    t->set_cell_value(0, 0x0E1B000B, 1);
    t->write_cell(0, 0x0037001F, utf16(L"Hi"));
    // Without rows there was no row-matrix item: the first add_row made the
    // row index's leaf (0x60), then the row matrix (0x80); "Hi" came next
    // (0xA0).
    EXPECT_EQ(hex(b({0x7C, 7, 24,   0,    26, 0, 27, 0, 28, 0, 0x20, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0,  //
                     0x1F, 0, 0x37, 0,    20, 0, 4,  6,                                                   //
                     0x40, 0, 0x06, 0x0E, 12, 0, 8,  5,                                                   //
                     0x03, 0, 0x08, 0x0E, 8,  0, 4,  4,                                                   //
                     0x0B, 0, 0x1B, 0x0E, 26, 0, 1,  2,                                                   //
                     0x02, 0, 0x00, 0x10, 24, 0, 2,  3,                                                   //
                     0x03, 0, 0xF2, 0x67, 0,  0, 4,  0,                                                   //
                     0x03, 0, 0xF3, 0x67, 4,  0, 4,  1})),
              hex(table_info(n)));
    EXPECT_EQ(hex(b({0x21, 0, 0, 0, 0,    0,    0, 0,   0x44, 0x33, 0x22, 0x11, 8, 7, 6, 5, 4, 3, 2, 1,  //
                     0xA0, 0, 0, 0, 0xEF, 0xBE, 1, 0xFE})),
              hex(row_matrix(n)));
    EXPECT_EQ(utf16(L"Hi"), t->read_cell(0, 0x0037001F));
    EXPECT_EQ(4u, t->row_prop_size(0, 0x0037001F));
    EXPECT_EQ((std::vector<prop_tag>{0x0037001F, 0x0E060040, 0x0E080003, 0x0E1B000B, 0x10000002, kTagLtpRowId,
                                     kTagLtpRowVer}),
              t->get_prop_list());
    EXPECT_EQ(0x0040, t->get_prop_type(0x0E060003));  // found by id; the type half plays no part

    // An eighth column still fits the bitmap byte; a ninth of one byte adds
    // a cell byte and a bitmap byte.
    t->add_column(0x0E170003);
    EXPECT_EQ(32u, row_size(n));
    t->add_column(0x0E1F000B);
    EXPECT_EQ(34u, row_size(n));
    EXPECT_EQ(0x11223344u, t->get_cell_value(0, 0x0E080003));
    EXPECT_EQ(0x0102030405060708ull, t->get_cell_value(0, 0x0E060040));
    EXPECT_EQ(0xBEEFu, t->get_cell_value(0, 0x10000002));
    EXPECT_FALSE(t->prop_exists(0, 0x0E1F000B));

    // Saved and read back from the back end.
    t->save();
    table again(db->lookup_node(0x24));
    EXPECT_EQ(utf16(L"Hi"), again->read_cell(0, 0x0037001F));
    EXPECT_EQ(1u, again->get_cell_value(0, 0x0E1B000B));
}

TEST(PSTTable, CellErrors) {
    auto db = velquist_test::make_database();
    node n = new_table_node(db);
    table t(n);
    t->add_row(0x21);
    t->add_column(0x0E080003);
    EXPECT_EQ("invalid prop_tag", error_text([&] { t->set_cell_value(0, 0x0E090003, 1); }));
    try {
        t->write_cell(0, 0x0E090003, b({1}));
        ADD_FAILURE() << "wrote a missing column";
    } catch (const key_not_found<std::uint32_t>& e) {
        EXPECT_EQ(0x0E090003u, e.which());
    }
    t->add_column(0x0E060040);
    EXPECT_EQ("invalid prop_tag", error_text([&] { t->write_cell(0, 0x0E060040, b({1, 2})); }));
    EXPECT_EQ("no exception", error_text([&] { t->write_cell(9, 0x0E090003, bytes()); }));
    EXPECT_EQ("row >= size()", error_text([&] { t->set_cell_value(1, 0x0E080003, 1); }));
    EXPECT_EQ("row >= size()", error_text([&] { t->get_row_id(1); }));
    EXPECT_FALSE(t->prop_exists(99, 0x0E090003));
    EXPECT_EQ("invalid type", error_text([&] { t->add_column(0x0E0A0001); }));
    EXPECT_EQ("Node already exists", error_text([&] { t->add_column(0x0E08001F); }));

    t->set_cell_value(0, 0x0E080003, 0x55);
    t->clear_cell(0, 0x0E080003);
    EXPECT_THROW(t->get_cell_value(0, 0x0E080003), key_not_found<std::uint32_t>);
    EXPECT_EQ(0x55, row_matrix(n)[8]);  // the bytes stay
    EXPECT_THROW(t->lookup_row(0x99), key_not_found<std::uint32_t>);
}

// A row needs its id and version cells: without those columns nothing is
// added, not even to the row index.
TEST(PSTTable, RowsNeedTheRowIdColumns) {
    auto db = velquist_test::make_database();
    node n = db->create_node(0x24, 0);
    create_table_context(n);
    table t(n);
    t->add_column(0x0E080003);
    EXPECT_EQ("invalid prop_tag", error_text([&] { t->add_row(0x21); }));
    EXPECT_EQ(0u, t->size());
    EXPECT_THROW(t->lookup_row(0x21), key_not_found<std::uint32_t>);
}

TEST(PSTTable, ValuesByLengthAndEightBitColumns) {
    auto db = velquist_test::make_database();
    node n = new_table_node(db);
    table t(n);
    t->add_row(0x21);
    t->add_column(0x10000102);
    t->add_column(0x0037001E);
    t->write_cell(0, 0x10000102, bytes(3579, 1));
    EXPECT_TRUE(is_heap_id(static_cast<heapnode_id>(t->get_cell_value(0, 0x10000102))));
    t->write_cell(0, 0x10000102, bytes(3580, 2));
    const heapnode_id sub = static_cast<heapnode_id>(t->get_cell_value(0, 0x10000102));
    EXPECT_EQ(kNidTypeLtp, nid_type(sub));
    EXPECT_EQ(bytes(3580, 2), n->lookup(sub)->read_all());
    EXPECT_EQ(3580u, t->row_prop_size(0, 0x10000102));
    // UTF-16 in, one byte per character out, through the ANSI code page.
    t->write_cell(0, 0x0037001E, utf16(L"A\u00e9\u20ac\u4e2d"));
    EXPECT_EQ(hex(b({'A', 0xE9, 0x80, '?'})), hex(t->read_cell(0, 0x0037001E)));
}

// 3579 bytes of rows stay in a heap item; at 3580 they move to a subnode.
TEST(PSTTable, TheRowMatrixMovesToASubnodeAt3580Bytes) {
    auto db = velquist_test::make_database();
    node heap_kept = new_table_node(db, 0x24);
    table small(heap_kept);
    grow_row_to(small, heap_kept, 1193);
    for (std::uint32_t id = 1; id <= 3; ++id) small->add_row(id * 32 + 1);
    EXPECT_TRUE(is_heap_id(rows_hnid(heap_kept)));
    EXPECT_EQ(3579u, row_matrix(heap_kept).size());

    node moved = new_table_node(db, 0x44);
    table large(moved);
    grow_row_to(large, moved, 895);
    for (std::uint32_t id = 1; id <= 3; ++id) large->add_row(id * 32 + 1);
    const heap_id old_item = rows_hnid(moved);
    ASSERT_TRUE(is_heap_id(old_item));
    large->add_row(4 * 32 + 1);
    EXPECT_EQ(kNidTypeLtp, nid_type(rows_hnid(moved)));
    EXPECT_EQ(0u, table_heap(moved)->size(old_item));
    EXPECT_EQ(3580u, row_matrix(moved).size());
    for (std::uint32_t id = 1; id <= 4; ++id) EXPECT_EQ(id - 1, large->lookup_row(id * 32 + 1));
    large->save();
    EXPECT_EQ(3580u, db->dump_node(0x44).find(rows_hnid(moved))->data.size());
}

// A table without rows names no row matrix (TCINFO hnidRows 0), however it
// came to have none: new with columns, its only heap-kept row deleted, or
// every row of a matrix in a subnode deleted. Rows can be added again.
TEST(PSTTable, ATableWithoutRowsNamesNoRowMatrix) {
    auto db = velquist_test::make_database();
    node fresh = new_table_node(db, 0x24);
    table t(fresh);
    t->add_column(0x0E080003);
    EXPECT_EQ(0u, rows_hnid(fresh));
    t->add_row(0x21);
    t->delete_row(0);
    EXPECT_EQ(0u, rows_hnid(fresh));

    node large = new_table_node(db, 0x44);
    table big(large);
    grow_row_to(big, large, 895);
    for (std::uint32_t id = 1; id <= 4; ++id) big->add_row(id);
    ASSERT_EQ(kNidTypeLtp, nid_type(rows_hnid(large)));
    for (int i = 0; i < 4; ++i) big->delete_row(0);
    EXPECT_EQ(0u, rows_hnid(large));
    EXPECT_EQ(0u, big->size());
    big->save();
    node saved = db->lookup_node(0x44);
    table reopened(saved);
    EXPECT_EQ(0u, reopened->size());
    EXPECT_EQ(0u, reopened->add_row(7));
    EXPECT_TRUE(is_heap_id(rows_hnid(saved)));
    EXPECT_EQ(895u, row_matrix(saved).size());
    EXPECT_EQ(7u, reopened->get_row_id(0));
}

// Rows of 100 bytes: each block holds payload / 100 whole rows and is padded
// to the payload when the next begins.
TEST(PSTTable, RowBlocksOfEachFormat) {
    for (const auto& format : velquist_test::all_formats()) {
        auto db = velquist_test::make_database(format.format);
        node n = new_table_node(db);
        table t(n);
        grow_row_to(t, n, 100);
        const std::size_t payload = layout_for_format(format.format).page_size;
        const std::size_t per_block = payload / 100;
        for (std::uint32_t i = 0; i <= per_block; ++i) EXPECT_EQ(i, t->add_row(0x1000 + i));
        t->save();
        const bytes matrix = row_matrix(n);
        ASSERT_EQ(payload + 100, matrix.size()) << format.name;
        EXPECT_EQ(hex(b({static_cast<int>(per_block & 0xFF), 0x10 + static_cast<int>(per_block >> 8), 0, 0})),
                  hex(velquist_test::slice(matrix, payload, 4)))
            << format.name;
        EXPECT_EQ(bytes(payload - per_block * 100, 0),
                  velquist_test::slice(matrix, per_block * 100, payload - per_block * 100))
            << format.name;
        EXPECT_EQ(0x1000u + per_block, t->get_row_id(per_block));
        EXPECT_EQ(per_block, t->lookup_row(0x1000 + static_cast<std::uint32_t>(per_block)));
        t->set_cell_value(per_block, 0x60000040, 7);
        EXPECT_EQ(7u, t->get_cell_value(per_block, 0x60000040));

        // The last row of the first block goes; the single row of the last
        // block takes its place and the data shrinks by a block.
        t->delete_row(per_block - 1);
        EXPECT_EQ(per_block, t->size()) << format.name;
        t->save();
        EXPECT_EQ(payload, row_matrix(n).size()) << format.name;
        EXPECT_EQ(0x1000u + per_block, t->get_row_id(per_block - 1));
        EXPECT_EQ(per_block - 1, t->lookup_row(0x1000 + static_cast<std::uint32_t>(per_block)));
        EXPECT_THROW(t->lookup_row(0x1000 + static_cast<std::uint32_t>(per_block) - 1), key_not_found<std::uint32_t>);
        EXPECT_EQ(7u, t->get_cell_value(per_block - 1, 0x60000040));
    }
}

TEST(PSTTable, DeletingRowsKeepsPositionsDense) {
    auto db = velquist_test::make_database(kFormatAnsi);
    node n = new_table_node(db);
    table t(n);
    t->add_row(0x21);
    t->delete_row(0);
    EXPECT_EQ(0u, rows_hnid(n));
    EXPECT_EQ(0u, t->size());
    for (std::uint32_t id = 1; id <= 5; ++id) t->add_row(id);
    t->delete_row(1);
    EXPECT_EQ(4u, t->size());
    EXPECT_EQ(hex(b({1, 0, 0, 0})), hex(velquist_test::slice(row_matrix(n), 0, 4)));
    EXPECT_EQ(hex(b({3, 0, 0, 0})), hex(velquist_test::slice(row_matrix(n), 9, 4)));
    for (std::uint32_t id : {1u, 3u, 4u, 5u}) EXPECT_EQ(id == 1 ? 0u : id - 2, t->lookup_row(id));
    EXPECT_EQ("row >= size()", error_text([&] { t->delete_row(4); }));
}

TEST(PSTTable, OpeningTables) {
    auto db = velquist_test::make_database();
    node gust = db->create_node(kNidGustTable, 0);
    try {
        open_table(gust);
        FAIL() << "opened";
    } catch (const not_implemented& e) {
        EXPECT_STREQ("gust table", e.what());
    }
    node empty =
        velquist_test::node_with_data(db, b({0x0C, 0, 0xEC, 0x7C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0}));
    EXPECT_FALSE(open_table(empty));
    EXPECT_EQ("unable to construct table for node", error_text([&] { table t(empty); }));

    node wrong = new_table_node(db, 0x44);
    bytes info = table_info(wrong);
    info[0] = 0x7D;
    table_heap(wrong)->write(info, table_heap(wrong)->get_root_id(), 0);
    try {
        table t(wrong);
        FAIL() << "opened";
    } catch (const sig_mismatch& e) {
        EXPECT_STREQ("heap_sig_tc expected", e.what());
        EXPECT_EQ(0x7Du, e.get_found());
        EXPECT_EQ(0x44u, e.get_node_id());
    }
}

// Table information whose numbers do not fit together: refused or failing
// on the cell, never read outside the row.
TEST(PSTTable, DamagedTableInformation) {
    struct broken {
        const char* name;
        std::function<void(bytes&)> damage;
        std::function<void(table&)> use;
        std::string message;
    };
    const std::vector<broken> cases{
        {"groups out of order", [](bytes& info) { info[6] = 10; }, [](table&) {}, "row layout out of order"},
        {"columns past the record", [](bytes& info) { info[1] = 9; }, [](table&) {}, "TCINFO shorter than its columns"},
        {"cell width 3", [](bytes& info) { info[22 + 6] = 3; }, [](table& t) { t->get_cell_value(0, kTagLtpRowId); },
         "get_cell_value: invalid cell size"},
        {"cell width 3 written", [](bytes& info) { info[22 + 6] = 3; },
         [](table& t) { t->set_cell_value(0, kTagLtpRowId, 1); }, "invalid val"},
        {"bit past the bitmap", [](bytes& info) { info[22 + 8 + 7] = 9; },
         [](table& t) { t->prop_exists(0, kTagLtpRowVer); }, "column bit outside the bitmap"},
        {"cell past the row", [](bytes& info) { info[22 + 8 + 4] = 8; },
         [](table& t) { t->get_cell_value(0, kTagLtpRowVer); }, "cell outside its row"},
    };
    for (const broken& c : cases) {
        auto db = velquist_test::make_database();
        node n = new_table_node(db);
        table(n)->add_row(0x21);
        bytes info = table_info(n);
        c.damage(info);
        table_heap(n)->write(info, table_heap(n)->get_root_id(), 0);
        EXPECT_EQ(c.message, error_text([&] {
                      table t(n);
                      c.use(t);
                  }))
            << c.name;
    }
}

// Row positions of the 16-bit file are 2 bytes: a 65,537th row is refused
// before anything changes, rather than stored under a cut-off position.
TEST(PSTTable, SixteenBitRowPositionsRunOut) {
    auto db = velquist_test::make_database(kFormatAnsi);
    node n = new_table_node(db);
    // 65,536 rows of 9 bytes, 908 to a block, written straight into a subnode.
    node rows = n->create_subnode(make_nid(kNidTypeLtp, 0x400));
    rows->resize(72 * 8180 + 160 * 9);
    n->save_subnode(rows);
    bytes info = table_info(n);
    store_le32(&info[14], rows->get_id());
    table_heap(n)->write(info, table_heap(n)->get_root_id(), 0);
    table t(n);
    ASSERT_EQ(65536u, t->size());
    EXPECT_THROW(t->add_row(0x21), std::length_error);
    EXPECT_THROW(t->lookup_row(0x21), key_not_found<std::uint32_t>);
}
