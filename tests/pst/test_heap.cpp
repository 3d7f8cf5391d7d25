// The heap-on-node against page images written out by hand from the HNHDR,
// HNPAGEHDR, HNBITMAPHDR and HNPAGEMAP layouts, and damaged pages that must
// fail cleanly.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <boost/iostreams/stream.hpp>
#include <gtest/gtest.h>

#include "pst/PSTExceptions.h"
#include "pst/PSTHeap.h"
#include "pst_test_support.h"

using namespace pstcore;
using velquist_test::b;
using velquist_test::bytes;
using velquist_test::hex;

namespace {

// Makes a fresh node in db and builds an empty heap on it. The client signature is the
// property-context one unless another is given.
heap new_heap(const boost::shared_ptr<pst_memory_database>& db, std::uint8_t client = kHeapClientPropertyContext) {
    return heap_impl::create_or_open(velquist_test::new_node(db), client);
}

// Returns the node's whole data stream, that is, every heap page as stored.
bytes data_of(const heap& h) { return h->get_node()->read_all(); }

// A new item holding the text.
heap_id add_text(const heap& h, const std::string& text) {
    // The item is allocated before the write, because a write may only fill bytes inside an
    // existing item (see ReadAndWriteStayInsideTheItem).
    const heap_id id = h->allocate_heap_item(text.size());
    h->write(velquist_test::text_bytes(text), id, 0);
    return id;
}

// Overwrites only the first fill-level byte of the header, which holds pages 0 and 1 at one nibble
// each. The header is written back at offset 0 and the page contents are left unchanged.
void set_fill_levels(const heap& h, std::uint8_t first_byte) {
    disk::heap_header header = h->read_header();
    header.fill_levels[0] = first_byte;
    h->get_node()->write<disk::heap_header>(header, 0, 0);
}

}  // namespace

TEST(PSTHeap, ANewHeapIsEighteenBytes) {
    auto db = velquist_test::make_database();
    // An empty heap starts with the page-map offset 0x0C. Byte 2 holds the heap signature and byte
    // 3 the client signature (0xBC here, 0x7C for a table context). An empty page map follows at
    // offset 12: count 0, freed 0, and the single boundary 0x0C.
    EXPECT_EQ(hex(b({0x0C, 0, 0xEC, 0xBC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0})), hex(data_of(new_heap(db))));
    EXPECT_EQ(hex(b({0x0C, 0, 0xEC, 0x7C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0})),
              hex(data_of(new_heap(db, kHeapClientTableContext))));
}

TEST(PSTHeap, ItemsArePackedAfterTheHeaderWithTheirPageMap) {
    auto db = velquist_test::make_database();
    heap h = new_heap(db);
    // A heap id carries the item index shifted left by 5, so item 1 is 0x20 and item 2 is 0x40.
    const heap_id first = h->allocate_heap_item(3);
    h->write(velquist_test::text_bytes("abc"), first, 0);
    EXPECT_EQ(0x20u, first);
    // The item is placed at offset 12, right after the header. "abc" ends at 15, and one pad byte
    // puts the page map at 0x10. The map holds count 1, freed 0 and the boundaries 0x0C and 0x0F.
    EXPECT_EQ(hex(b({0x10, 0, 0xEC, 0xBC, 0,    0, 0,    0, 0, 0, 0, 0, 'a', 'b', 'c', 0,  //
                     1,    0, 0,    0,    0x0C, 0, 0x0F, 0})),
              hex(data_of(h)));
    const heap_id second = h->allocate_heap_item(2);
    h->write(velquist_test::text_bytes("de"), second, 0);
    EXPECT_EQ(0x40u, second);
    // With two items, "de" is packed right after "abc" at 0x0F. The map moves to 0x12, and its
    // boundaries become 0x0C, 0x0F and 0x11.
    EXPECT_EQ(hex(b({0x12, 0, 0xEC, 0xBC, 0,    0, 0,    0, 0,    0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0,  //
                     2,    0, 0,    0,    0x0C, 0, 0x0F, 0, 0x11, 0})),
              hex(data_of(h)));
    EXPECT_EQ(velquist_test::text_bytes("de"), h->read(second));
}

TEST(PSTHeap, ReAllocationMovesTheFollowingItemsInPlace) {
    auto db = velquist_test::make_database();
    heap h = new_heap(db);
    const heap_id first = add_text(h, "abc");
    const heap_id second = add_text(h, "de");

    const std::uint64_t block = h->get_node()->get_data_id();
    // Re-allocating to the same size keeps the id and leaves the node's data block id unchanged,
    // so nothing was rewritten.
    EXPECT_EQ(first, h->re_allocate_heap_item(first, 3));
    EXPECT_EQ(block, h->get_node()->get_data_id());  // the page was not touched

    // Growing item 1 from 3 to 5 bytes shifts "de" up by two, giving the boundaries 0x0C, 0x11 and
    // 0x13. The id stays the same.
    EXPECT_EQ(first, h->re_allocate_heap_item(first, 5));
    EXPECT_EQ(hex(b({0x14, 0, 0xEC, 0xBC, 0,    0, 0,    0, 0,    0, 0, 0, 'a', 'b', 'c', 0, 0, 'd', 'e', 0,  //
                     2,    0, 0,    0,    0x0C, 0, 0x11, 0, 0x13, 0})),
              hex(data_of(h)));
    // Shrinking item 1 to 1 byte keeps only 'a' and moves "de" back down to 0x0D.
    EXPECT_EQ(first, h->re_allocate_heap_item(first, 1));
    EXPECT_EQ(hex(b({0x10, 0, 0xEC, 0xBC, 0,    0, 0,    0, 0,    0, 0, 0, 'a', 'd', 'e', 0,  //
                     2,    0, 0,    0,    0x0C, 0, 0x0D, 0, 0x0F, 0})),
              hex(data_of(h)));
    EXPECT_EQ(velquist_test::text_bytes("de"), h->read(second));
    // Re-allocating to size 0 returns id 0, and the old id then reports size 0.
    EXPECT_EQ(0u, h->re_allocate_heap_item(first, 0));
    EXPECT_EQ(0u, h->size(first));
}

TEST(PSTHeap, FreeingKeepsTheSlotAndTheOtherIds) {
    auto db = velquist_test::make_database();
    heap h = new_heap(db);
    const heap_id first = add_text(h, "abc");
    const heap_id second = add_text(h, "de");
    // Freeing item 1 removes its bytes and makes its two boundaries equal (0x0C and 0x0C). "de"
    // moves down to 0x0C but keeps id 0x40, and the map counts one freed slot.
    h->free_heap_item(first);
    const bytes after = data_of(h);
    // Only the first 24 bytes carry the heap; the node keeps its earlier length.
    EXPECT_EQ(28u, after.size());                                                     // the data is not shrunk
    EXPECT_EQ(hex(b({0x0E, 0, 0xEC, 0xBC, 0,    0, 0,    0, 0,    0, 0, 0, 'd', 'e',  //
                     2,    0, 1,    0,    0x0C, 0, 0x0C, 0, 0x0E, 0})),
              hex(velquist_test::slice(after, 0, 24)));
    EXPECT_EQ(0u, h->size(first));
    EXPECT_EQ(velquist_test::text_bytes("de"), h->read(second));
    // Freeing the same id a second time changes nothing.
    h->free_heap_item(first);
    EXPECT_EQ(after, data_of(h));
    std::vector<std::uint8_t> none;
    // Reading a freed item yields 0 bytes, and id 0 reports size 0.
    EXPECT_EQ(0u, h->read(none, first, 0));
    EXPECT_EQ(0u, h->size(0));
}

TEST(PSTHeap, ItemsUpTo3580Bytes) {
    auto db = velquist_test::make_database();
    heap h = new_heap(db);
    // 3580 bytes is the largest item allowed. One byte more is refused both when allocating and
    // when growing an existing item.
    const heap_id largest = h->allocate_heap_item(3580);
    EXPECT_EQ(3580u, h->size(largest));
    for (auto attempt : std::vector<std::function<void()>>{[&] { h->allocate_heap_item(3581); },
                                                           [&] { h->re_allocate_heap_item(largest, 3581); }}) {
        try {
            attempt();
            // This line is reached only if no exception was thrown.
            ADD_FAILURE() << "3581 bytes accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ("size exceeding max heap allocation size", e.what());
        }
    }
}

// Pages fill until their fill level says no; the next item opens a page.
TEST(PSTHeap, AllocationMovesToANewPageWhenFull) {
    // For one file format, the expected number of 3000-byte items that fit on page 0.
    struct expectation {
        std::uint16_t format;
        std::size_t items_on_page0;
    };
    for (const expectation& e :
         {expectation{kFormatUnicode, 2}, expectation{kFormatAnsi, 2}, expectation{kFormatUnicode4K, 21}}) {
        auto db = velquist_test::make_database(e.format);
        heap h = new_heap(db);
        const std::size_t page_size = layout_for_format(e.format).page_size;
        std::size_t on_page0 = 0;
        heap_id id = 0;
        while ((id = h->allocate_heap_item(3000)) >> (e.format == kFormatUnicode4K ? 19 : 16) == 0) ++on_page0;
        EXPECT_EQ(e.items_on_page0, on_page0) << e.format;
        // The first item on page 1 is item 1 of that page: the page number shifted into the page
        // bits, or-ed with 0x20.
        EXPECT_EQ((e.format == kFormatUnicode4K ? 0x80000u : 0x10000u) | 0x20u, id) << e.format;
        const bytes data = data_of(h);
        // Pages are stored back to back at page_size intervals. Page 1 holds only its 2-byte
        // header, the item and an 8-byte map, 3010 bytes in all.
        ASSERT_EQ(page_size + 3010, data.size()) << e.format;
        // Page 1: its page-map offset, the item, the map {1, 0, 2, 3002}.
        EXPECT_EQ(hex(b({0xBA, 0x0B})), hex(velquist_test::slice(data, page_size, 2)));
        EXPECT_EQ(hex(b({1, 0, 0, 0, 2, 0, 0xBA, 0x0B})), hex(velquist_test::slice(data, page_size + 3002, 8)));
        EXPECT_EQ(3000u, h->size(id));
    }
}

// The fill levels of pages 0 to 7 are in the heap header; page 8 and every
// 128th page after it is a bitmap page holding the levels of its range.
TEST(PSTHeap, BitmapPagesEvery128PagesFromPage8) {
    auto db = velquist_test::make_database();
    heap h = new_heap(db);
    std::vector<heap_id> ids;
    // Two 3580-byte items fill a page. Seventeen items therefore take pages 0 to 7 at two each,
    // and the 17th lands on page 8 as item 1 (0x80020).
    for (int i = 0; i < 17; ++i) ids.push_back(h->allocate_heap_item(3580));
    EXPECT_EQ(0x80020u, ids.back());
    bytes data = data_of(h);
    // The data is eight full 8176-byte pages, then page 8 up to the end of its map: 3646 + 8
    // bytes.
    ASSERT_EQ(8u * 8176 + 3654, data.size());
    // Header bytes 8 to 11 hold the fill levels of pages 0 to 7, one nibble each, and 7 means
    // full.
    EXPECT_EQ(hex(b({0x77, 0x77, 0x77, 0x77})), hex(velquist_test::slice(data, 8, 4)));
    // Page 8's page-map offset is 0x0E3E = 3646. A bitmap page's header takes 66 bytes before the
    // first item (offset 0x42 in its map), and 66 + 3580 = 3646.
    EXPECT_EQ(hex(b({0x3E, 0x0E, 0, 0})), hex(velquist_test::slice(data, 8 * 8176, 4)));
    EXPECT_EQ(hex(b({1, 0, 0, 0, 0x42, 0, 0x3E, 0x0E})), hex(velquist_test::slice(data, 8 * 8176 + 3646, 8)));

    while (ids.size() < 273) ids.push_back(h->allocate_heap_item(3580));
    EXPECT_EQ(136u, ids.back() >> 16);
    data = data_of(h);
    // Pages 8 and 9 (both full: level 7) in page 8's first fill byte, page 9
    // in the high nibble.
    EXPECT_EQ(0x77, data[8 * 8176 + 2]);
    // Byte 63 of page 8's levels covers pages 8 + 2 × 63 = 134 and 135.
    EXPECT_EQ(0x77, data[8 * 8176 + 2 + 63]);  // pages 134 and 135
    const std::size_t page136 = 136 * 8176;
    // Page 136, which is 8 + 128, has the same 66-byte bitmap header layout as page 8.
    EXPECT_EQ(hex(b({0x3E, 0x0E})), hex(velquist_test::slice(data, page136, 2)));
    EXPECT_EQ(hex(b({1, 0, 0, 0, 0x42, 0, 0x3E, 0x0E})), hex(velquist_test::slice(data, page136 + 3646, 8)));
    // Every item still reads back at full size after the heap grew past a bitmap page.
    for (heap_id id : ids) ASSERT_EQ(3580u, h->size(id));
}

TEST(PSTHeap, FillLevelsDecideWhichPageTakesAnItem) {
    auto db = velquist_test::make_database();
    heap h = new_heap(db);
    set_fill_levels(h, 0x0E);  // page 0 at level 14: under 16 bytes free
    // With page 0's level faked at 14, a 5-byte item is still placed on page 0.
    EXPECT_EQ(0x20u, h->allocate_heap_item(5));
    // The level is set again, so the next allocation also sees 14 on page 0. A 6-byte item no
    // longer goes there and opens page 1 (0x10020).
    set_fill_levels(h, 0x0E);
    EXPECT_EQ(0x10020u, h->allocate_heap_item(6));
    set_fill_levels(h, 0xFF);  // pages 0 and 1 full
    // Level 15 in both nibbles marks pages 0 and 1 full, so even a zero-byte item goes to page 2.
    EXPECT_EQ(0x20020u, h->allocate_heap_item(0));
}

TEST(PSTHeap, ItemStreamsSeekAndRead) {
    auto db = velquist_test::make_database();
    heap h = new_heap(db);
    const heap_id id = h->allocate_heap_item(5);
    h->write(velquist_test::text_bytes("hello"), id, 0);
    hnid_stream_device device(h, id);
    // Seeking past the end stops at the item's size, 5. Reading from there returns -1 for end of
    // stream.
    EXPECT_EQ(5, device.seek(100, std::ios_base::beg));
    char c;
    EXPECT_EQ(-1, device.read(&c, 1));
    // Seeks are clamped to the item: end minus 4 gives 1, and 1 minus 10 stops at 0.
    EXPECT_EQ(1, device.seek(-4, std::ios_base::end));
    EXPECT_EQ(0, device.seek(-10, std::ios_base::cur));
    boost::iostreams::stream<hnid_stream_device> in(h, id);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("hello", text);
    // A device over heap id 0 behaves like an empty item.
    hnid_stream_device empty(h, 0);
    EXPECT_EQ(-1, empty.read(&c, 1));

    // A subnode can be streamed as well, through the constructor that takes a node.
    node sub = h->get_node()->create_subnode(0x3F);
    sub->resize(3);
    sub->write_raw(reinterpret_cast<const std::uint8_t*>("xyz"), 3, 0);
    boost::iostreams::stream<hnid_stream_device> sub_in(sub);
    std::string sub_text((std::istreambuf_iterator<char>(sub_in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("xyz", sub_text);
}

// Damaged heaps: each fails with the named exception, never with a read
// outside the node.
TEST(PSTHeap, DamagedPagesFailCleanly) {
    // This is the 24-byte image a heap holds after its first three-byte item, identical to the one
    // checked in ItemsArePackedAfterTheHeaderWithTheirPageMap.
    const bytes one_item = b({0x10, 0, 0xEC, 0xBC, 0,    0, 0,    0, 0, 0, 0, 0, 'a', 'b', 'c', 0,  //
                              1,    0, 0,    0,    0x0C, 0, 0x0F, 0});
    struct broken {
        const char* name;
        bytes data;
        std::function<void(const node&)> use;
        std::string type;
        std::string message;
    };
    // Copies one_item and sets each listed byte offset to the given value.
    auto with = [&](std::initializer_list<std::pair<std::size_t, int>> changes) {
        bytes data = one_item;
        for (auto change : changes) data[change.first] = static_cast<std::uint8_t>(change.second);
        return data;
    };
    // Builds a use that opens the heap and asks for one id's size, so the page map is parsed and
    // checked.
    auto size_of = [](heap_id id) { return [id](const node& n) { heap_impl::open(n)->size(id); }; };
    // The cases work as follows. Byte 2 is the heap signature. The intact image opened as a table
    // context fails the client check. Byte 0 at 0x40 puts the map past the 24-byte node. Byte 17
    // raises the count to 257. Bytes 20 and 22 make item 1 start at 0x0E and end at 0x0D. An end
    // of 0x11 runs past the map at 0x10. Id 0x50020 asks for page 5. Id 0x21 has low bits set. A
    // start of 4 lies inside the 12-byte header.
    const std::vector<broken> cases{
        {"heap signature", with({{2, 0xED}}), [](const node& n) { heap_impl::open(n); }, "sig", "invalid heap_sig"},
        {"client signature", one_item, [](const node& n) { heap_impl::open(n, kHeapClientTableContext); }, "sig",
         "invalid client_sig"},
        {"shorter than a header", b({0x0C, 0, 0xEC, 0xBC, 0}), [](const node& n) { heap_impl::open(n); }, "range",
         "sizeof(T) + offset >= size()"},
        {"page map past the end", with({{0, 0x40}}), size_of(0x20), "length", "page_map_offset > node size"},
        {"index past the count", one_item, size_of(0x40), "length", "index > num_allocs"},
        {"count past the end", with({{17, 1}}), size_of(0x20), "length", "page map > node size"},
        {"offsets out of order", with({{20, 0x0E}, {22, 0x0D}}), size_of(0x20), "corrupt",
         "heap item offsets out of order"},
        {"item past the map", with({{22, 0x11}}), size_of(0x20), "length", "items end > page_map_offset"},
        {"page that is not there", one_item, size_of(0x50020), "range", "index >= get_page_count()"},
        {"not a heap id", one_item, size_of(0x21), "argument", "invalid heap id"},
        {"item over the header", with({{20, 4}}), size_of(0x20), "corrupt", "heap items overlap the page header"},
    };
    for (const broken& c : cases) {
        auto db = velquist_test::make_database();
        node n = velquist_test::node_with_data(db, c.data);
        // The type stays "none" when nothing throws, so a case that opens cleanly fails its type
        // check.
        std::string type = "none", message;
        try {
            c.use(n);
        } catch (const sig_mismatch& e) {
            type = "sig";
            message = e.what();
        } catch (const database_corrupt& e) {
            type = "corrupt";
            message = e.what();
        } catch (const std::length_error& e) {
            type = "length";
            message = e.what();
        } catch (const std::out_of_range& e) {
            type = "range";
            message = e.what();
        } catch (const std::invalid_argument& e) {
            type = "argument";
            message = e.what();
        }
        EXPECT_EQ(c.type, type) << c.name;
        EXPECT_EQ(c.message, message) << c.name;
    }
}

TEST(PSTHeap, ReadAndWriteStayInsideTheItem) {
    auto db = velquist_test::make_database();
    heap h = new_heap(db);
    const heap_id id = h->allocate_heap_item(4);
    std::vector<std::uint8_t> five(5), two(2);
    // The item is 4 bytes. A 5-byte read, a read at offset 5 and a 2-byte write at offset 3 all
    // run past it. A 2-byte write at offset 2 ends exactly at its end.
    EXPECT_THROW(h->read(five, id, 0), std::length_error);
    EXPECT_THROW(h->read(two, id, 5), std::length_error);
    EXPECT_THROW(h->write(two, id, 3), std::length_error);
    EXPECT_NO_THROW(h->write(two, id, 2));
    try {
        h->read(two, id, 3);
    } catch (const std::length_error& e) {
        EXPECT_STREQ("size + offset > size()", e.what());
    }
}

// The search for room starts at the first page this heap has not seen too
// full; a heap opened afresh for every step searches from page 0 each time.
// Both must put every item in the same place, through allocations,
// re-allocations and frees that lower pages' levels again.
TEST(PSTHeap, ItemsLandWhereASearchFromPageZeroPutsThem) {
    auto db = velquist_test::make_database();
    // One heap object, kept, is used throughout. fresh_node gets its own heap, reopened for every
    // call, so each of its steps searches from page 0.
    heap kept = new_heap(db);
    node fresh_node = velquist_test::new_node(db, 0x22);
    heap_impl::create_or_open(fresh_node, kHeapClientPropertyContext);
    auto fresh = [&] { return heap_impl::open(fresh_node, kHeapClientPropertyContext); };

    std::uint32_t seed = 12345;
    // A fixed-seed linear congruential generator, so every run makes the same sequence of steps.
    auto next = [&seed](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    std::vector<heap_id> ids;
    for (int step = 0; step < 9000; ++step) {
        // About 6 steps in 10 allocate, and allocation is forced while nothing is held. About 2 in
        // 10 free an item and 2 in 10 re-allocate one.
        const std::uint32_t what = next(10);
        if (what < 6 || ids.empty()) {
            // One allocation in four is large, 200 to 3199 bytes; the rest are 1 to 120 bytes.
            const std::size_t size = next(4) == 0 ? 200 + next(3000) : 1 + next(120);
            const heap_id id = kept->allocate_heap_item(size);
            // Both heaps must hand out the same id at every step.
            ASSERT_EQ(id, fresh()->allocate_heap_item(size)) << "step " << step;
            ids.push_back(id);
        } else if (what < 8) {
            const std::size_t at = next(static_cast<std::uint32_t>(ids.size()));
            kept->free_heap_item(ids[at]);
            fresh()->free_heap_item(ids[at]);
            // The freed id is dropped from the list so it is never freed or re-allocated again.
            ids.erase(ids.begin() + at);
        } else {
            const std::size_t at = next(static_cast<std::uint32_t>(ids.size()));
            const std::size_t size = 1 + next(400);
            const heap_id id = kept->re_allocate_heap_item(ids[at], size);
            ASSERT_EQ(id, fresh()->re_allocate_heap_item(ids[at], size)) << "step " << step;
            ids[at] = id;
        }
    }
    EXPECT_GT(kept->get_page_count(), 137u);  // past the second bitmap page
    // After all the steps, the two heaps' bytes must match exactly.
    EXPECT_EQ(fresh_node->read_all(), data_of(kept));
}

// A heap that grows page by page (a table's values) reads the level of a
// page it has seen full once, not again for every new item: 500 items cost
// about the same reads after 2,000 items as after 8,000 (100 pages).
TEST(PSTHeap, FindingRoomDoesNotGrowWithTheHeap) {
    // Builds a heap of `before` items sized 8 to 157 bytes, then counts the fill levels read while
    // adding 500 more items of the same sizes.
    auto levels_for_500_more = [](std::size_t before) {
        auto db = velquist_test::make_database();
        heap h = new_heap(db);
        for (std::size_t i = 0; i < before; ++i) h->allocate_heap_item(8 + i % 150);
        const std::size_t start = h->levels_read();
        for (std::size_t i = 0; i < 500; ++i) h->allocate_heap_item(8 + i % 150);
        return h->levels_read() - start;
    };
    const std::size_t few = levels_for_500_more(2000);
    const std::size_t many = levels_for_500_more(8000);
    // The larger heap must stay within 20% of the smaller heap's count.
    EXPECT_LT(many, few * 6 / 5) << few << " levels read after 2,000 items, " << many << " after 8,000";
    EXPECT_LT(many, 2u * 500) << "levels read for one item";
}
