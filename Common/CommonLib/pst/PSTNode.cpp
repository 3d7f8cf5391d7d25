/*
 * Keeps a node's data tree and subnode block tree. Both are loaded from the database on first
 * access and replaced copy on write: each changing call passes m_data_block or m_subnode_block by
 * reference so the block can swap in a changed copy. Saving a subnode enters its current block ids
 * into the container's subnode tree, writes its own blocks and then saves the container, so a
 * change climbs to the top-level node. That node records its ids in the node index and writes its
 * blocks. Writing walks each changed tree, writes blocks that have no file address, and collects
 * index entries for new and replaced blocks.
 */
#include "pst/PSTNode.h"

#include <limits>
#include <stdexcept>

#include <boost/make_shared.hpp>

namespace pstcore {

namespace {

typedef std::vector<block_index_entry> block_entries;

// A block not yet in the file is written; one replacing a block of the file
// names that one first.
bool needs_writing(const block_state& block) { return block.get_id() != 0 && block.get_address() == 0; }

// A block with committed id 0 has never been in the file, so it replaces nothing.
void enter_replaced(pst_database& db, const block_state& block, block_entries& list) {
    if (block.get_committed_id() != 0)
        list.push_back(db.make_block_entry(block_info{block.get_committed_id(), 0, 0, 0, 0}, 1));
}

// The written block's index entry; a new block is clean from now on.
void enter_written(pst_database& db, block_state& block, std::uint16_t stored_size, block_entries& list) {
    // A block with id 0 gets no index entry.
    if (block.get_id() != 0)
        list.push_back(
            db.make_block_entry(block_info{block.get_id(), block.get_address(), stored_size, stored_size, 2}, 0));
    // Only a block with no committed id takes its own id as committed here. A block that replaced
    // a committed one keeps that committed id.
    if (block.get_committed_id() == 0) {
        block.set_committed_id(block.get_id());
        block.set_modified(false);
    }
}

// Children first, then the block itself; a block that already has a file
// address (one shared from another node) is only entered again.
void write_data_block_tree(pst_database& db, const boost::shared_ptr<data_block>& block, block_entries& list) {
    // An unchanged block, whose id is still the committed one, is skipped together with its whole
    // subtree.
    if (block->get_id() == block->get_committed_id()) return;
    if (needs_writing(*block)) {
        enter_replaced(db, *block, list);
        if (block->is_extended()) {
            auto parent = boost::static_pointer_cast<extended_block>(block);
            const std::vector<std::uint64_t> ids = parent->get_child_ids();
            for (std::size_t i = 0; i < ids.size(); ++i) {
                // A child never loaded is in the file as it is; one whose id
                // is 0 has never been made and is made now.
                boost::shared_ptr<data_block> child = parent->get_child_block(i, ids[i] == 0);
                if (!child) continue;
                // The parent's id list is updated before the parent itself is written at the end,
                // so the written parent names each child's current id.
                parent->set_child_id(i, child->get_id());
                write_data_block_tree(db, child, list);
            }
        }
        db.write_block(block);
    }
    enter_written(db, *block, block->get_stored_size(), list);
}

// The block itself, then its children.
void write_subnode_block_tree(pst_database& db, const boost::shared_ptr<subnode_block>& block, block_entries& list) {
    // Unlike a data tree, the parent is written before its children, and only nonleaf blocks have
    // children to visit.
    if (block->get_id() == block->get_committed_id()) return;
    if (needs_writing(*block)) {
        enter_replaced(db, *block, list);
        db.write_subnode_block(block);
        auto parent = boost::dynamic_pointer_cast<subnode_nonleaf_block>(block);
        for (std::size_t i = 0; parent && i < parent->num_values(); ++i)
            write_subnode_block_tree(db, parent->get_child_block(i), list);
    }
    enter_written(db, *block, block->get_stored_size(), list);
}

}  // namespace

// Starts from the block the database gives for id 0, just as a node with no committed data does.
data_builder::data_builder(const database& db) : m_db(db), m_data(db->read_data_block(0)) {}

// The data grow at their end and the new bytes go there; the blocks are
// private to the builder, so each piece costs only its own pages.
void data_builder::append(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    const std::size_t at = size();
    // The count is compared with the room left, so at + count cannot wrap.
    if (count > kMaxNodeDataSize - at) throw std::length_error("size > largest node data");
    // The data grow first and the new tail is filled after. Both calls pass m_data so a copied
    // block can replace it.
    m_data->resize(at + count, m_data, 1);
    m_data->write_raw(bytes, count, at, m_data);
}

std::size_t data_builder::read(std::uint8_t* buffer, std::size_t length, std::size_t offset) const {
    if (length == 0) return 0;
    return m_data->read_raw(buffer, length, offset);
}

// A fresh block read for id 0 takes the old one's place, so the builder gathers again from size 0.
boost::shared_ptr<data_block> data_builder::release() {
    boost::shared_ptr<data_block> data = m_data;
    m_data = m_db->read_data_block(0);
    return data;
}

node_impl::node_impl(const database& db, const node_info& info, std::uint32_t value)
    : m_id(info.id),
      m_committed_data_id(info.data_block_id),
      m_committed_sub_id(info.subnode_block_id),
      m_value(value),
      m_parent_id(info.parent_id),
      m_db(db) {}

node_impl::node_impl(const node& container, const subnode_info& info)
    : m_id(info.id),
      m_committed_data_id(info.data_block_id),
      m_committed_sub_id(info.subnode_block_id),
      m_value(0),
      m_parent_id(0),
      m_container(container),
      m_db(container->get_db()) {}

node_impl::node_impl(const node_impl& other)
    : boost::enable_shared_from_this<node_impl>(),
      m_id(other.m_id),
      m_committed_data_id(other.m_committed_data_id),
      m_committed_sub_id(other.m_committed_sub_id),
      m_value(other.m_value),
      m_parent_id(other.m_parent_id),
      m_container(other.m_container),
      m_db(other.m_db) {
    // Other's lock guards only the block pointers, which its lazy loads and writes change.
    std::lock_guard<std::recursive_mutex> guard(other.m_lock);
    m_data_block = other.m_data_block;
    m_subnode_block = other.m_subnode_block;
    // Two nodes over one tree: neither may change it under the other.
    if (m_data_block) m_data_block->mark_shared();
}

// After a write the loaded block may be a new copy with a new id, so the result differs from the
// committed id until save.
std::uint64_t node_impl::get_data_id() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_data_block ? m_data_block->get_id() : m_committed_data_id;
}

std::uint64_t node_impl::get_sub_id() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_subnode_block ? m_subnode_block->get_id() : m_committed_sub_id;
}

boost::shared_ptr<data_block> node_impl::get_data_block() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Loaded on first use and kept, so later reads and writes share one tree. Committed id 0,
    // which a new subnode has, is read in the same way.
    if (!m_data_block) m_data_block = m_db->read_data_block(m_committed_data_id);
    return m_data_block;
}

boost::shared_ptr<subnode_block> node_impl::get_subnode_block() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_subnode_block) m_subnode_block = m_db->read_subnode_block(m_committed_sub_id);
    return m_subnode_block;
}

std::size_t node_impl::size() const { return get_data_block()->get_total_size(); }

std::size_t node_impl::get_page_count() const { return get_data_block()->get_page_count(); }

std::size_t node_impl::get_page_size(std::size_t page) const { return get_data_block()->get_page_size(page); }

std::vector<std::uint8_t> node_impl::read_all() const {
    boost::shared_ptr<data_block> block = get_data_block();
    std::vector<std::uint8_t> bytes(block->get_total_size());
    // read_raw may return fewer bytes than the total, so the vector is cut to what was actually
    // read.
    if (!bytes.empty()) bytes.resize(block->read_raw(bytes.data(), bytes.size(), 0));
    return bytes;
}

std::size_t node_impl::read_raw(std::uint8_t* buffer, std::size_t length, std::size_t offset) const {
    if (length == 0) return 0;
    return get_data_block()->read_raw(buffer, length, offset);
}

void node_impl::write_raw(const std::uint8_t* buffer, std::size_t length, std::size_t offset) {
    if (length == 0) return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // get_data_block loads m_data_block, which is then passed by reference so the write can
    // replace it.
    get_data_block()->write_raw(buffer, length, offset, m_data_block);
}

void node_impl::resize(std::size_t size) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    get_data_block()->resize(size, m_data_block, 1);
}

void node_impl::take_data(data_builder& data) {
    // release runs before the lock is taken, and it leaves the builder empty.
    boost::shared_ptr<data_block> blocks = data.release();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_data_block = blocks;
}

std::size_t node_impl::read_page(std::uint8_t* buffer, std::size_t length, std::size_t page, std::size_t offset) const {
    if (length == 0) return 0;
    boost::shared_ptr<external_block> block = get_data_block()->get_page(page);
    // The offset is checked against this page's own size, not against the whole data.
    if (offset >= block->get_total_size()) throw std::out_of_range("offset >= size()");
    return block->read_raw(buffer, length, offset);
}

std::size_t node_impl::page_position(std::size_t page, std::size_t offset) const {
    // Every page is taken to have page 0's size. Example: with pages of 100 bytes, page 2 and
    // offset 5 give 205. Calling get_data_block also loads m_data_block, which write_page and
    // write use right after.
    const std::size_t page_size = get_data_block()->get_page(0)->get_total_size();
    // Refuses any page * page_size + offset that would pass the range of size_t.
    if (page != 0 && page_size > (std::numeric_limits<std::size_t>::max() - offset) / page)
        throw std::out_of_range("offset >= size()");
    return page * page_size + offset;
}

void node_impl::write_page(const std::uint8_t* buffer, std::size_t length, std::size_t page, std::size_t offset) {
    if (length == 0) return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::size_t at = page_position(page, offset);
    // Only the start position is checked here.
    if (at >= m_data_block->get_total_size()) throw std::out_of_range("offset >= size()");
    m_data_block->write_raw(buffer, length, at, m_data_block);
}

node node_impl::lookup(std::uint32_t id) {
    // Holding self as container keeps this node alive while the subnode exists. An absent id
    // throws key_not_found from the subnode tree.
    node self = shared_from_this();
    const subnode_info entry = get_subnode_block()->lookup(id);
    return boost::make_shared<node_impl>(self, entry);
}

node node_impl::create_subnode(std::uint32_t id) {
    node self = shared_from_this();
    bool exists = true;
    try {
        get_subnode_block()->lookup(id);
    } catch (const key_not_found<std::uint32_t>&) {
        exists = false;
    }
    if (exists) throw duplicate_key<std::uint32_t>(id);
    // With block ids 0, the new subnode's trees are read from id 0 on first use.
    return boost::make_shared<node_impl>(self, subnode_info{id, 0, 0});
}

void node_impl::save_subnode(const node& subnode) {
    node self = shared_from_this();
    boost::shared_ptr<subnode_block> tree = get_subnode_block();
    // The entry carries the subnode's current block ids, which may be new copies since its last
    // save.
    const subnode_info entry{subnode->get_id(), subnode->get_data_id(), subnode->get_sub_id()};
    bool exists = true;
    try {
        tree->lookup(entry.id);
    } catch (const key_not_found<std::uint32_t>&) {
        exists = false;
    }
    if (exists) {
        boost::shared_ptr<subnode_block> changed = tree->modify(entry.id, entry);
        // Only the swap of the result into m_subnode_block takes the lock.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_subnode_block = changed;
    } else {
        subnode_block::insert_result result = tree->insert(entry.id, entry);
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_subnode_block = result.first;
        // When insert returns a second block, the database builds one block over both, and that
        // block becomes the top of the tree.
        if (result.second) m_subnode_block = m_db->create_subnode_block(result.first, result.second);
    }
    // The subnode's own blocks are written now, while this node's changed subnode tree is written
    // when the container chain reaches its top-level save.
    subnode->write_blocks();
}

void node_impl::save() {
    // Both trees are loaded first, so the ids read below and the writes that follow see loaded
    // blocks.
    get_data_block();
    get_subnode_block();
    if (m_container) {
        m_container->save_subnode(shared_from_this());
        m_container->save();
        return;
    }
    // A top-level node updates its node index entry and then writes its changed blocks.
    const node_info info{m_id, get_data_id(), get_sub_id(), m_parent_id};
    m_db->update_node_index(std::vector<node_index_entry>{m_db->make_node_entry(info, 0)});
    write_blocks();
}

void node_impl::write_blocks() {
    boost::shared_ptr<data_block> data = get_data_block();
    boost::shared_ptr<subnode_block> subnodes = get_subnode_block();
    block_entries list;
    // Each tree is written only when its loaded block's id differs from the committed one. Index
    // entries gather in one list across both trees.
    if (data->get_id() != data->get_committed_id()) {
        write_data_block_tree(*m_db, data, list);
        m_db->update_block_index(list);
    }
    if (subnodes->get_id() != subnodes->get_committed_id()) {
        write_subnode_block_tree(*m_db, subnodes, list);
        m_db->update_block_index(list);
    }
}

std::vector<subnode_info> node_impl::subnode_entries() const {
    std::vector<subnode_info> entries;
    for_each_entry(*get_subnode_block(), [&](std::uint32_t, const subnode_info& entry) { entries.push_back(entry); });
    return entries;
}

std::size_t node_impl::total_size() {
    std::size_t total = size();
    // Each subnode is opened through lookup and sized recursively, so every subnode's data tree is
    // read.
    for (const subnode_info& entry : subnode_entries()) total += lookup(entry.id)->total_size();
    return total;
}

// Shares the other node's trees and clears their committed ids, so this node's next write_blocks
// treats them as changed. Blocks that already have a file address are then only entered again in
// the index, not rewritten. The data tree is marked shared so neither node changes it under the
// other.
void node_impl::copy_blocks_from(const node& other) {
    boost::shared_ptr<data_block> data = other->get_data_block();
    boost::shared_ptr<subnode_block> subnodes = other->get_subnode_block();
    data->mark_shared();
    data->set_committed_id(0);
    if (data->get_id() != 0) data->set_modified(true);
    subnodes->set_committed_id(0);
    if (subnodes->get_id() != 0) subnodes->set_modified(true);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_data_block = data;
    m_subnode_block = subnodes;
}

}  // namespace pstcore
