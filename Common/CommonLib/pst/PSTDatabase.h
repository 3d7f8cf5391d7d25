#pragma once
// The storage back end of one PST file: the node and block indexes and the
// blocks themselves. The PST layers reach the file only through this
// interface; the project's own in-memory back end (PSTMemoryDatabase.h)
// implements it, and a file back end can take its place.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

namespace pstcore {

class node_impl;
typedef boost::shared_ptr<node_impl> node;
class data_block;
class external_block;
class extended_block;
class subnode_block;

// What a saved top-level node puts in the node index.
struct node_info {
    std::uint32_t id;
    std::uint64_t data_block_id;
    std::uint64_t subnode_block_id;
    std::uint32_t parent_id;
};

// What a block puts in the block index: a written block with its address,
// size and reference count, or (replaced set) a block a newer one replaces.
struct block_info {
    std::uint64_t id;
    std::uint64_t address;
    std::uint16_t size;
    std::uint16_t stored_size;
    std::uint16_t ref_count;
};

struct node_index_entry {
    node_info info;
};

struct block_index_entry {
    block_info info;
    bool replaced;
};

class pst_database : public boost::enable_shared_from_this<pst_database> {
public:
    virtual ~pst_database() {}

    virtual std::uint16_t get_format_version() const = 0;

    // A top-level node; a node the index does not hold raises
    // key_not_found<unsigned int> with its id.
    virtual node lookup_node(std::uint32_t id) = 0;

    // Block id 0 gives an empty block that can be grown or inserted into.
    virtual boost::shared_ptr<data_block> read_data_block(const boost::shared_ptr<pst_database>& self,
                                                          std::uint64_t id) = 0;
    virtual boost::shared_ptr<subnode_block> read_subnode_block(const boost::shared_ptr<pst_database>& self,
                                                                std::uint64_t id) = 0;
    // A new zero-filled leaf block of `size` bytes, and a new extended block
    // covering `size` bytes whose children are made when first reached.
    virtual boost::shared_ptr<external_block> create_external_block(const boost::shared_ptr<pst_database>& self,
                                                                    std::size_t size) = 0;
    virtual boost::shared_ptr<extended_block> create_extended_block(const boost::shared_ptr<pst_database>& self,
                                                                    std::size_t size) = 0;
    // A subnode block one level above the two halves of a split.
    virtual boost::shared_ptr<subnode_block> create_subnode_block(const boost::shared_ptr<subnode_block>& left,
                                                                  const boost::shared_ptr<subnode_block>& right) = 0;

    virtual std::uint32_t alloc_nid(std::uint16_t type) = 0;
    // Every new version of a block gets a fresh id; internal blocks (extended
    // and subnode blocks) carry the internal bit as the file format does.
    virtual std::uint64_t alloc_bid(bool internal) = 0;

    // Both updates may be handed the same entries more than once.
    virtual void update_node_index(const std::vector<node_index_entry>& entries) = 0;
    // Takes a top-level node, and so its subnodes, out of the node index, as
    // deleting a message does: no lookup finds it afterwards. An id the index
    // does not hold changes nothing. Blocks other nodes share stay theirs (a
    // file back end lowers the reference counts of the node's blocks).
    virtual void remove_node(std::uint32_t id) = 0;
    virtual void update_block_index(const std::vector<block_index_entry>& entries) = 0;
    virtual node_index_entry make_node_entry(const node_info& info, int flags) = 0;
    // flag 1: `info.id` is replaced by a newer block; flag 0: a written block.
    virtual block_index_entry make_block_entry(const block_info& info, int flag) = 0;

    // Store a block; afterwards it carries its file address.
    virtual void write_block(const boost::shared_ptr<data_block>& block) = 0;
    virtual void write_subnode_block(const boost::shared_ptr<subnode_block>& block) = 0;

    virtual std::uint64_t get_database_value() = 0;

    // The same block operations with the database's own shared pointer
    // (boost::bad_weak_ptr when no shared pointer holds the database).
    boost::shared_ptr<data_block> read_data_block(std::uint64_t id) { return read_data_block(shared_from_this(), id); }
    boost::shared_ptr<subnode_block> read_subnode_block(std::uint64_t id) {
        return read_subnode_block(shared_from_this(), id);
    }
    boost::shared_ptr<external_block> create_external_block(std::size_t size) {
        return create_external_block(shared_from_this(), size);
    }
    boost::shared_ptr<extended_block> create_extended_block(std::size_t size) {
        return create_extended_block(shared_from_this(), size);
    }
};

typedef boost::shared_ptr<pst_database> database;

}  // namespace pstcore
