// The property context against PC records and value layouts written out by
// hand, values in the heap or in subnodes by size, and the bag and node
// being one.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/iostreams/stream.hpp>
#include <gtest/gtest.h>

#include "pst/PSTExceptions.h"
#include "pst/PSTPropertyBag.h"
#include "pst_test_support.h"

using namespace pstcore;
using velquist_test::b;
using velquist_test::bytes;
using velquist_test::hex;
using velquist_test::utf16;

namespace {

constexpr prop_tag kFlags = 0x0E070003;
constexpr prop_tag kSubject = 0x0037001F;
constexpr prop_tag kBody = 0x10000102;

// The record of one property in the tree's single leaf.
bytes leaf_record(const property_bag& bag, prop_tag tag) {
    const bytes leaf = bag.get_heap()->read(bag.get_bth()->get_id());
    for (std::size_t at = 0; at + 8 <= leaf.size(); at += 8)
        if (leaf[at] == (tag >> 16 & 0xFF) && leaf[at + 1] == (tag >> 24)) return velquist_test::slice(leaf, at, 8);
    return bytes();
}

}  // namespace

TEST(PSTPropertyBag, ANewBagIsAHeapWithAnEmptyTree) {
    auto db = velquist_test::make_database();
    node n = velquist_test::new_node(db);
    property_bag bag(n);
    EXPECT_EQ(hex(b({0x14, 0, 0xEC, 0xBC, 0x20, 0, 0,    0, 0, 0, 0, 0,  // HNHDR: user root 0x20
                     0xB5, 2, 6,    0,    0,    0, 0,    0,              // BTHHEADER: 2-byte keys, 6-byte entries
                     1,    0, 0,    0,    0x0C, 0, 0x14, 0})),
              hex(n->read_all()));
    EXPECT_TRUE(bag.get_prop_list().empty());
}

// An inline value and a value in a heap item: PC records {id, type, value
// or HID} in id order, and the item behind the HID.
TEST(PSTPropertyBag, RecordsHoldInlineValuesOrHeapIds) {
    auto db = velquist_test::make_database();
    node n = velquist_test::new_node(db);
    property_bag bag(n);
    bag.write_inline_prop(kFlags, 1);
    bag.write_prop_string(kSubject, L"Hi");
    EXPECT_EQ(hex(b({0x28, 0,    0xEC, 0xBC, 0x20, 0, 0,    0, 0,    0, 0,    0,  //
                     0xB5, 2,    6,    0,    0x40, 0, 0,    0,                    // BTHHEADER, root leaf 0x40
                     0x37, 0,    0x1F, 0,    0x60, 0, 0,    0,                    // 0x0037 PT_UNICODE at HID 0x60
                     0x07, 0x0E, 0x03, 0,    1,    0, 0,    0,                    // 0x0E07 PT_LONG 1
                     'H',  0,    'i',  0,                                         // the item 0x60
                     3,    0,    0,    0,    0x0C, 0, 0x14, 0, 0x24, 0, 0x28, 0})),
              hex(n->read_all()));
    EXPECT_EQ((std::vector<prop_tag>{kSubject, kFlags}), bag.get_prop_list());
    EXPECT_EQ(1u, bag.get_value_4(kFlags));
    EXPECT_EQ(utf16(L"Hi"), bag.get_value_variable(kSubject));
}

TEST(PSTPropertyBag, FixedAndMultiValuedLayouts) {
    auto db = velquist_test::make_database();
    property_bag bag(velquist_test::new_node(db));
    struct layout {
        prop_tag tag;
        std::function<void()> write;
        bytes value;
    };
    const std::vector<layout> cases{
        {0x00200014,
         [&] {
             bag.write_prop_array<std::uint8_t>(0x00200014, b({8, 7, 6, 5, 4, 3, 2, 1}));
         },
         b({8, 7, 6, 5, 4, 3, 2, 1})},
        {0x10021002,
         [&] {
             bag.write_prop_array<std::uint16_t>(0x10021002, {1, 0xFFFF});
         },
         b({1, 0, 0xFF, 0xFF})},
        {0x10141014, [&] { bag.write_prop_array<std::uint64_t>(0x10141014, {0x0102030405060708ull}); },
         b({8, 7, 6, 5, 4, 3, 2, 1})},
        {0x101F101F,
         [&] {
             bag.write_prop_mv_string(0x101F101F, {L"ab", L"c"});
         },
         b({2, 0, 0, 0, 12, 0, 0, 0, 16, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0})},
        {0x1020101F, [&] { bag.write_prop_mv_string(0x1020101F, {}); }, b({0, 0, 0, 0})},
        {0x10300102,
         [&] {
             bag.write_prop(0x10300102, b({0xDE, 0xAD}));
         },
         b({0xDE, 0xAD})},
    };
    for (const layout& c : cases) {
        c.write();
        EXPECT_EQ(hex(c.value), hex(bag.get_value_variable(c.tag))) << std::hex << c.tag;
        EXPECT_EQ(tag_type(c.tag), bag.get_prop_type(c.tag));
        EXPECT_TRUE(is_heap_id(bag.get_bth()->lookup(tag_id(c.tag)).id));
    }
    EXPECT_EQ(0x0102030405060708ull, bag.get_value_8(0x00200014));
    EXPECT_THROW(bag.get_value_8(0x10300102), std::length_error);
    bag.write_inline_prop(0x0E1B000B, 1);
    bag.write_inline_prop(0x00170002, 0xFFFE);
    EXPECT_EQ(hex(b({0x1B, 0x0E, 0x0B, 0, 1, 0, 0, 0})), hex(leaf_record(bag, 0x0E1B000B)));
    EXPECT_EQ(hex(b({0x17, 0, 0x02, 0, 0xFE, 0xFF, 0, 0})), hex(leaf_record(bag, 0x00170002)));
    EXPECT_EQ(0xFEu, bag.get_value_1(0x00170002));
    EXPECT_EQ(0xFFFEu, bag.get_value_2(0x00170002));
}

// 3579 bytes still fit a heap item; from 3580 on a value gets a subnode of
// type 0x1F, which stays its home whatever it is rewritten with.
TEST(PSTPropertyBag, LargeValuesLiveInSubnodes) {
    auto db = velquist_test::make_database();
    node n = velquist_test::new_node(db, 0x24);
    property_bag bag(n);
    bag.write_prop(kBody, bytes(3579, 'a'));
    EXPECT_TRUE(is_heap_id(bag.get_bth()->lookup(tag_id(kBody)).id));
    bag.write_prop(0x10010102, bytes(3580, 'b'));
    const heapnode_id sub = bag.get_bth()->lookup(0x1001).id;
    EXPECT_EQ(kNidTypeLtp, nid_type(sub));
    EXPECT_EQ(3580u, bag.size(0x10010102));
    bag.write_prop(0x1001001F, bytes(10, 'c'));
    EXPECT_EQ(sub, bag.get_bth()->lookup(0x1001).id);
    EXPECT_EQ(kPropTypeBinary, bag.get_prop_type(0x10010102));
    EXPECT_EQ(bytes(10, 'c'), bag.get_value_variable(0x10010102));
    n->save();
    const node_dump dump = db->dump_node(0x24);
    ASSERT_TRUE(dump.find(sub));
    EXPECT_EQ(bytes(10, 'c'), dump.find(sub)->data);

    // A heap value grows in its item, then moves out and frees it.
    bag.write_prop(0x10020102, bytes(100, 'd'));
    const heap_id small = bag.get_bth()->lookup(0x1002).id;
    bag.write_prop(0x10020102, bytes(200, 'e'));
    const heap_id grown = bag.get_bth()->lookup(0x1002).id;
    EXPECT_EQ(200u, bag.get_heap()->size(grown));
    EXPECT_EQ(0u, small == grown ? 0u : bag.get_heap()->size(small));
    bag.write_prop(0x10020102, bytes(5000, 'f'));
    EXPECT_FALSE(is_heap_id(bag.get_bth()->lookup(0x1002).id));
    EXPECT_EQ(0u, bag.get_heap()->size(grown));
    EXPECT_EQ(bytes(5000, 'f'), bag.get_value_variable(0x10020102));

    boost::iostreams::stream<hnid_stream_device> in(bag.open_prop_stream(0x10020102));
    std::string streamed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string(5000, 'f'), streamed);
}

// A value gathered piece by piece in a builder lands where the same bytes
// given whole land: a heap item below 3580 bytes, a new subnode from there
// on, the subnode it already has whatever its new size. Two bags filled the
// two ways save to the same node and subnodes.
TEST(PSTPropertyBag, BuiltValuesLandWhereWholeOnesDo) {
    struct step {
        prop_tag tag;
        std::size_t size;
        std::uint8_t fill;
    };
    const step steps[] = {{kBody, 3579, 'a'},    {0x10010102, 3580, 'b'}, {0x10020102, 20000, 'c'},
                          {0x10010102, 10, 'd'}, {0x10030102, 1, 'e'},    {0x10020102, 9000, 'f'}};
    std::vector<node_dump> dumps;
    for (bool built : {false, true}) {
        auto db = velquist_test::make_database();
        node n = velquist_test::new_node(db, 0x24);
        property_bag bag(n);
        for (const step& s : steps) {
            const bytes value(s.size, s.fill);
            if (!built) {
                bag.write_prop(s.tag, value);
                continue;
            }
            data_builder data(db);
            for (std::size_t done = 0; done < value.size(); done += 777)
                data.append(value.data() + done, std::min<std::size_t>(777, value.size() - done));
            bag.write_prop(s.tag, data);
        }
        EXPECT_EQ(bytes(10, 'd'), bag.get_value_variable(0x10010102)) << built;
        EXPECT_EQ(kNidTypeLtp, nid_type(bag.get_bth()->lookup(0x1002).id)) << built;
        n->save();
        dumps.push_back(db->dump_node(0x24));
    }
    EXPECT_EQ(hex(dumps[0].data), hex(dumps[1].data));
    ASSERT_EQ(dumps[0].subnodes.size(), dumps[1].subnodes.size());
    for (std::size_t i = 0; i < dumps[0].subnodes.size(); ++i) {
        EXPECT_EQ(dumps[0].subnodes[i].id, dumps[1].subnodes[i].id);
        EXPECT_EQ(dumps[0].subnodes[i].data, dumps[1].subnodes[i].data);
        EXPECT_EQ(dumps[0].subnodes[i].block_sizes, dumps[1].subnodes[i].block_sizes);
    }
}

TEST(PSTPropertyBag, StringsKeepAnEightBitProperty) {
    auto db = velquist_test::make_database();
    property_bag bag(velquist_test::new_node(db));
    bag.write_prop_string(kSubject, L"");
    EXPECT_FALSE(bag.prop_exists(kSubject));
    bag.write_prop(0x0037001E, velquist_test::text_bytes("old"));
    // Characters outside the ANSI code page become "?", not their low byte.
    bag.write_prop_string(kSubject, L"A\u00e9\u20ac\u4e2d");
    EXPECT_EQ(kPropTypeString8, bag.get_prop_type(kSubject));
    EXPECT_EQ(hex(b({'A', 0xE9, 0x80, '?'})), hex(bag.get_value_variable(kSubject)));
    bag.write_prop(0x1040101E, b({0, 0, 0, 0}));
    bag.write_prop_mv_string(0x1040101F, {L"ab", L"\u0101"});
    EXPECT_EQ(kPropTypeMvString8, bag.get_prop_type(0x1040101F));
    EXPECT_EQ(hex(b({2, 0, 0, 0, 12, 0, 0, 0, 14, 0, 0, 0, 'a', 'b', '?'})), hex(bag.get_value_variable(0x1040101E)));
    bag.write_prop_string(0x0070001F, L"new");
    EXPECT_EQ(kPropTypeUnicode, bag.get_prop_type(0x0070001F));
}

TEST(PSTPropertyBag, TotalSizeCountsLongBooleanTimeAndText) {
    auto db = velquist_test::make_database();
    property_bag bag(velquist_test::new_node(db));
    bag.write_inline_prop(kFlags, 7);
    bag.write_inline_prop(0x0E1B000B, 1);
    bag.write_prop_string(kSubject, L"0123456789");
    EXPECT_EQ(25u, bag.total_size());
    bag.write_prop(kBody, bytes(50, 1));
    EXPECT_EQ(25u, bag.total_size());
    bag.write_prop_array<std::uint8_t>(0x30070040, bytes(8, 0));
    EXPECT_EQ(33u, bag.total_size());
}

TEST(PSTPropertyBag, MissingPropertiesAndDamagedContexts) {
    auto db = velquist_test::make_database();
    property_bag bag(velquist_test::new_node(db));
    EXPECT_FALSE(bag.prop_exists(kFlags));
    try {
        bag.get_value_4(kFlags);
        FAIL() << "missing property read";
    } catch (const key_not_found<prop_id>& e) {
        EXPECT_EQ(0x0E07, e.which());
    }
    // A table's heap is no property context.
    node table_node =
        velquist_test::node_with_data(db, b({0x0C, 0, 0xEC, 0x7C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0}), 0x22);
    EXPECT_THROW(property_bag{table_node}, sig_mismatch);
    // A user root that is not a tree header.
    node wrong_root = velquist_test::node_with_data(db, b({0x14, 0, 0xEC, 0xBC, 0x20, 0, 0, 0, 0, 0, 0,    0, 0xBC, 2,
                                                           6,    0, 0,    0,    0,    0, 1, 0, 0, 0, 0x0C, 0, 0x14, 0}),
                                                    0x23);
    try {
        property_bag{wrong_root};
        FAIL() << "opened";
    } catch (const sig_mismatch& e) {
        EXPECT_STREQ("bth_signature expected", e.what());
    }
}

// The bag writes the node the caller holds: properties and subnodes added
// to that node are saved together.
TEST(PSTPropertyBag, TheBagAndItsNodeSaveAsOne) {
    auto db = velquist_test::make_database();
    node message = velquist_test::new_node(db, 0x24);
    property_bag bag(message);
    EXPECT_EQ(message, bag.get_node());
    bag.write_inline_prop(kFlags, 1);
    node attachment = message->create_subnode(0x8025);
    property_bag attachment_bag(attachment);
    attachment_bag.write_inline_prop(0x37050003, 1);
    message->save_subnode(attachment);
    bag.write_prop_string(kSubject, L"after the attachment");
    message->save();

    property_bag reopened(db->lookup_node(0x24));
    EXPECT_EQ(1u, reopened.get_value_4(kFlags));
    EXPECT_EQ(utf16(L"after the attachment"), reopened.get_value_variable(kSubject));
    EXPECT_EQ(1u, property_bag(reopened.get_node()->lookup(0x8025)).get_value_4(0x37050003));
}

// A variable value written under the id of an inline one: the inline value
// names no heap item, so no other property's item may be touched.
TEST(PSTPropertyBag, AnInlineValueIsNotTakenForAHeapId) {
    auto db = velquist_test::make_database();
    property_bag bag(velquist_test::new_node(db));
    bag.write_prop(kBody, b({1, 2, 3}));
    const heap_id body = bag.get_bth()->lookup(tag_id(kBody)).id;
    bag.write_inline_prop(0x10050003, body);
    bag.write_prop(0x10050102, bytes(40, 9));
    EXPECT_EQ(hex(b({1, 2, 3})), hex(bag.get_value_variable(kBody)));
    EXPECT_EQ(bytes(40, 9), bag.get_value_variable(0x10050102));
}
