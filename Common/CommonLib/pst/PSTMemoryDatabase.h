#pragma once
// The project's own storage back end: a PST file's node index, block index
// and blocks, kept in memory. It does what a file back end does for the PST
// layers (node lookup, block reads and writes, id allocation, index updates)
// and can hand the saved bytes of any node, with its subnodes, to a reader.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "pst/PSTBlocks.h"
#include "pst/PSTDatabase.h"
#include "pst/PSTDiskTypes.h"

namespace pstcore {

// A node as the indexes hold it after its last save: its data, and each
// subnode in node-id order.
struct node_dump {
    std::uint32_t id = 0;
    std::vector<std::uint8_t> data;
    // The size of each leaf data block, in the order the data runs.
    std::vector<std::size_t> block_sizes;
    std::vector<node_dump> subnodes;

    // The subnode with that id, or null.
    const node_dump* find(std::uint32_t subnode_id) const;
};

// What pst_memory_database::walk_node hands over, depth first: for the node
// and then for each of its subnodes (nested in node-id order), its beginning
// with its id and data size, its data block by block in the order the data
// runs, its subnodes, and its end. The walk holds the back end's lock: the
// walker must not call the back end.
class node_walker {
public:
    virtual ~node_walker() {}
    virtual void begin_node(std::uint32_t id, std::size_t data_size) = 0;
    virtual void data_block(const std::vector<std::uint8_t>& bytes) = 0;
    virtual void end_node() = 0;
};

class pst_memory_database : public pst_database {
public:
    static boost::shared_ptr<pst_memory_database> create(std::uint16_t format = kFormatUnicode);

    std::uint16_t get_format_version() const override { return m_format; }
    node lookup_node(std::uint32_t id) override;
    boost::shared_ptr<data_block> read_data_block(const database& self, std::uint64_t id) override;
    boost::shared_ptr<subnode_block> read_subnode_block(const database& self, std::uint64_t id) override;
    boost::shared_ptr<external_block> create_external_block(const database& self, std::size_t size) override;
    boost::shared_ptr<extended_block> create_extended_block(const database& self, std::size_t size) override;
    boost::shared_ptr<subnode_block> create_subnode_block(const boost::shared_ptr<subnode_block>& left,
                                                          const boost::shared_ptr<subnode_block>& right) override;
    std::uint32_t alloc_nid(std::uint16_t type) override;
    std::uint64_t alloc_bid(bool internal) override;
    void update_node_index(const std::vector<node_index_entry>& entries) override;
    void remove_node(std::uint32_t id) override;
    void update_block_index(const std::vector<block_index_entry>& entries) override;
    node_index_entry make_node_entry(const node_info& info, int flags) override;
    block_index_entry make_block_entry(const block_info& info, int flag) override;
    void write_block(const boost::shared_ptr<data_block>& block) override;
    void write_subnode_block(const boost::shared_ptr<subnode_block>& block) override;
    std::uint64_t get_database_value() override { return 0; }

    using pst_database::create_extended_block;
    using pst_database::create_external_block;
    using pst_database::read_data_block;
    using pst_database::read_subnode_block;

    // A new top-level node; it enters the node index when it is first saved.
    // An id the index holds raises duplicate_key<unsigned int>.
    node create_node(std::uint32_t id, std::uint32_t parent_id);
    bool node_exists(std::uint32_t id) const;
    std::vector<std::uint32_t> node_ids() const;
    node_info node_index_info(std::uint32_t id) const;
    // The node's saved bytes, all at once (dump_node) or handed over block by
    // block without a copy of the whole (walk_node, for nodes of any size).
    node_dump dump_node(std::uint32_t id) const;
    void walk_node(std::uint32_t id, node_walker& walker) const;

    // The block index's entry of a block; false when it has none.
    bool find_block_entry(std::uint64_t id, block_info& info) const;
    bool is_replaced(std::uint64_t id) const;
    std::size_t node_index_updates() const;
    std::size_t block_index_updates() const;
    std::size_t blocks_written() const;

private:
    struct stored_data_block {
        std::uint16_t level;  // 0 for a leaf block
        std::size_t total_size;
        // Shared with the blocks made over it: a block's bytes never change.
        boost::shared_ptr<const std::vector<std::uint8_t>> bytes;
        std::vector<std::uint64_t> children;
        std::uint64_t address;
    };
    struct stored_subnode_block {
        std::uint16_t level;
        std::vector<std::pair<std::uint32_t, subnode_info>> entries;
        std::vector<std::pair<std::uint32_t, std::uint64_t>> children;
        std::uint64_t address;
    };

    explicit pst_memory_database(std::uint16_t format);
    std::uint64_t next_address(std::size_t size);
    std::size_t data_size(std::uint64_t id) const;
    void walk_data(std::uint64_t id, node_walker& walker, int depth) const;
    void walk_subnodes(std::uint64_t id, node_walker& walker, int depth) const;

    std::uint16_t m_format;
    block_layout m_layout;
    mutable std::mutex m_lock;
    std::map<std::uint32_t, node_info> m_nodes;
    std::map<std::uint64_t, stored_data_block> m_data_blocks;
    std::map<std::uint64_t, stored_subnode_block> m_subnode_blocks;
    std::map<std::uint64_t, block_info> m_block_index;
    std::set<std::uint64_t> m_replaced;
    std::map<std::uint16_t, std::uint32_t> m_next_nid_index;
    std::uint64_t m_next_bid;
    std::uint64_t m_next_address;
    std::size_t m_node_index_updates;
    std::size_t m_block_index_updates;
    std::size_t m_blocks_written;
};

}  // namespace pstcore
