#pragma once
// A node: a byte stream kept in data blocks and a set of subnodes kept in a
// subnode block tree, read lazily from the back end and written back copy on
// write. Saving a node writes every changed block and records the node's new
// block ids in its container (a subnode) or the node index (a top-level
// node).
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "pst/PSTBlocks.h"
#include "pst/PSTDatabase.h"

namespace pstcore {

// Bytes that arrive in order, their number known only at the end, gathered
// straight into data blocks that a node then takes as its data
// (node_impl::take_data): a large value read piece by piece costs its
// blocks and no whole copy beside them. The blocks are those a resize and a
// write of the same bytes would make.
class data_builder {
public:
    explicit data_builder(const database& db);
    data_builder(const data_builder&) = delete;
    data_builder& operator=(const data_builder&) = delete;

    void append(const std::uint8_t* bytes, std::size_t count);
    std::size_t size() const { return m_data->get_total_size(); }
    // Copies up to `length` bytes from `offset`; returns how many.
    std::size_t read(std::uint8_t* buffer, std::size_t length, std::size_t offset) const;
    // The blocks, for a node to take; the builder is empty afterwards.
    boost::shared_ptr<data_block> release();

private:
    database m_db;
    boost::shared_ptr<data_block> m_data;
};

class node_impl : public boost::enable_shared_from_this<node_impl> {
public:
    // A top-level node as the node index holds it; `value` is the back end's
    // own and is only carried along.
    node_impl(const database& db, const node_info& info, std::uint32_t value = 0);
    // A subnode of `container` (held; the container outlives its subnodes).
    node_impl(const node& container, const subnode_info& info);
    // The same node: same ids, the same block, container and database
    // objects, a mutex of its own. The copy diverges from the original as
    // soon as either writes.
    node_impl(const node_impl& other);
    node_impl& operator=(const node_impl&) = delete;

    std::uint32_t get_id() const { return m_id; }
    std::uint32_t get_parent_id() const { return m_parent_id; }
    std::uint32_t get_value() const { return m_value; }
    bool is_subnode() const { return static_cast<bool>(m_container); }
    const node& get_container() const { return m_container; }
    const database& get_db() const { return m_db; }
    // The id of the loaded block, else the committed one.
    std::uint64_t get_data_id() const;
    std::uint64_t get_sub_id() const;

    boost::shared_ptr<data_block> get_data_block() const;
    boost::shared_ptr<subnode_block> get_subnode_block() const;

    std::size_t size() const;
    std::size_t get_page_count() const;
    std::size_t get_page_size(std::size_t page) const;
    // The whole data, or `length` bytes from `offset` (fewer at the end).
    std::vector<std::uint8_t> read_all() const;
    std::size_t read_raw(std::uint8_t* buffer, std::size_t length, std::size_t offset) const;
    void write_raw(const std::uint8_t* buffer, std::size_t length, std::size_t offset);
    void resize(std::size_t size);
    // The builder's bytes become the node's whole data, in the blocks they
    // were gathered in.
    void take_data(data_builder& data);

    std::size_t read_page(std::uint8_t* buffer, std::size_t length, std::size_t page, std::size_t offset) const;
    void write_page(const std::uint8_t* buffer, std::size_t length, std::size_t page, std::size_t offset);

    // A record read from page `page`'s block, checked against that block.
    template <typename T>
    T read(std::size_t page, std::size_t offset) const {
        return get_data_block()->get_page(page)->template read<T>(offset);
    }
    // A record written at the page's position in the whole data, checked
    // against the whole data.
    template <typename T>
    void write(const T& value, std::size_t page, std::size_t offset) {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        const std::size_t at = page_position(page, offset);
        m_data_block->template write<T>(value, at, m_data_block);
    }

    node lookup(std::uint32_t id);
    // A new empty subnode; it joins the subnode tree at save_subnode.
    node create_subnode(std::uint32_t id);
    void save_subnode(const node& subnode);
    void save();
    void write_blocks();
    // Data size plus that of every subnode, recursively.
    std::size_t total_size();
    void copy_blocks_from(const node& other);

    // Every subnode entry in key order.
    std::vector<subnode_info> subnode_entries() const;

private:
    std::size_t page_position(std::size_t page, std::size_t offset) const;

    std::uint32_t m_id;
    std::uint64_t m_committed_data_id;
    std::uint64_t m_committed_sub_id;
    std::uint32_t m_value;
    mutable boost::shared_ptr<data_block> m_data_block;
    mutable boost::shared_ptr<subnode_block> m_subnode_block;
    std::uint32_t m_parent_id;
    node m_container;
    database m_db;
    mutable std::recursive_mutex m_lock;
};

}  // namespace pstcore
