#pragma once
// The BTree-on-heap: a sorted map of fixed-width keys to fixed-width values
// kept in the items of one heap, an 8-byte header item naming the key and
// value widths, the number of index levels and the root. Every change is
// written to the heap at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "pst/PSTBTree.h"
#include "pst/PSTHeap.h"

namespace pstcore {

namespace disk {

// A property's record in a property context: its type and its value, or
// where the value lives.
struct prop_entry {
    std::uint16_t type;
    heapnode_id id;
};

}  // namespace disk

constexpr std::uint8_t kBTHSignature = 0xB5;

// How keys and values lie in node items (little-endian, no padding).
template <typename T>
struct bth_disk_format;

template <>
struct bth_disk_format<std::uint16_t> {
    static constexpr std::size_t size = 2;
    static std::uint16_t load(const std::uint8_t* p) { return load_le16(p); }
    static void store(std::uint8_t* p, std::uint16_t v) { store_le16(p, v); }
};

template <>
struct bth_disk_format<std::uint32_t> {
    static constexpr std::size_t size = 4;
    static std::uint32_t load(const std::uint8_t* p) { return load_le32(p); }
    static void store(std::uint8_t* p, std::uint32_t v) { store_le32(p, v); }
};

template <>
struct bth_disk_format<disk::prop_entry> {
    static constexpr std::size_t size = 6;
    static disk::prop_entry load(const std::uint8_t* p) { return disk::prop_entry{load_le16(p), load_le32(p + 2)}; }
    static void store(std::uint8_t* p, const disk::prop_entry& v) {
        store_le16(p, v.type);
        store_le32(p + 2, v.id);
    }
};

// The header item's fields.
struct bth_header {
    std::uint8_t type;
    std::uint8_t key_size;
    std::uint8_t entry_size;
    std::uint8_t index_levels;
    heap_id root;
};

// What the nodes of one opened tree share: the items opened so far. A
// damaged tree that names one item from two places (or from below itself)
// is refused rather than walked over and over.
struct bth_tree_context {
    std::set<heap_id> opened;
};

template <typename K, typename V>
class bth_leaf_node;
template <typename K, typename V>
class bth_nonleaf_node;

template <typename K, typename V>
class bth_node : public virtual btree_node<K, V>, private boost::noncopyable {
public:
    typedef boost::shared_ptr<bth_node<K, V>> ptr;
    typedef boost::shared_ptr<bth_tree_context> context;

    static constexpr std::size_t key_size = bth_disk_format<K>::size;
    static constexpr std::size_t value_size = bth_disk_format<V>::size;
    static constexpr std::size_t leaf_record_size = key_size + value_size;
    static constexpr std::size_t index_record_size = key_size + 4;
    // As many records as the largest heap item holds; only the root ever
    // goes past this, and it grows a level when it does.
    static constexpr std::size_t leaf_capacity = kMaxHeapItemSize / leaf_record_size;
    static constexpr std::size_t nonleaf_capacity = kMaxHeapItemSize / index_record_size;

    // Validates the header (signature, key and value widths) and opens the
    // root; an expired heap raises boost::bad_weak_ptr.
    static ptr open_root(const boost::weak_ptr<heap_impl>& h, heap_id header_id);
    static boost::shared_ptr<bth_nonleaf_node<K, V>> open_nonleaf(const heap& h, heap_id id, std::uint16_t level,
                                                                  context ctx = context());
    // Id 0 gives an empty leaf without an item.
    static boost::shared_ptr<bth_leaf_node<K, V>> open_leaf(const heap& h, heap_id id, context ctx = context());

    // The node that now stands where this one stood: itself, or a new root.
    virtual ptr insert(const K& key, const V& value) = 0;
    virtual void modify(const K& key, const V& value) = 0;
    virtual void remove(const K& key) = 0;

    const heap& get_heap() const { return m_heap; }
    heap_id get_id() const { return m_id; }
    std::uint16_t get_level() const { return m_level; }
    heap_id get_bth_header_hid() const;

protected:
    bth_node(const heap& h, heap_id id, std::uint16_t level, const context& ctx)
        : m_heap(h), m_id(id), m_level(level), m_context(ctx) {}

    bth_header read_bth_header() const;
    void write_bth_header(const bth_header& header);
    // Re-sizes the node's item to the image and writes it; a root whose item
    // moved is named in the header again. An empty image frees the item.
    void rewrite_item(const std::vector<std::uint8_t>& image);
    // Whether this node is the root the header names, by level.
    bool is_root(const bth_header& header) const { return header.index_levels == m_level; }

    heap m_heap;
    heap_id m_id;
    std::uint16_t m_level;
    context m_context;
};

template <typename K, typename V>
class bth_leaf_node : public bth_node<K, V>,
                      public btree_node_leaf<K, V>,
                      public boost::enable_shared_from_this<bth_leaf_node<K, V>> {
public:
    typedef typename bth_node<K, V>::ptr ptr;
    typedef std::vector<std::pair<K, V>> entries;

    bth_leaf_node(const heap& h, heap_id id, entries values, const typename bth_node<K, V>::context& ctx);

    const K& get_key(std::size_t pos) const override;
    std::size_t num_values() const override { return m_entries.size(); }
    const V& get_value(std::size_t pos) const override;
    ptr insert(const K& key, const V& value) override;
    void modify(const K& key, const V& value) override;
    void remove(const K& key) override;

private:
    friend class bth_nonleaf_node<K, V>;
    ptr grow();
    // Re-sizes the item to the entries and writes them all.
    void write_entries();

    entries m_entries;
};

template <typename K, typename V>
class bth_nonleaf_node : public bth_node<K, V>,
                         public btree_node_nonleaf<K, V>,
                         public boost::enable_shared_from_this<bth_nonleaf_node<K, V>> {
public:
    typedef typename bth_node<K, V>::ptr ptr;
    // (first key of the child, the child's item)
    typedef std::vector<std::pair<K, heap_id>> records;

    bth_nonleaf_node(const heap& h, heap_id id, std::uint16_t level, records values, std::vector<ptr> children,
                     const typename bth_node<K, V>::context& ctx);

    const K& get_key(std::size_t pos) const override;
    std::size_t num_values() const override { return m_records.size(); }
    btree_node<K, V>* get_child(std::size_t pos) override;
    const btree_node<K, V>* get_child(std::size_t pos) const override;
    ptr insert(const K& key, const V& value) override;
    void modify(const K& key, const V& value) override;
    void remove(const K& key) override;

private:
    friend class bth_leaf_node<K, V>;
    ptr child_node(std::size_t pos) const;
    ptr make_empty_child() const;
    // Makes room before inserting `key` into the full child at `pos`; true
    // when the key went in on the way.
    bool split_full_child(std::size_t& pos, const K& key, const V& value);
    ptr grow();
    void write_records();

    records m_records;
    mutable std::vector<ptr> m_children;
};

// A new empty property-context tree (2-byte keys, 6-byte values) in the
// heap; the caller keeps the header's heap id.
heap_id create_bth(const heap& h);

// The header of the heap's tree: the property context's user root, or for a
// table context the row index named in its table information.
heap_id get_bth_header_hid(const heap& h);

typedef bth_node<std::uint16_t, disk::prop_entry> pc_bth;
typedef bth_node<std::uint32_t, std::uint16_t> row_index_bth16;
typedef bth_node<std::uint32_t, std::uint32_t> row_index_bth32;

extern template class bth_node<std::uint16_t, disk::prop_entry>;
extern template class bth_leaf_node<std::uint16_t, disk::prop_entry>;
extern template class bth_nonleaf_node<std::uint16_t, disk::prop_entry>;
extern template class bth_node<std::uint32_t, std::uint16_t>;
extern template class bth_leaf_node<std::uint32_t, std::uint16_t>;
extern template class bth_nonleaf_node<std::uint32_t, std::uint16_t>;
extern template class bth_node<std::uint32_t, std::uint32_t>;
extern template class bth_leaf_node<std::uint32_t, std::uint32_t>;
extern template class bth_nonleaf_node<std::uint32_t, std::uint32_t>;

}  // namespace pstcore
