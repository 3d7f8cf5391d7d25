/*
 * Keeps a PST store's node index, block index and block contents in maps guarded by one mutex, and
 * gives each written block a made-up file address. Writes record a block's level and either its
 * shared bytes, its child ids or its subnode entries. Reads rebuild block objects from those
 * records. Index updates replace entries and count each call. walk_node descends the stored trees
 * while holding the lock, and dump_node turns one such walk into nested node_dump values.
 */
#include "pst/PSTMemoryDatabase.h"

#include <stdexcept>

#include <boost/make_shared.hpp>

#include "pst/PSTExceptions.h"
#include "pst/PSTNode.h"

namespace pstcore {

namespace {

// Node ids below this index are the file's fixed ones.
constexpr std::uint32_t kFirstAllocatedNidIndex = 0x400;
// Block ids step by 4; bit 1 marks internal blocks, as in the file format.
constexpr std::uint64_t kBlockIdStep = 4;
// alloc_bid ORs this bit into the running id: with m_next_bid at 8, an internal block gets 10, a
// leaf block gets 8, and both leave the next id at 12.
constexpr std::uint64_t kInternalBlockBit = 2;
// Blocks sit on 64-byte boundaries in the file.
constexpr std::size_t kBlockAlignment = 64;
// The store only holds trees this layer built, so they cannot loop; the
// bound keeps a fault in the store itself from recursing without end.
constexpr int kMaxStoredDepth = 256;

}  // namespace

// Linear scan; if two subnodes share an id, the first one wins.
const node_dump* node_dump::find(std::uint32_t subnode_id) const {
    for (const node_dump& sub : subnodes)
        if (sub.id == subnode_id) return &sub;
    return nullptr;
}

// Block ids start at one step above 0, so no allocated block ever gets id 0, which the read
// methods treat as "no block". Addresses start at the fixed offset given here and only grow.
pst_memory_database::pst_memory_database(std::uint16_t format)
    : m_format(format),
      m_layout(layout_for_format(format)),
      m_next_bid(kBlockIdStep),
      m_next_address(0x4600),
      m_node_index_updates(0),
      m_block_index_updates(0),
      m_blocks_written(0) {}

boost::shared_ptr<pst_memory_database> pst_memory_database::create(std::uint16_t format) {
    return boost::shared_ptr<pst_memory_database>(new pst_memory_database(format));
}

// The node_info is copied under the lock and the node is built after the lock is released.
// shared_from_this needs the object to be owned by a shared_ptr, which create guarantees.
node pst_memory_database::lookup_node(std::uint32_t id) {
    node_info info;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_nodes.find(id);
        if (found == m_nodes.end()) throw key_not_found<std::uint32_t>(id);
        info = found->second;
    }
    return boost::make_shared<node_impl>(shared_from_this(), info);
}

// Only the node index is checked, so an id that was created but not yet saved is not seen as
// taken. The new node has no data and no subnode block (ids 0) until it is saved through
// update_node_index.
node pst_memory_database::create_node(std::uint32_t id, std::uint32_t parent_id) {
    if (node_exists(id)) throw duplicate_key<std::uint32_t>(id);
    return boost::make_shared<node_impl>(shared_from_this(), node_info{id, 0, 0, parent_id});
}

bool pst_memory_database::node_exists(std::uint32_t id) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nodes.count(id) != 0;
}

std::vector<std::uint32_t> pst_memory_database::node_ids() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::uint32_t> ids;
    for (const auto& entry : m_nodes) ids.push_back(entry.first);
    return ids;
}

node_info pst_memory_database::node_index_info(std::uint32_t id) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_nodes.find(id);
    if (found == m_nodes.end()) throw key_not_found<std::uint32_t>(id);
    return found->second;
}

boost::shared_ptr<data_block> pst_memory_database::read_data_block(const database& self, std::uint64_t id) {
    if (!self) throw std::invalid_argument("no database");
    // Id 0 gives an empty leaf block rather than an error, so a node with no data reads as zero
    // bytes.
    if (id == 0) return boost::make_shared<external_block>(self, 0, 0, m_layout.page_size, std::vector<std::uint8_t>());
    stored_data_block stored;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_data_blocks.find(id);
        if (found == m_data_blocks.end()) throw database_corrupt("data block not found");
        stored = found->second;
    }
    boost::shared_ptr<data_block> block;
    // A leaf shares the stored bytes. In an extended block, level 1 children are page-sized leaves
    // and level 2 children each span a whole level 1 block (page_size * extended_fanout).
    if (stored.level == 0) {
        block = boost::make_shared<external_block>(self, id, id, m_layout.page_size, stored.bytes);
    } else {
        const std::size_t child_size =
            stored.level == 1 ? m_layout.page_size : m_layout.page_size * m_layout.extended_fanout;
        block = boost::make_shared<extended_block>(self, id, id, stored.level, child_size, stored.total_size,
                                                   std::move(stored.children));
    }
    // The block keeps the address that write_block gave the stored copy.
    block->set_address(stored.address);
    return block;
}

boost::shared_ptr<subnode_block> pst_memory_database::read_subnode_block(const database& self, std::uint64_t id) {
    if (!self) throw std::invalid_argument("no database");
    // Id 0 is an empty leaf, matching a node that has no subnodes.
    if (id == 0) return boost::make_shared<subnode_leaf_block>(self, 0, 0, subnode_leaf_block::entries());
    stored_subnode_block stored;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_subnode_blocks.find(id);
        if (found == m_subnode_blocks.end()) throw database_corrupt("subnode block not found");
        stored = found->second;
    }
    boost::shared_ptr<subnode_block> block;
    if (stored.level == 0)
        block = boost::make_shared<subnode_leaf_block>(self, id, id, std::move(stored.entries));
    else
        block = boost::make_shared<subnode_nonleaf_block>(self, id, id, stored.level, std::move(stored.children));
    block->set_address(stored.address);
    return block;
}

// A new leaf gets a fresh non-internal id and address 0 until it is written; its bytes start as
// zeros.
boost::shared_ptr<external_block> pst_memory_database::create_external_block(const database& self, std::size_t size) {
    if (size > m_layout.page_size) throw std::length_error("size > page size");
    return boost::make_shared<external_block>(self, alloc_bid(false), 0, m_layout.page_size,
                                              std::vector<std::uint8_t>(size, 0));
}

boost::shared_ptr<extended_block> pst_memory_database::create_extended_block(const database& self, std::size_t size) {
    const std::size_t level1_span = m_layout.page_size * m_layout.extended_fanout;
    // With page size P and fanout F, any size up to P*F is level 1 with P-sized children. Anything
    // above that is level 2 with P*F-sized children, up to P*F*F. For example, a size of P*F+1
    // gives level 2 with 2 children.
    const std::uint16_t level = size <= level1_span ? 1 : 2;
    const std::size_t child_size = level == 1 ? m_layout.page_size : level1_span;
    if (size > child_size * m_layout.extended_fanout) throw std::length_error("size > largest node data");
    const std::size_t children = (size + child_size - 1) / child_size;
    return boost::make_shared<extended_block>(self, alloc_bid(true), 0, level, child_size, size,
                                              std::vector<std::uint64_t>(children, 0));
}

boost::shared_ptr<subnode_block> pst_memory_database::create_subnode_block(
    const boost::shared_ptr<subnode_block>& left, const boost::shared_ptr<subnode_block>& right) {
    // The new root is one level above the taller of the two sides, and each child is keyed by its
    // own first key, so left must hold the smaller keys.
    const std::uint16_t level = static_cast<std::uint16_t>(std::max(left->get_level(), right->get_level()) + 1);
    subnode_nonleaf_block::child_entries children{{left->get_key(0), left->get_id()},
                                                  {right->get_key(0), right->get_id()}};
    return boost::make_shared<subnode_nonleaf_block>(shared_from_this(), alloc_bid(true), 0, level, std::move(children),
                                                     std::vector<boost::shared_ptr<subnode_block>>{left, right});
}

// Each node type has its own counter, starting at kFirstAllocatedNidIndex. Ids already in the node
// index are skipped, and the counter stays past every id handed out, so no id is returned twice.
// Nodes that are created but unsaved are not in m_nodes and are not skipped.
std::uint32_t pst_memory_database::alloc_nid(std::uint16_t type) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto inserted = m_next_nid_index.insert(std::make_pair(type, kFirstAllocatedNidIndex));
    std::uint32_t& index = inserted.first->second;
    std::uint32_t id = make_nid(type, index++);
    while (m_nodes.count(id)) id = make_nid(type, index++);
    return id;
}

std::uint64_t pst_memory_database::alloc_bid(bool internal) {
    std::lock_guard<std::mutex> guard(m_lock);
    const std::uint64_t id = m_next_bid | (internal ? kInternalBlockBit : 0);
    m_next_bid += kBlockIdStep;
    return id;
}

// Each entry overwrites any earlier info for its id. The update counter goes up once per call, not
// once per entry.
void pst_memory_database::update_node_index(const std::vector<node_index_entry>& entries) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const node_index_entry& entry : entries) m_nodes[entry.info.id] = entry.info;
    ++m_node_index_updates;
}

// The node's blocks stay in the block index: nothing reaches them through
// a node any more, and those it shared (a template's) stay with their nodes.
void pst_memory_database::remove_node(std::uint32_t id) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The counter moves only when an entry was really removed, so removing an unknown id changes
    // nothing.
    if (m_nodes.erase(id) != 0) ++m_node_index_updates;
}

// Entries are assigned, not counted, so the same list given twice leaves
// the index as once.
void pst_memory_database::update_block_index(const std::vector<block_index_entry>& entries) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const block_index_entry& entry : entries) {
        // Replaced blocks are only added to m_replaced, and their index entries are left alone.
        // Every other entry overwrites the one for its id.
        if (entry.replaced)
            m_replaced.insert(entry.info.id);
        else
            m_block_index[entry.info.id] = entry.info;
    }
    ++m_block_index_updates;
}

// The flags are not used; a node entry carries only its info.
node_index_entry pst_memory_database::make_node_entry(const node_info& info, int) { return node_index_entry{info}; }

block_index_entry pst_memory_database::make_block_entry(const block_info& info, int flag) {
    // Only a flag of exactly 1 marks the block as replaced.
    return block_index_entry{info, flag == 1};
}

// The caller must hold m_lock. The size is rounded up to 64 bytes and then one more 64-byte gap is
// added: a size of 100 uses 128 + 64 = 192 bytes, and a size of 0 still uses 64.
std::uint64_t pst_memory_database::next_address(std::size_t size) {
    const std::uint64_t address = m_next_address;
    m_next_address += (size + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment + kBlockAlignment;
    return address;
}

void pst_memory_database::write_block(const boost::shared_ptr<data_block>& block) {
    // The block's contents are read before taking the lock. A leaf's bytes are shared rather than
    // copied, which holds because a block's bytes never change.
    stored_data_block stored;
    stored.total_size = block->get_total_size();
    if (block->is_extended()) {
        auto extended = boost::static_pointer_cast<extended_block>(block);
        stored.level = extended->get_level();
        stored.children = extended->get_child_ids();
    } else {
        stored.level = 0;
        stored.bytes = boost::static_pointer_cast<external_block>(block)->get_shared_data();
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // The address is taken under the same lock as the map insert, so two writers can never get the
    // same address.
    stored.address = next_address(block->get_stored_size());
    m_data_blocks[block->get_id()] = std::move(stored);
    // The address is read back from the map because `stored` was moved into it.
    block->set_address(m_data_blocks[block->get_id()].address);
    ++m_blocks_written;
}

void pst_memory_database::write_subnode_block(const boost::shared_ptr<subnode_block>& block) {
    stored_subnode_block stored;
    stored.level = block->get_level();
    // A block that is neither a leaf nor a non-leaf is stored with its level only, and no entries
    // or children.
    if (auto leaf = boost::dynamic_pointer_cast<subnode_leaf_block>(block))
        stored.entries = leaf->get_entries();
    else if (auto inner = boost::dynamic_pointer_cast<subnode_nonleaf_block>(block))
        stored.children = inner->get_child_entries();
    std::lock_guard<std::mutex> guard(m_lock);
    stored.address = next_address(block->get_stored_size());
    block->set_address(stored.address);
    m_subnode_blocks[block->get_id()] = std::move(stored);
    ++m_blocks_written;
}

bool pst_memory_database::find_block_entry(std::uint64_t id, block_info& info) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_block_index.find(id);
    if (found == m_block_index.end()) return false;
    info = found->second;
    return true;
}

bool pst_memory_database::is_replaced(std::uint64_t id) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_replaced.count(id) != 0;
}

std::size_t pst_memory_database::node_index_updates() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_node_index_updates;
}

std::size_t pst_memory_database::block_index_updates() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_block_index_updates;
}

std::size_t pst_memory_database::blocks_written() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_blocks_written;
}

// No lock is taken here; its only callers run inside walk_node, which holds m_lock.
std::size_t pst_memory_database::data_size(std::uint64_t id) const {
    if (id == 0) return 0;
    auto found = m_data_blocks.find(id);
    if (found == m_data_blocks.end()) throw database_corrupt("data block not found");
    return found->second.total_size;
}

// The depth counts nested extended blocks and bounds the recursion through kMaxStoredDepth. A leaf
// hands its whole byte vector to the walker without a copy.
void pst_memory_database::walk_data(std::uint64_t id, node_walker& walker, int depth) const {
    if (id == 0) return;
    if (depth > kMaxStoredDepth) throw database_corrupt("data tree too deep");
    auto found = m_data_blocks.find(id);
    if (found == m_data_blocks.end()) throw database_corrupt("data block not found");
    const stored_data_block& stored = found->second;
    if (stored.level == 0) {
        walker.data_block(*stored.bytes);
        return;
    }
    for (std::uint64_t child : stored.children) walk_data(child, walker, depth + 1);
}

void pst_memory_database::walk_subnodes(std::uint64_t id, node_walker& walker, int depth) const {
    if (id == 0) return;
    if (depth > kMaxStoredDepth) throw database_corrupt("subnode tree too deep");
    auto found = m_subnode_blocks.find(id);
    if (found == m_subnode_blocks.end()) throw database_corrupt("subnode block not found");
    const stored_subnode_block& stored = found->second;
    // In a non-leaf only `children` is filled and in a leaf only `entries`, so this visits child
    // blocks first and then, in a leaf, each subnode in stored order.
    for (const auto& child : stored.children) walk_subnodes(child.second, walker, depth + 1);
    for (const auto& entry : stored.entries) {
        // Each subnode's data tree is a new tree, so its depth restarts at 0, while its own
        // subnode tree keeps nesting under this depth.
        walker.begin_node(entry.first, data_size(entry.second.data_block_id));
        walk_data(entry.second.data_block_id, walker, 0);
        walk_subnodes(entry.second.subnode_block_id, walker, depth + 1);
        walker.end_node();
    }
}

void pst_memory_database::walk_node(std::uint32_t id, node_walker& walker) const {
    // The lock is held for the whole walk, which is why the walker must not call back into the
    // database: std::mutex is not recursive.
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_nodes.find(id);
    if (found == m_nodes.end()) throw key_not_found<std::uint32_t>(id);
    walker.begin_node(id, data_size(found->second.data_block_id));
    walk_data(found->second.data_block_id, walker, 0);
    walk_subnodes(found->second.subnode_block_id, walker, 0);
    walker.end_node();
}

namespace {

// The walk gathered into nested dumps, each node's data reserved whole at
// once rather than grown (and copied) block by block.
class dump_collector : public node_walker {
public:
    explicit dump_collector(node_dump& top) : m_top(top) {}

    // The first node begun fills the top dump. Every later one is appended to the subnodes of the
    // innermost open node and becomes the new innermost.
    void begin_node(std::uint32_t id, std::size_t data_size) override {
        node_dump* dump = &m_top;
        if (!m_open.empty()) {
            m_open.back()->subnodes.emplace_back();
            dump = &m_open.back()->subnodes.back();
        }
        dump->id = id;
        // The data size comes from the stored total, so the following data_block inserts never
        // reallocate.
        dump->data.reserve(data_size);
        m_open.push_back(dump);
    }
    void data_block(const std::vector<std::uint8_t>& bytes) override {
        node_dump& dump = *m_open.back();
        dump.data.insert(dump.data.end(), bytes.begin(), bytes.end());
        // Recording each leaf's size lets a reader see how the data was split into blocks.
        dump.block_sizes.push_back(bytes.size());
    }
    // Closing pops only the pointer; the dump itself stays in its parent's subnodes.
    void end_node() override { m_open.pop_back(); }

private:
    node_dump& m_top;
    // The node being filled and those above it. A list of subnodes grows
    // only while its node is open, when the subnodes before the new one are
    // closed: no open pointer is moved by it.
    std::vector<node_dump*> m_open;
};

}  // namespace

// The collector fills `dump` in place, so a node and its whole subnode tree are returned as one
// value.
node_dump pst_memory_database::dump_node(std::uint32_t id) const {
    node_dump dump;
    dump_collector collector(dump);
    walk_node(id, collector);
    return dump;
}

}  // namespace pstcore
