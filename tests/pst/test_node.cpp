// The node layer over the in-memory back end: paged and typed access with
// their bounds, copy-on-write blocks, subnodes and saving.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "pst/PSTExceptions.h"
#include "pst_test_support.h"

using namespace pstcore;
using velquist_test::bytes;
using velquist_test::error_text;

namespace {

bytes pattern(std::size_t size, std::uint8_t seed = 1) {
    bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return data;
}

}  // namespace

TEST(PSTNodeAccess, TypedReadsStopAtTheEndOfTheBlock) {
    auto db = velquist_test::make_database();
    node n = velquist_test::node_with_data(db, pattern(16));
    auto block = n->get_data_block();
    EXPECT_NO_THROW(block->read<std::uint32_t>(12));
    EXPECT_EQ("sizeof(T) + offset >= size()", error_text([&] { block->read<std::uint32_t>(13); }));
    EXPECT_EQ("offset >= size()", error_text([&] { block->read<std::uint32_t>(16); }));
    EXPECT_EQ("offset >= size()", error_text([&] { n->write<std::uint16_t>(0, 0, 16); }));
    EXPECT_EQ("sizeof(T) + offset >= size()", error_text([&] { n->write<std::uint16_t>(0, 0, 15); }));
}

TEST(PSTNodeAccess, EmptyBuffersAreNotChecked) {
    auto db = velquist_test::make_database();
    node n = velquist_test::node_with_data(db, pattern(4));
    std::uint8_t none = 0;
    EXPECT_EQ(0u, n->read_page(&none, 0, 0, 100));
    EXPECT_NO_THROW(n->write_page(&none, 0, 0, 100));
    EXPECT_EQ("offset >= size()", error_text([&] { n->read_page(&none, 1, 0, 4); }));
    EXPECT_EQ("offset >= size()", error_text([&] { n->write_page(&none, 1, 0, 4); }));
}

// Page 0 of a Unicode node holds 8176 bytes, so page 2 offset 10 is byte
// 16362 of the data; a node read checks the page's own block.
TEST(PSTNodeAccess, PagedRecordsLandAtThePagePosition) {
    auto db = velquist_test::make_database();
    node n = velquist_test::node_with_data(db, pattern(2 * 8176 + 12));
    ASSERT_EQ(3u, n->get_page_count());
    n->write<std::uint16_t>(0xBEEF, 2, 10);
    bytes all = n->read_all();
    EXPECT_EQ(0xEF, all[16362]);
    EXPECT_EQ(0xBE, all[16363]);
    EXPECT_EQ(0xBEEFu, n->read<std::uint16_t>(2, 10));
    n->resize(2 * 8176 + 10);
    EXPECT_EQ("offset >= size()", error_text([&] { n->read<std::uint16_t>(2, 10); }));
    EXPECT_EQ("index >= get_page_count()", error_text([&] { n->read<std::uint16_t>(3, 0); }));
}

TEST(PSTNodeAccess, EveryFormatCutsDataIntoItsPageSize) {
    for (const auto& format : velquist_test::all_formats()) {
        auto db = velquist_test::make_database(format.format);
        const std::size_t page = layout_for_format(format.format).page_size;
        node n = velquist_test::new_node(db);
        bytes data = pattern(3 * page + 5);
        n->resize(data.size());
        n->write_raw(data.data(), data.size(), 0);
        EXPECT_EQ(4u, n->get_page_count()) << format.name;
        EXPECT_EQ(page, n->get_page_size(3)) << format.name;
        EXPECT_EQ(5u, n->get_data_block()->get_page(3)->get_total_size()) << format.name;
        EXPECT_EQ(data, n->read_all()) << format.name;
        n->save();
        EXPECT_EQ(data, db->dump_node(n->get_id()).data) << format.name;
    }
}

// Past one extended block's children the data takes a second level.
TEST(PSTNodeAccess, LargeDataTakesTwoExtendedLevels) {
    auto db = velquist_test::make_database();
    const block_layout layout = layout_for_format(kFormatUnicode);
    node n = velquist_test::new_node(db);
    const std::size_t size = layout.page_size * layout.extended_fanout + 100;
    n->resize(size);
    bytes tail = pattern(300, 9);
    n->write_raw(tail.data(), tail.size(), size - 300);
    auto root = boost::dynamic_pointer_cast<extended_block>(n->get_data_block());
    ASSERT_TRUE(root);
    EXPECT_EQ(2, root->get_level());
    n->save();
    bytes saved = db->dump_node(n->get_id()).data;
    ASSERT_EQ(size, saved.size());
    EXPECT_EQ(tail, velquist_test::slice(saved, size - 300, 300));
    n->resize(10);
    EXPECT_FALSE(n->get_data_block()->is_extended());
    EXPECT_THROW(n->resize(std::size_t(layout.page_size) * layout.extended_fanout * layout.extended_fanout + 1),
                 std::length_error);
}

TEST(PSTNodeBlocks, WritesMakeNewBlocksAndLeaveTheSavedOnesAlone) {
    auto db = velquist_test::make_database();
    node n = velquist_test::node_with_data(db, pattern(100), 0x22);
    n->save();
    const std::uint64_t saved_id = n->get_data_id();
    node other = db->lookup_node(0x22);
    const std::uint8_t changed = 0xAA;
    n->write_raw(&changed, 1, 50);
    EXPECT_NE(saved_id, n->get_data_id());
    EXPECT_EQ(pattern(100), other->read_all());
    EXPECT_EQ(pattern(100), db->dump_node(0x22).data);
    n->save();
    EXPECT_EQ(0xAA, db->dump_node(0x22).data[50]);
    block_info info{};
    ASSERT_TRUE(db->find_block_entry(n->get_data_id(), info));
    EXPECT_EQ(2, info.ref_count);
    EXPECT_EQ(100, info.size);
    EXPECT_NE(0u, info.address);
}

TEST(PSTNodeSubnodes, CreateLookupAndDuplicates) {
    auto db = velquist_test::make_database();
    node top = velquist_test::new_node(db);
    node sub = top->create_subnode(0x3F);
    EXPECT_NO_THROW(top->create_subnode(0x3F));  // not yet in the tree
    try {
        top->lookup(0x3F);
        FAIL() << "unsaved subnode found";
    } catch (const key_not_found<std::uint32_t>& e) {
        EXPECT_EQ(0x3Fu, e.which());
    }
    top->save_subnode(sub);
    try {
        top->create_subnode(0x3F);
        FAIL() << "duplicate accepted";
    } catch (const duplicate_key<std::uint32_t>& e) {
        EXPECT_STREQ("Node already exists", e.what());
        EXPECT_EQ(0x3Fu, e.which());
    }
    EXPECT_EQ(0x3Fu, top->lookup(0x3F)->get_id());
}

// A subnode's save climbs to the top-level node: one node-index update, and
// the saved bytes reach every level.
TEST(PSTNodeSubnodes, SavingADeepSubnodeSavesItsContainers) {
    auto db = velquist_test::make_database();
    node top = velquist_test::new_node(db, 0x24);
    node middle = top->create_subnode(0x3F);
    node deep = middle->create_subnode(0x5F);
    bytes data = velquist_test::text_bytes("deep data");
    deep->resize(data.size());
    deep->write_raw(data.data(), data.size(), 0);
    const std::size_t updates = db->node_index_updates();
    deep->save();
    EXPECT_EQ(updates + 1, db->node_index_updates());
    node_dump dump = db->dump_node(0x24);
    ASSERT_TRUE(dump.find(0x3F));
    ASSERT_TRUE(dump.find(0x3F)->find(0x5F));
    EXPECT_EQ(data, dump.find(0x3F)->find(0x5F)->data);
    EXPECT_EQ(data.size(), top->total_size());
}

// A full subnode block splits and the back end puts a block above both
// halves; every subnode stays reachable.
TEST(PSTNodeSubnodes, AFullSubnodeBlockSplits) {
    for (const auto& format : velquist_test::all_formats()) {
        auto db = velquist_test::make_database(format.format);
        node top = velquist_test::new_node(db, 0x24);
        const std::size_t count = layout_for_format(format.format).subnode_leaf_capacity + 1;
        for (std::uint32_t i = 0; i < count; ++i) {
            node sub = top->create_subnode(make_nid(kNidTypeLtp, i + 1));
            const std::uint8_t byte = static_cast<std::uint8_t>(i);
            sub->resize(1);
            sub->write_raw(&byte, 1, 0);
            top->save_subnode(sub);
        }
        EXPECT_EQ(1, top->get_subnode_block()->get_level()) << format.name;
        top->save();
        node again = db->lookup_node(0x24);
        EXPECT_EQ(count, again->subnode_entries().size()) << format.name;
        EXPECT_EQ(count, again->total_size()) << format.name;
        node last = again->lookup(make_nid(kNidTypeLtp, static_cast<std::uint32_t>(count)));
        EXPECT_EQ(static_cast<std::uint8_t>(count - 1), last->read_all().at(0)) << format.name;
        EXPECT_EQ(count, db->dump_node(0x24).subnodes.size()) << format.name;
    }
}

TEST(PSTNodeSubnodes, TotalSizeAddsSubnodesRecursively) {
    auto db = velquist_test::make_database();
    node top = velquist_test::node_with_data(db, pattern(10));
    EXPECT_EQ(10u, top->total_size());
    node sub = top->create_subnode(0x3F);
    sub->resize(20);
    node deeper = sub->create_subnode(0x5F);
    deeper->resize(30);
    sub->save_subnode(deeper);
    top->save_subnode(sub);
    EXPECT_EQ(60u, top->total_size());
}

// Both trees changed: the back end is handed the data entries twice and
// keeps one entry per block.
TEST(PSTNodeSave, BlockIndexTakesTheSameEntriesTwice) {
    auto db = velquist_test::make_database();
    node top = velquist_test::node_with_data(db, pattern(10), 0x24);
    node sub = top->create_subnode(0x3F);
    top->save_subnode(sub);
    const std::size_t updates = db->block_index_updates();
    top->save();
    EXPECT_EQ(updates + 2, db->block_index_updates());
    block_info info{};
    EXPECT_TRUE(db->find_block_entry(top->get_data_id(), info));
    EXPECT_TRUE(db->find_block_entry(top->get_sub_id(), info));
    // Saving again without a change writes nothing.
    const std::size_t written = db->blocks_written();
    top->save();
    EXPECT_EQ(written, db->blocks_written());
}

// A template's blocks taken over by a new subnode are entered again without
// being written again.
TEST(PSTNodeSave, CopiedBlocksAreNotRewritten) {
    auto db = velquist_test::make_database();
    node templ = velquist_test::node_with_data(db, pattern(40), 0x692);
    templ->save();
    const std::uint64_t template_block = templ->get_data_id();
    node message = velquist_test::new_node(db, 0x24);
    node copy = message->create_subnode(0x692);
    copy->copy_blocks_from(db->lookup_node(0x692));
    const std::size_t written = db->blocks_written();
    message->save_subnode(copy);
    message->save();
    EXPECT_EQ(written + 1, db->blocks_written());  // only the message's subnode block
    EXPECT_EQ(template_block, db->dump_node(0x24).find(0x692) ? copy->get_data_id() : 0);
    EXPECT_EQ(pattern(40), db->dump_node(0x24).find(0x692)->data);
    // Changing the copy leaves the template as it was.
    const std::uint8_t changed = 0;
    copy->write_raw(&changed, 1, 0);
    copy->save();
    EXPECT_EQ(pattern(40), db->dump_node(0x692).data);
    EXPECT_EQ(0, db->dump_node(0x24).find(0x692)->data[0]);
}

TEST(PSTNodeSave, UnheldNodesCannotSaveSubnodes) {
    auto db = velquist_test::make_database();
    node_impl loose(db, node_info{0x24, 0, 0, 0});
    EXPECT_THROW(loose.create_subnode(0x3F), boost::bad_weak_ptr);
    EXPECT_THROW(db->lookup_node(0x9999), key_not_found<std::uint32_t>);
}

namespace {

// The data cut as every tree of this layer cuts it: full pages, the last
// holding the rest (one empty page for no data).
std::vector<std::size_t> page_cut(std::size_t size, std::size_t page) {
    std::vector<std::size_t> cut(size / page, page);
    if (size % page != 0 || size == 0) cut.push_back(size % page);
    return cut;
}

}  // namespace

// Blocks made since the last save change where they are; saved ones are
// copied first. A run of resizes (across one page, one extended block's
// children and a second level) and writes, with saves in between, against a
// plain byte vector: the node reads as the vector at every step, each save
// stores exactly it in whole pages, and what was saved stays so until the
// next save.
TEST(PSTNodeBlocks, ResizesAndWritesBetweenSavesKeepTheData) {
    const block_layout layout = layout_for_format(kFormatUnicode);
    const std::size_t page = layout.page_size;
    const std::size_t level1 = page * layout.extended_fanout;
    const std::size_t sizes[] = {0,
                                 10,
                                 page - 1,
                                 page,
                                 page + 1,
                                 3 * page + 7,
                                 level1 - 5,
                                 level1,
                                 level1 + 1,
                                 level1 + page * 3 + 11,
                                 2 * level1 + 3,
                                 level1 - page,
                                 5 * page,
                                 1};
    auto db = velquist_test::make_database();
    node n = velquist_test::new_node(db, 0x24);
    bytes model;
    bytes saved;
    bool ever_saved = false;
    std::uint32_t seed = 99;
    auto next = [&seed](std::size_t below) {
        seed = seed * 1103515245u + 12345u;
        return below == 0 ? 0 : static_cast<std::size_t>((seed >> 8) % below);
    };
    for (std::size_t step = 0; step < 3 * (sizeof sizes / sizeof sizes[0]); ++step) {
        const std::size_t size = sizes[step % (sizeof sizes / sizeof sizes[0])];
        n->resize(size);
        model.resize(size, 0);
        for (int w = 0; w < 4 && size > 0; ++w) {
            const std::size_t at = next(size);
            const bytes piece = pattern(std::min(size - at, 1 + next(3 * page)), static_cast<std::uint8_t>(step + w));
            n->write_raw(piece.data(), piece.size(), at);
            std::copy(piece.begin(), piece.end(), model.begin() + at);
        }
        ASSERT_EQ(model, n->read_all()) << "step " << step;
        if (ever_saved) {
            EXPECT_EQ(saved, db->dump_node(0x24).data) << "step " << step;
        }
        if (step % 3 == 2) {
            n->save();
            const node_dump dump = db->dump_node(0x24);
            ASSERT_EQ(model, dump.data) << "step " << step;
            EXPECT_EQ(page_cut(size, page), dump.block_sizes) << "step " << step;
            saved = model;
            ever_saved = true;
        }
    }
}

// Two nodes over one tree (a node copied, a template's blocks taken over)
// before anything is saved: a write through either leaves the other as it
// was, one page or many.
TEST(PSTNodeBlocks, ATreeTwoNodesShareChangesForNeither) {
    for (std::size_t size : {std::size_t(100), std::size_t(3 * 8176 + 5)}) {
        auto db = velquist_test::make_database();
        node first = velquist_test::node_with_data(db, pattern(size), 0x24);
        node copy = boost::make_shared<node_impl>(*first);
        const std::uint8_t one = 0x11, two = 0x22;
        copy->write_raw(&one, 1, size - 1);
        first->write_raw(&two, 1, 0);
        bytes expected_first = pattern(size), expected_copy = pattern(size);
        expected_first[0] = two;
        expected_copy[size - 1] = one;
        EXPECT_EQ(expected_first, first->read_all()) << size;
        EXPECT_EQ(expected_copy, copy->read_all()) << size;

        node taker = velquist_test::new_node(db, 0x25);
        taker->copy_blocks_from(first);
        const std::uint8_t three = 0x33;
        taker->write_raw(&three, 1, 1);
        EXPECT_EQ(expected_first, first->read_all()) << size;
        first->write_raw(&three, 1, 2);
        expected_first[1] = three;
        EXPECT_EQ(expected_first, taker->read_all()) << size;
    }
}

// Bytes appended in pieces of any size end in the blocks a resize and one
// write of the same bytes make, in every format (and, in the Unicode file,
// past one extended block into a second level); a node takes them as its
// data.
TEST(PSTNodeBlocks, ABuilderCutsTheDataAsAResizeAndWriteDo) {
    for (const auto& format : velquist_test::all_formats()) {
        const block_layout layout = layout_for_format(format.format);
        std::vector<std::size_t> sizes{1, layout.page_size, layout.page_size + 1, 5 * layout.page_size + 3};
        if (format.format == kFormatUnicode) sizes.push_back(layout.page_size * layout.extended_fanout + 9000);
        for (std::size_t size : sizes) {
            auto db = velquist_test::make_database(format.format);
            const bytes data = pattern(size, 3);
            data_builder builder(db);
            for (std::size_t done = 0, piece = 1; done < size; piece = piece * 3 % 70001 + 1) {
                const std::size_t count = std::min(piece, size - done);
                builder.append(data.data() + done, count);
                done += count;
            }
            ASSERT_EQ(size, builder.size());
            bytes start(std::min<std::size_t>(size, 10));
            EXPECT_EQ(start.size(), builder.read(start.data(), start.size(), 0));
            EXPECT_EQ(velquist_test::slice(data, 0, start.size()), start);

            node built = velquist_test::new_node(db, 0x24);
            built->take_data(builder);
            EXPECT_EQ(0u, builder.size());
            node written = velquist_test::node_with_data(db, data, 0x25);
            built->save();
            written->save();
            const node_dump from_builder = db->dump_node(0x24);
            const node_dump from_write = db->dump_node(0x25);
            EXPECT_EQ(data, from_builder.data) << format.name << " " << size;
            EXPECT_EQ(from_write.block_sizes, from_builder.block_sizes) << format.name << " " << size;
            EXPECT_EQ(page_cut(size, layout.page_size), from_builder.block_sizes) << format.name << " " << size;
        }
    }
}
