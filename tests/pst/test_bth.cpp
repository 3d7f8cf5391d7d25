// The BTree-on-heap against BTHHEADER, leaf and intermediate records written
// out by hand, trees grown by many inserts, and damaged trees.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pst/PSTBTH.h"
#include "pst/PSTExceptions.h"
#include "pst_test_support.h"

using namespace pstcore;
using velquist_test::b;
using velquist_test::bytes;
using velquist_test::hex;

namespace {

// A property-context heap whose user root is a new, empty tree.
heap pc_heap(const boost::shared_ptr<pst_memory_database>& db) {
    heap h = heap_impl::create_or_open(velquist_test::new_node(db), kHeapClientPropertyContext);
    h->set_root_id(create_bth(h));
    return h;
}

// A heap whose user root is a tree header written by hand.
heap heap_with_header(const boost::shared_ptr<pst_memory_database>& db, const bytes& header) {
    heap h = heap_impl::create_or_open(velquist_test::new_node(db), kHeapClientPropertyContext);
    const heap_id id = h->allocate_heap_item(header.size());
    h->write(header, id, 0);
    h->set_root_id(id);
    return h;
}

template <typename K, typename V>
typename bth_node<K, V>::ptr open(const heap& h) {
    return bth_node<K, V>::open_root(h, h->get_root_id());
}

template <typename K, typename V>
std::vector<K> keys_in_order(const btree_node<K, V>& root) {
    std::vector<K> keys;
    for_each_entry(root, [&](const K& key, const V&) { keys.push_back(key); });
    return keys;
}

bth_node<std::uint16_t, disk::prop_entry>::ptr open_pc(const heap& h) {
    return open<std::uint16_t, disk::prop_entry>(h);
}

disk::prop_entry entry(std::uint16_t type, std::uint32_t id) { return disk::prop_entry{type, id}; }

}  // namespace

TEST(PSTBTH, ANewTreeIsAHeaderWithoutRoot) {
    auto db = velquist_test::make_database();
    heap h = heap_impl::create_or_open(velquist_test::new_node(db), kHeapClientPropertyContext);
    const heap_id header = create_bth(h);
    EXPECT_EQ(0x20u, header);
    EXPECT_EQ(hex(b({0xB5, 2, 6, 0, 0, 0, 0, 0})), hex(h->read(header)));
    h->set_root_id(header);
    auto root = open<std::uint16_t, disk::prop_entry>(h);
    EXPECT_EQ(0u, root->num_values());
    try {
        root->lookup(0x3001);
        FAIL() << "found a key in an empty tree";
    } catch (const key_not_found<std::uint16_t>& e) {
        EXPECT_EQ(0x3001, e.which());
    }
}

// The first insert gives the root leaf an item and names it in the header;
// the heap page then holds exactly these bytes.
TEST(PSTBTH, InsertsWriteTheLeafAndHeader) {
    auto db = velquist_test::make_database();
    heap h = pc_heap(db);
    auto root = open<std::uint16_t, disk::prop_entry>(h);
    root = root->insert(0x3001, entry(0x001F, 0x40));
    EXPECT_EQ(hex(b({0xB5, 2, 6, 0, 0x40, 0, 0, 0})), hex(h->read(0x20)));
    EXPECT_EQ(hex(b({0x01, 0x30, 0x1F, 0, 0x40, 0, 0, 0})), hex(h->read(0x40)));
    root = root->insert(0x0037, entry(0x0003, 0x12345678));
    EXPECT_EQ(hex(b({0x24, 0,    0xEC, 0xBC, 0x20, 0,    0,    0,    0,    0, 0, 0,  // HNHDR, user root 0x20
                     0xB5, 2,    6,    0,    0x40, 0,    0,    0,                    // BTHHEADER
                     0x37, 0,    0x03, 0,    0x78, 0x56, 0x34, 0x12,                 // leaf records in key order
                     0x01, 0x30, 0x1F, 0,    0x40, 0,    0,    0,                    //
                     2,    0,    0,    0,    0x0C, 0,    0x14, 0,    0x24, 0})),     // HNPAGEMAP
              hex(h->get_node()->read_all()));
    // An existing key is replaced: same count, same item size.
    root = root->insert(0x0037, entry(0x0003, 7));
    EXPECT_EQ(2u, root->num_values());
    EXPECT_EQ(16u, h->size(0x40));
    EXPECT_EQ(7u, root->lookup(0x0037).id);
}

TEST(PSTBTH, IterationIsInAscendingUnsignedOrder) {
    auto db = velquist_test::make_database();
    heap h = pc_heap(db);
    auto root = open<std::uint16_t, disk::prop_entry>(h);
    for (std::uint16_t key : {0xFFFF, 0x0001, 0x8000, 0x3001, 0x0E07}) root = root->insert(key, entry(3, key));
    EXPECT_EQ((std::vector<std::uint16_t>{0x0001, 0x0E07, 0x3001, 0x8000, 0xFFFF}), keys_in_order(*root));
}

// The 448th entry of a root leaf: an index node above two leaves, the 447
// smallest keys in the first and the largest in the second.
TEST(PSTBTH, TheRootLeafGrowsALevelAt448Entries) {
    auto db = velquist_test::make_database();
    heap h = pc_heap(db);
    auto root = open<std::uint16_t, disk::prop_entry>(h);
    for (std::uint16_t key = 1; key <= 447; ++key) root = root->insert(key, entry(3, key));
    EXPECT_EQ(3576u, h->size(0x40));
    root = root->insert(448, entry(3, 448));
    EXPECT_EQ(hex(b({0xB5, 2, 6, 1, 0x60, 0, 0, 0})), hex(h->read(0x20)));
    // Intermediate records: 2-byte key, 4-byte heap id of the child.
    EXPECT_EQ(hex(b({0x01, 0, 0x40, 0, 0, 0, 0xC0, 0x01, 0x80, 0, 0, 0})), hex(h->read(0x60)));
    EXPECT_EQ(3576u, h->size(0x40));
    EXPECT_EQ(hex(b({0xC0, 0x01, 3, 0, 0xC0, 0x01, 0, 0})), hex(h->read(0x80)));
    auto reopened = open<std::uint16_t, disk::prop_entry>(h);
    for (std::uint16_t key = 1; key <= 448; ++key) ASSERT_EQ(key, reopened->lookup(key).id);
}

// Walking a two-level tree: across the leaf boundary and at both ends.
TEST(PSTBTH, IterationCrossesLeavesAndStopsAtTheEnds) {
    auto db = velquist_test::make_database();
    heap h = pc_heap(db);
    auto root = open<std::uint16_t, disk::prop_entry>(h);
    for (std::uint16_t key = 1; key <= 448; ++key) root = root->insert(key, entry(3, key));
    btree_iter_state<std::uint16_t, disk::prop_entry> state;
    root->first(state);
    const auto* first_leaf = state.leaf;
    state.position = 446;
    state.leaf->next(state);
    ASSERT_FALSE(state.at_end());
    EXPECT_EQ(448, state.key());
    EXPECT_NE(first_leaf, state.leaf);
    state.leaf->next(state);
    EXPECT_TRUE(state.at_end());
    EXPECT_EQ(1, state.position);  // the last leaf's entry count
    state.leaf->prev(state);
    EXPECT_EQ(448, state.key());
    state.leaf->prev(state);
    EXPECT_EQ(447, state.key());

    root->first(state);
    state.leaf->prev(state);
    EXPECT_EQ(first_leaf, state.leaf);
    EXPECT_EQ(0, state.position);
    root->last(state);
    EXPECT_EQ(448, state.key());
}

// Inserting in random order splits full children at the inserted key; no
// key may end up behind a record that sends lookups elsewhere.
TEST(PSTBTH, EveryKeyIsFoundAfterManyRandomInserts) {
    auto db = velquist_test::make_database();
    heap h = pc_heap(db);
    auto root = open<std::uint16_t, disk::prop_entry>(h);
    std::vector<std::uint16_t> keys(30000);
    std::iota(keys.begin(), keys.end(), std::uint16_t(1));
    std::shuffle(keys.begin(), keys.end(), std::mt19937(16));
    for (std::uint16_t key : keys) root = root->insert(key, entry(3, key * 3u));
    EXPECT_EQ(1, h->read(0x20)[3]);  // two levels
    auto reopened = open<std::uint16_t, disk::prop_entry>(h);
    for (std::uint16_t key : keys) ASSERT_EQ(key * 3u, reopened->lookup(key).id) << key;
    std::vector<std::uint16_t> sorted(keys);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, keys_in_order(*reopened));
}

TEST(PSTBTH, RowIndexTreesOfBothValueWidths) {
    auto db = velquist_test::make_database();
    std::vector<std::uint32_t> keys(20000);
    std::mt19937 random(17);
    for (std::uint32_t& key : keys) key = random();
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::shuffle(keys.begin(), keys.end(), random);

    heap wide = heap_with_header(db, b({0xB5, 4, 4, 0, 0, 0, 0, 0}));
    auto root32 = open<std::uint32_t, std::uint32_t>(wide);
    for (std::uint32_t key : keys) root32 = root32->insert(key, key ^ 0x5A5A5A5A);
    auto reopened32 = open<std::uint32_t, std::uint32_t>(wide);
    for (std::uint32_t key : keys) ASSERT_EQ(key ^ 0x5A5A5A5A, reopened32->lookup(key));

    heap narrow = heap_with_header(db, b({0xB5, 4, 2, 0, 0, 0, 0, 0}));
    auto root16 = open<std::uint32_t, std::uint16_t>(narrow);
    for (std::uint32_t key : keys) root16 = root16->insert(key, static_cast<std::uint16_t>(key));
    auto reopened16 = open<std::uint32_t, std::uint16_t>(narrow);
    for (std::uint32_t key : keys) ASSERT_EQ(static_cast<std::uint16_t>(key), reopened16->lookup(key));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, keys_in_order(*reopened16));
}

// The 16-bit row positions of the 16-bit file: 6-byte leaf records (4-byte
// key, 2-byte value), 596 to a leaf.
TEST(PSTBTH, SixteenBitRowIndexLeafRecordsAreSixBytes) {
    auto db = velquist_test::make_database();
    heap h = heap_with_header(db, b({0xB5, 4, 2, 0, 0, 0, 0, 0}));
    auto root = open<std::uint32_t, std::uint16_t>(h);
    root = root->insert(0x41, 1);
    root = root->insert(0x21, 0);
    const heap_id leaf = root->get_id();
    EXPECT_EQ(hex(b({0x21, 0, 0, 0, 0, 0, 0x41, 0, 0, 0, 1, 0})), hex(h->read(leaf)));
    for (std::uint32_t key = 0x100; key < 0x100 + 594; ++key) root = root->insert(key, 9);
    EXPECT_EQ(0u, root->get_level());
    EXPECT_EQ(3576u, h->size(leaf));
    root = root->insert(0x1000, 10);
    EXPECT_EQ(1u, root->get_level());
}

// An index node of 2-byte keys holds 596 records (3576 bytes); one more
// child and the root gives up its last record to a new sibling under a new
// root.
TEST(PSTBTH, AFullRootIndexNodeGrowsALevel) {
    auto db = velquist_test::make_database();
    heap h = heap_with_header(db, b({0xB5, 4, 4, 0, 0, 0, 0, 0}));
    auto root = open<std::uint32_t, std::uint32_t>(h);
    // Ascending keys fill every leaf: 447 leaves of 447 entries, then one more.
    const std::uint32_t count = 447u * 447u + 1;
    for (std::uint32_t key = 0; key < count; ++key) root = root->insert(key * 2, key);
    EXPECT_EQ(2u, root->get_level());
    const bytes header = h->read(get_bth_header_hid(h));
    EXPECT_EQ(2, header[3]);
    EXPECT_EQ(root->get_id(), load_le32(&header[4]));
    EXPECT_EQ(16u, h->size(root->get_id()));
    auto reopened = open<std::uint32_t, std::uint32_t>(h);
    for (std::uint32_t key = 0; key < count; key += 997) ASSERT_EQ(key, reopened->lookup(key * 2));
    ASSERT_EQ(count - 1, reopened->lookup((count - 1) * 2));
    // Keys between the existing ones now go below full leaves at every level.
    for (std::uint32_t key = 1; key < 2000; key += 2) root = root->insert(key, key);
    auto again = open<std::uint32_t, std::uint32_t>(h);
    for (std::uint32_t key = 0; key < 2000; ++key) ASSERT_EQ(key % 2 ? key : key / 2, again->lookup(key)) << key;
    EXPECT_EQ(std::size_t(count) + 1000, keys_in_order(*again).size());
}

TEST(PSTBTH, ModifyAndRemove) {
    auto db = velquist_test::make_database();
    heap h = pc_heap(db);
    auto root = open<std::uint16_t, disk::prop_entry>(h);
    root = root->insert(0x0037, entry(3, 1));
    root->modify(0x0037, entry(3, 2));
    EXPECT_EQ(hex(b({0x37, 0, 3, 0, 2, 0, 0, 0})), hex(h->read(root->get_id())));
    EXPECT_THROW(root->modify(0x0038, entry(3, 2)), std::invalid_argument);
    EXPECT_THROW(root->remove(0x0038), std::invalid_argument);

    // Removing the only entry frees the leaf and empties the header.
    const heap_id leaf = root->get_id();
    root->remove(0x0037);
    EXPECT_EQ(0u, h->size(leaf));
    EXPECT_EQ(hex(b({0xB5, 2, 6, 0, 0, 0, 0, 0})), hex(h->read(0x20)));
    root = root->insert(0x0E07, entry(3, 5));
    EXPECT_NE(0u, root->get_id());
    EXPECT_EQ(5u, open_pc(h)->lookup(0x0E07).id);

    // Below every key of an index node.
    for (std::uint16_t key = 10; key < 460; ++key) root = root->insert(key, entry(3, key));
    EXPECT_THROW(root->modify(1, entry(3, 1)), key_not_found<std::uint16_t>);
    EXPECT_THROW(root->remove(1), key_not_found<std::uint16_t>);
    root->remove(300);
    EXPECT_THROW(root->lookup(300), key_not_found<std::uint16_t>);
    EXPECT_EQ(450u, keys_in_order(*open_pc(h)).size());
}

TEST(PSTBTH, HeaderOfATableIsTheRowIndex) {
    auto db = velquist_test::make_database();
    heap h = heap_impl::create_or_open(velquist_test::new_node(db), kHeapClientTableContext);
    const heap_id row_index = h->allocate_heap_item(8);
    h->write(b({0xB5, 4, 4, 0, 0, 0, 0, 0}), row_index, 0);
    bytes info(22, 0);
    info[0] = 0x7C;
    info[10] = static_cast<std::uint8_t>(row_index);
    const heap_id info_id = h->allocate_heap_item(info.size());
    h->write(info, info_id, 0);
    h->set_root_id(info_id);
    EXPECT_EQ(row_index, get_bth_header_hid(h));
}

TEST(PSTBTH, DamagedHeadersAndNodesFailCleanly) {
    auto db = velquist_test::make_database();
    try {
        open<std::uint16_t, disk::prop_entry>(heap_with_header(db, b({0xBC, 2, 6, 0, 0, 0, 0, 0})));
        FAIL() << "signature accepted";
    } catch (const sig_mismatch& e) {
        EXPECT_STREQ("bth_signature expected", e.what());
        EXPECT_EQ(0xBCu, e.get_found());
        EXPECT_EQ(0xB5u, e.get_expected());
        EXPECT_EQ(0x20u, e.get_node_id());
    }
    auto message_of = [&](const bytes& header, int tree) -> std::string {
        try {
            heap h = heap_with_header(db, header);
            if (tree == 0) open<std::uint16_t, disk::prop_entry>(h);
            if (tree == 1) open<std::uint32_t, std::uint16_t>(h);
            if (tree == 2) open<std::uint32_t, std::uint32_t>(h);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "opened";
    };
    EXPECT_EQ("invalid key size", message_of(b({0xB5, 2, 6, 0, 0, 0, 0, 0}), 2));
    EXPECT_EQ("invalid entry size", message_of(b({0xB5, 4, 4, 0, 0, 0, 0, 0}), 1));
    EXPECT_EQ("buffer.size() > size()", message_of(b({0xB5, 2, 6, 0}), 0));
    EXPECT_EQ("index > num_allocs", message_of(b({0xB5, 2, 6, 0, 0x40, 0, 0, 0}), 0));

    // An index node that names itself: refused instead of walked forever.
    heap h = heap_with_header(db, b({0xB5, 2, 6, 5, 0x40, 0, 0, 0}));
    const heap_id self = h->allocate_heap_item(6);
    ASSERT_EQ(0x40u, self);
    h->write(b({1, 0, 0x40, 0, 0, 0}), self, 0);
    auto root = open<std::uint16_t, disk::prop_entry>(h);
    EXPECT_THROW(root->lookup(5), database_corrupt);
    auto inner = boost::dynamic_pointer_cast<bth_nonleaf_node<std::uint16_t, disk::prop_entry>>(root);
    ASSERT_TRUE(inner);
    EXPECT_THROW(inner->get_child(1), std::out_of_range);
}
