#pragma once
// The blocks a node's data and subnodes live in, as the back end makes them:
// leaf (external) and extended data blocks, and the subnode blocks of a
// node's subnode tree.
//
// A block the store has (written or read), or one shared by two trees (a
// template copied into a message, a node copied), never changes: a write or
// resize builds the changed version under a new block id and puts it into
// the owner's block slot. A block made since the last save and held by one
// tree alone is private to it and changes where it is: a node written in
// many small steps between saves (a heap, a table's rows) then costs each
// step its own bytes, not a copy of every block on the way to them. Every
// block below a block that is not private is not private either.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "pst/PSTBTree.h"
#include "pst/PSTDatabase.h"
#include "pst/PSTDiskTypes.h"

namespace pstcore {

// What the save path keeps of every block: the id of this version, the id
// the block has in the file (0 for a block not yet there), whether it
// changed, and its file address once written.
class block_state {
public:
    block_state(std::uint64_t id, std::uint64_t committed_id)
        : m_id(id), m_committed_id(committed_id), m_modified(false), m_address(0), m_shared(false) {}

    std::uint64_t get_id() const { return m_id; }
    std::uint64_t get_committed_id() const { return m_committed_id; }
    void set_committed_id(std::uint64_t id) { m_committed_id = id; }
    bool is_modified() const { return m_modified; }
    void set_modified(bool modified) { m_modified = modified; }
    std::uint64_t get_address() const { return m_address; }
    void set_address(std::uint64_t address) { m_address = address; }
    // Made since the last save, not in the store and held by one tree: a
    // change need not keep the old content.
    bool is_private() const { return m_id != 0 && m_committed_id == 0 && m_address == 0 && !m_shared; }

protected:
    std::uint64_t m_id;
    std::uint64_t m_committed_id;
    bool m_modified;
    std::uint64_t m_address;
    bool m_shared;
};

class data_block : public block_state, public boost::enable_shared_from_this<data_block> {
public:
    // committed_id is the id the block has in the file, 0 for a new block.
    data_block(const database& db, std::uint64_t id, std::uint64_t committed_id, std::size_t total_size);
    virtual ~data_block() {}
    data_block(const data_block&) = delete;
    data_block& operator=(const data_block&) = delete;

    std::size_t get_total_size() const { return m_total_size; }
    virtual std::uint16_t get_stored_size() const = 0;

    virtual bool is_extended() const = 0;
    // Copies up to `length` bytes from `offset`; returns how many (0 at or
    // past the end).
    virtual std::size_t read_raw(std::uint8_t* buffer, std::size_t length, std::size_t offset) = 0;
    // The bytes must lie inside the data (resize first); the changed block
    // replaces the one in `slot`.
    virtual void write_raw(const std::uint8_t* buffer, std::size_t length, std::size_t offset,
                           boost::shared_ptr<data_block>& slot) = 0;
    virtual void resize(std::size_t size, boost::shared_ptr<data_block>& slot, int flag) = 0;
    virtual std::size_t get_page_count() = 0;
    // The leaf block that holds page `index` of the data.
    virtual boost::shared_ptr<external_block> get_page(std::size_t index) = 0;
    // The capacity of that page's block.
    virtual std::size_t get_page_size(std::size_t index) = 0;
    // The block and every block below it that is loaded now are held by
    // more than one tree from here on: none of them changes any more.
    virtual void mark_shared() = 0;
    // This block when it is private, else a private copy of it (a new id
    // over the same bytes, or over the same children, which the copy and
    // this block then share).
    virtual boost::shared_ptr<data_block> private_version() = 0;

    template <typename T>
    T read(std::size_t offset) {
        static_assert(std::is_trivially_copyable<T>::value, "records are copied byte for byte");
        check_record(offset, sizeof(T));
        T value;
        read_raw(reinterpret_cast<std::uint8_t*>(&value), sizeof(T), offset);
        return value;
    }
    template <typename T>
    void write(const T& value, std::size_t offset, boost::shared_ptr<data_block>& slot) {
        static_assert(std::is_trivially_copyable<T>::value, "records are copied byte for byte");
        check_record(offset, sizeof(T));
        write_raw(reinterpret_cast<const std::uint8_t*>(&value), sizeof(T), offset, slot);
    }

    const database& get_db() const { return m_db; }

protected:
    void check_record(std::size_t offset, std::size_t size) const;
    void check_write(std::size_t offset, std::size_t length) const;

    database m_db;
    std::size_t m_total_size;
};

class external_block : public data_block {
public:
    external_block(const database& db, std::uint64_t id, std::uint64_t committed_id, std::size_t max_size,
                   std::vector<std::uint8_t> data);
    // A block over bytes held elsewhere as well (a back end's stored copy):
    // a block's bytes never change, every write makes a new block.
    external_block(const database& db, std::uint64_t id, std::uint64_t committed_id, std::size_t max_size,
                   boost::shared_ptr<const std::vector<std::uint8_t>> data);

    std::uint16_t get_stored_size() const override { return static_cast<std::uint16_t>(m_data->size()); }
    bool is_extended() const override { return false; }
    std::size_t read_raw(std::uint8_t* buffer, std::size_t length, std::size_t offset) override;
    void write_raw(const std::uint8_t* buffer, std::size_t length, std::size_t offset,
                   boost::shared_ptr<data_block>& slot) override;
    void resize(std::size_t size, boost::shared_ptr<data_block>& slot, int flag) override;
    std::size_t get_page_count() override { return 1; }
    boost::shared_ptr<external_block> get_page(std::size_t index) override;
    std::size_t get_page_size(std::size_t) override { return m_max_size; }
    void mark_shared() override { m_shared = true; }

    const std::vector<std::uint8_t>& get_data() const { return *m_data; }
    const boost::shared_ptr<const std::vector<std::uint8_t>>& get_shared_data() const { return m_data; }
    std::size_t get_max_size() const { return m_max_size; }

    boost::shared_ptr<data_block> private_version() override;

private:
    // The bytes of a private block, changed where they are.
    void write_here(const std::uint8_t* buffer, std::size_t length, std::size_t offset);
    void resize_here(std::size_t size);

    std::size_t m_max_size;
    boost::shared_ptr<const std::vector<std::uint8_t>> m_data;
    // The same bytes when this block made them itself (null over bytes held
    // elsewhere, which never change).
    boost::shared_ptr<std::vector<std::uint8_t>> m_own_data;
};

class extended_block : public data_block {
public:
    // `child_size` is the data one child holds when full; children not given
    // are read (or made) when first reached.
    extended_block(const database& db, std::uint64_t id, std::uint64_t committed_id, std::uint16_t level,
                   std::size_t child_size, std::size_t total_size, std::vector<std::uint64_t> child_ids,
                   std::vector<boost::shared_ptr<data_block>> child_blocks = {});

    std::uint16_t get_stored_size() const override;
    bool is_extended() const override { return true; }
    std::size_t read_raw(std::uint8_t* buffer, std::size_t length, std::size_t offset) override;
    void write_raw(const std::uint8_t* buffer, std::size_t length, std::size_t offset,
                   boost::shared_ptr<data_block>& slot) override;
    void resize(std::size_t size, boost::shared_ptr<data_block>& slot, int flag) override;
    std::size_t get_page_count() override;
    boost::shared_ptr<external_block> get_page(std::size_t index) override;
    std::size_t get_page_size(std::size_t) override { return m_page_size; }
    void mark_shared() override;

    std::uint16_t get_level() const { return m_level; }
    std::size_t get_child_size() const { return m_child_size; }
    std::size_t num_children() const { return m_child_ids.size(); }
    std::vector<std::uint64_t> get_child_ids() const;
    void set_child_id(std::size_t index, std::uint64_t id);
    // The child at `index`; one not yet loaded is read from the back end
    // (or, when its id is 0, made) only when `create` is set, else null.
    boost::shared_ptr<data_block> get_child_block(std::size_t index, bool create);

    boost::shared_ptr<data_block> private_version() override;

private:
    // Calls f(child index, offset in the child, byte count, offset in the
    // caller's buffer) for each child the range touches, in order; stops
    // when f returns false.
    template <typename F>
    void for_each_child_span(std::size_t offset, std::size_t length, F f);
    // The child at `index` as a private block of this private block, made,
    // read or copied as it needs.
    boost::shared_ptr<data_block> private_child(std::size_t index);
    void write_here(const std::uint8_t* buffer, std::size_t length, std::size_t offset);
    // Children dropped, resized or added at the end so that this private
    // block holds `size` bytes at its own level; false (nothing changed)
    // when that many bytes need another level. Below a second level a
    // block keeps level 1 whatever it holds; the top block of a tree takes
    // the level resize_data_tree gives.
    bool resize_here(std::size_t size, bool top);

    mutable std::mutex m_lock;
    std::uint16_t m_level;
    std::size_t m_child_size;
    std::size_t m_page_size;
    std::vector<std::uint64_t> m_child_ids;
    std::vector<boost::shared_ptr<data_block>> m_child_blocks;
};

// A subnode's entry in its container's subnode tree.
struct subnode_info {
    std::uint32_t id;
    std::uint64_t data_block_id;
    std::uint64_t subnode_block_id;
};

class subnode_block : public virtual btree_node<std::uint32_t, subnode_info>,
                      public block_state,
                      public boost::enable_shared_from_this<subnode_block> {
public:
    // Second block set when the block had to split.
    typedef std::pair<boost::shared_ptr<subnode_block>, boost::shared_ptr<subnode_block>> insert_result;

    subnode_block(const database& db, std::uint64_t id, std::uint64_t committed_id, std::uint16_t level);
    subnode_block(const subnode_block&) = delete;
    subnode_block& operator=(const subnode_block&) = delete;

    std::uint16_t get_level() const { return m_level; }
    virtual std::uint16_t get_stored_size() const = 0;

    virtual insert_result insert(std::uint32_t key, const subnode_info& entry) = 0;
    // The changed block; a key that is not there raises key_not_found.
    virtual boost::shared_ptr<subnode_block> modify(std::uint32_t key, const subnode_info& entry) = 0;

protected:
    database m_db;
    block_layout m_layout;
    std::uint16_t m_level;
};

class subnode_leaf_block : public subnode_block, public btree_node_leaf<std::uint32_t, subnode_info> {
public:
    typedef std::vector<std::pair<std::uint32_t, subnode_info>> entries;
    subnode_leaf_block(const database& db, std::uint64_t id, std::uint64_t committed_id, entries values);

    const std::uint32_t& get_key(std::size_t pos) const override;
    std::size_t num_values() const override { return m_entries.size(); }
    const subnode_info& get_value(std::size_t pos) const override;
    std::uint16_t get_stored_size() const override;
    insert_result insert(std::uint32_t key, const subnode_info& entry) override;
    boost::shared_ptr<subnode_block> modify(std::uint32_t key, const subnode_info& entry) override;

    const entries& get_entries() const { return m_entries; }

private:
    entries m_entries;
};

class subnode_nonleaf_block : public subnode_block, public btree_node_nonleaf<std::uint32_t, subnode_info> {
public:
    // (first key of the child, child block id)
    typedef std::vector<std::pair<std::uint32_t, std::uint64_t>> child_entries;
    subnode_nonleaf_block(const database& db, std::uint64_t id, std::uint64_t committed_id, std::uint16_t level,
                          child_entries children, std::vector<boost::shared_ptr<subnode_block>> loaded = {});

    const std::uint32_t& get_key(std::size_t pos) const override;
    std::size_t num_values() const override { return m_child_entries.size(); }
    btree_node<std::uint32_t, subnode_info>* get_child(std::size_t pos) override;
    const btree_node<std::uint32_t, subnode_info>* get_child(std::size_t pos) const override;
    std::uint16_t get_stored_size() const override;
    insert_result insert(std::uint32_t key, const subnode_info& entry) override;
    boost::shared_ptr<subnode_block> modify(std::uint32_t key, const subnode_info& entry) override;

    const child_entries& get_child_entries() const { return m_child_entries; }
    boost::shared_ptr<subnode_block> get_child_block(std::size_t index) const;

private:
    std::vector<boost::shared_ptr<subnode_block>> loaded_children() const;

    child_entries m_child_entries;
    mutable std::mutex m_lock;
    mutable std::vector<boost::shared_ptr<subnode_block>> m_children;
};

// Builds the data tree that holds `size` bytes: the pages `current` already
// has keep their bytes (cut or zero-extended), new pages are zero, and one
// page needs no extended block. Raises length_error past the largest data a
// node can hold.
boost::shared_ptr<data_block> resize_data_tree(const boost::shared_ptr<data_block>& current, std::size_t size);

}  // namespace pstcore
