/*
 * Keeps a sorted key-to-value tree inside a heap: an 8-byte header item names the root and the
 * number of index levels, leaf items hold packed key/value entries in key order, and index items
 * hold one record per child, its first key and heap id. Nodes open lazily from the root and share
 * one context that refuses any node reached twice. Insert runs downward; a parent splits a full
 * child before entering it, and a root past capacity grows the tree by a level and rewrites the
 * header. Every change rewrites the node's whole item.
 */
#include "pst/PSTBTH.h"

#include <stdexcept>

#include <boost/make_shared.hpp>

namespace pstcore {

namespace {

// Header layout, as read and written below: signature, key size, entry size, index levels, then
// the root heap id as four little-endian bytes.
constexpr std::size_t kBTHHeaderSize = 8;
// The table information's row-index heap id lies at this offset.
constexpr std::size_t kTableInfoRowIndexOffset = 10;

template <typename K, typename V>
void register_opened(const typename bth_node<K, V>::context& ctx, heap_id id) {
    // Id 0 stands for an empty leaf with no item and is not tracked; without a context nothing is
    // tracked.
    if (!ctx || id == 0) return;
    // Each node id may be opened once per tree context, so records that lead back to an opened
    // node throw instead of recursing without end.
    if (!ctx->opened.insert(id).second) throw database_corrupt("bth node reached twice");
}

}  // namespace

heap_id create_bth(const heap& h) {
    // A new tree starts empty: 2-byte keys, 6-byte entries, no index levels and root 0.
    const heap_id id = h->allocate_heap_item(kBTHHeaderSize);
    const std::vector<std::uint8_t> header{kBTHSignature, 2, 6, 0, 0, 0, 0, 0};
    h->write(header, id, 0);
    return id;
}

heap_id get_bth_header_hid(const heap& h) {
    const disk::heap_header header = h->read_header();
    // Only a table context heap keeps the header elsewhere: its user root is the table
    // information, whose row index at offset 10 names the header; any other heap's user root is
    // the header itself.
    if (header.client_signature != kHeapClientTableContext) return header.user_root;
    std::vector<std::uint8_t> row_index(4);
    h->read(row_index, header.user_root, kTableInfoRowIndexOffset);
    return load_le32(row_index.data());
}

template <typename K, typename V>
heap_id bth_node<K, V>::get_bth_header_hid() const {
    return pstcore::get_bth_header_hid(m_heap);
}

template <typename K, typename V>
bth_header bth_node<K, V>::read_bth_header() const {
    std::vector<std::uint8_t> bytes(kBTHHeaderSize);
    m_heap->read(bytes, get_bth_header_hid(), 0);
    return bth_header{bytes[0], bytes[1], bytes[2], bytes[3], load_le32(&bytes[4])};
}

template <typename K, typename V>
void bth_node<K, V>::write_bth_header(const bth_header& header) {
    // Bytes 4 to 7 start as zero and then take the root id.
    std::vector<std::uint8_t> bytes{header.type, header.key_size, header.entry_size, header.index_levels, 0, 0, 0, 0};
    store_le32(&bytes[4], header.root);
    m_heap->write(bytes, get_bth_header_hid(), 0);
}

template <typename K, typename V>
void bth_node<K, V>::rewrite_item(const std::vector<std::uint8_t>& image) {
    // Re-allocation may move the item; when it moves and the header shows this node as root, the
    // header is pointed at the new id, or the tree would open from the old one.
    const heap_id id = m_heap->re_allocate_heap_item(m_id, image.size());
    if (id != m_id) {
        m_id = id;
        bth_header header = read_bth_header();
        if (is_root(header)) {
            header.root = id;
            write_bth_header(header);
        }
    }
    // An empty image writes nothing; the item is only re-allocated to size 0.
    if (!image.empty()) m_heap->write(image, m_id, 0);
}

template <typename K, typename V>
typename bth_node<K, V>::ptr bth_node<K, V>::open_root(const boost::weak_ptr<heap_impl>& weak_heap, heap_id header_id) {
    const heap h(weak_heap);
    std::vector<std::uint8_t> bytes(kBTHHeaderSize);
    h->read(bytes, header_id, 0);
    // A tree opened with key or entry sizes other than its template's is refused before any node
    // is read.
    if (bytes[0] != kBTHSignature) throw sig_mismatch("bth_signature expected", 0, header_id, bytes[0], kBTHSignature);
    if (bytes[1] != key_size) throw std::logic_error("invalid key size");
    if (bytes[2] != value_size) throw std::logic_error("invalid entry size");
    const std::uint16_t levels = bytes[3];
    const heap_id root = load_le32(&bytes[4]);
    // Each open gets a fresh context, so the once-only check covers this one tree.
    const context ctx = boost::make_shared<bth_tree_context>();
    // Zero levels means the root is a leaf, and a root id of 0 an empty leaf.
    if (levels != 0) return open_nonleaf(h, root, levels, ctx);
    return open_leaf(h, root, ctx);
}

template <typename K, typename V>
boost::shared_ptr<bth_nonleaf_node<K, V>> bth_node<K, V>::open_nonleaf(const heap& h, heap_id id, std::uint16_t level,
                                                                       context ctx) {
    if (!ctx) ctx = boost::make_shared<bth_tree_context>();
    register_opened<K, V>(ctx, id);
    const std::vector<std::uint8_t> bytes = h->read(id);
    typename bth_nonleaf_node<K, V>::records values;
    // Records are packed back to back, the key and then the child's 4-byte id; a trailing piece
    // shorter than one record is ignored.
    values.reserve(bytes.size() / index_record_size);
    for (std::size_t at = 0; at + index_record_size <= bytes.size(); at += index_record_size)
        values.emplace_back(bth_disk_format<K>::load(&bytes[at]), load_le32(&bytes[at + key_size]));
    // Children start as null slots and open on first use in child_node.
    std::vector<ptr> children(values.size());
    return boost::make_shared<bth_nonleaf_node<K, V>>(h, id, level, std::move(values), std::move(children), ctx);
}

template <typename K, typename V>
boost::shared_ptr<bth_leaf_node<K, V>> bth_node<K, V>::open_leaf(const heap& h, heap_id id, context ctx) {
    if (!ctx) ctx = boost::make_shared<bth_tree_context>();
    typename bth_leaf_node<K, V>::entries values;
    // Id 0 is a leaf with no item yet: nothing to read and nothing registered.
    if (id != 0) {
        register_opened<K, V>(ctx, id);
        const std::vector<std::uint8_t> bytes = h->read(id);
        values.reserve(bytes.size() / leaf_record_size);
        for (std::size_t at = 0; at + leaf_record_size <= bytes.size(); at += leaf_record_size)
            values.emplace_back(bth_disk_format<K>::load(&bytes[at]), bth_disk_format<V>::load(&bytes[at + key_size]));
    }
    return boost::make_shared<bth_leaf_node<K, V>>(h, id, std::move(values), ctx);
}

// ---- leaf ----

template <typename K, typename V>
bth_leaf_node<K, V>::bth_leaf_node(const heap& h, heap_id id, entries values,
                                   const typename bth_node<K, V>::context& ctx)
    : bth_node<K, V>(h, id, 0, ctx), m_entries(std::move(values)) {}

template <typename K, typename V>
const K& bth_leaf_node<K, V>::get_key(std::size_t pos) const {
    if (pos >= m_entries.size()) throw std::out_of_range("pos >= num_values()");
    return m_entries[pos].first;
}

template <typename K, typename V>
const V& bth_leaf_node<K, V>::get_value(std::size_t pos) const {
    if (pos >= m_entries.size()) throw std::out_of_range("pos >= num_values()");
    return m_entries[pos].second;
}

template <typename K, typename V>
void bth_leaf_node<K, V>::write_entries() {
    // The whole leaf is serialized again, key then value per entry, and replaces its item.
    std::vector<std::uint8_t> image(m_entries.size() * this->leaf_record_size);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        std::uint8_t* at = &image[i * this->leaf_record_size];
        bth_disk_format<K>::store(at, m_entries[i].first);
        bth_disk_format<V>::store(at + this->key_size, m_entries[i].second);
    }
    this->rewrite_item(image);
}

template <typename K, typename V>
typename bth_leaf_node<K, V>::ptr bth_leaf_node<K, V>::insert(const K& key, const V& value) {
    const boost::shared_ptr<bth_leaf_node<K, V>> self = this->shared_from_this();
    const std::size_t before = m_entries.size();
    const std::int64_t pos = this->binary_search(key);
    // An equal key has its value replaced; otherwise the entry goes right after position pos, so
    // with keys 10, 20, 30 a key of 25 (pos 1) lands at index 2 and a key of 5 (pos −1) at index
    // 0.
    if (pos >= 0 && m_entries[static_cast<std::size_t>(pos)].first == key)
        m_entries[static_cast<std::size_t>(pos)].second = value;
    else
        m_entries.insert(m_entries.begin() + (pos + 1), std::make_pair(key, value));
    // Only a root leaf that held entries before grows here; a leaf that was empty keeps even an
    // over-capacity first insert.
    if (m_entries.size() > this->leaf_capacity && before != 0) {
        const bth_header header = this->read_bth_header();
        if (this->is_root(header)) return grow();
    }
    write_entries();
    return self;
}

// The root leaf is past its capacity: a root index node goes above it, the
// largest entry leaves it and goes in again through the new root, which
// gives it a leaf of its own.
template <typename K, typename V>
typename bth_leaf_node<K, V>::ptr bth_leaf_node<K, V>::grow() {
    // The new root's item is allocated first so the header can name it at once.
    const heap_id root_id = this->m_heap->allocate_heap_item(this->index_record_size);
    bth_header header = this->read_bth_header();
    header.root = root_id;
    header.index_levels = 1;
    this->write_bth_header(header);
    // With capacity C the leaf holds C+1 entries and keeps C after the largest is taken, so the
    // new root finds it full and split_full_child puts the largest key, above all the others, into
    // a new leaf by itself.
    const std::pair<K, V> largest = m_entries.back();
    m_entries.pop_back();
    write_entries();
    // The new root starts with one record, this leaf's first key and id, and holds the leaf
    // already open.
    auto root = boost::make_shared<bth_nonleaf_node<K, V>>(
        this->m_heap, root_id, 1,
        typename bth_nonleaf_node<K, V>::records{std::make_pair(m_entries.front().first, this->m_id)},
        std::vector<ptr>{this->shared_from_this()}, this->m_context);
    root->write_records();
    return root->insert(largest.first, largest.second);
}

template <typename K, typename V>
void bth_leaf_node<K, V>::modify(const K& key, const V& value) {
    const std::int64_t pos = this->binary_search(key);
    if (pos < 0 || !(m_entries[static_cast<std::size_t>(pos)].first == key)) throw std::invalid_argument("invalid key");
    // The key must exist; only its one record is rewritten in place at pos times the record size,
    // so the item keeps its size and id.
    std::vector<std::uint8_t> record(this->leaf_record_size);
    bth_disk_format<K>::store(record.data(), key);
    bth_disk_format<V>::store(record.data() + this->key_size, value);
    this->m_heap->write(record, this->m_id, static_cast<std::size_t>(pos) * this->leaf_record_size);
    m_entries[static_cast<std::size_t>(pos)].second = value;
}

template <typename K, typename V>
void bth_leaf_node<K, V>::remove(const K& key) {
    const std::int64_t pos = this->binary_search(key);
    if (pos < 0 || !(m_entries[static_cast<std::size_t>(pos)].first == key)) throw std::invalid_argument("invalid key");
    m_entries.erase(m_entries.begin() + pos);
    // The last entry gone, the item is freed; a root leaf leaves the header
    // naming no root, an empty tree.
    write_entries();
}

// ---- non-leaf ----

template <typename K, typename V>
bth_nonleaf_node<K, V>::bth_nonleaf_node(const heap& h, heap_id id, std::uint16_t level, records values,
                                         std::vector<ptr> children, const typename bth_node<K, V>::context& ctx)
    : bth_node<K, V>(h, id, level, ctx), m_records(std::move(values)), m_children(std::move(children)) {
    // Slots without a given child stay null until child_node opens them.
    m_children.resize(m_records.size());
}

template <typename K, typename V>
const K& bth_nonleaf_node<K, V>::get_key(std::size_t pos) const {
    if (pos >= m_records.size()) throw std::out_of_range("pos >= num_values()");
    return m_records[pos].first;
}

template <typename K, typename V>
typename bth_nonleaf_node<K, V>::ptr bth_nonleaf_node<K, V>::child_node(std::size_t pos) const {
    if (pos >= m_records.size()) throw std::out_of_range("pos >= num_values()");
    // Children open on first use and stay cached; at level 2 and above they are index nodes one
    // level down, at level 1 leaves.
    if (!m_children[pos]) {
        if (this->m_level >= 2)
            m_children[pos] = bth_node<K, V>::open_nonleaf(
                this->m_heap, m_records[pos].second, static_cast<std::uint16_t>(this->m_level - 1), this->m_context);
        else
            m_children[pos] = bth_node<K, V>::open_leaf(this->m_heap, m_records[pos].second, this->m_context);
    }
    return m_children[pos];
}

template <typename K, typename V>
btree_node<K, V>* bth_nonleaf_node<K, V>::get_child(std::size_t pos) {
    return child_node(pos).get();
}

template <typename K, typename V>
const btree_node<K, V>* bth_nonleaf_node<K, V>::get_child(std::size_t pos) const {
    return child_node(pos).get();
}

template <typename K, typename V>
typename bth_nonleaf_node<K, V>::ptr bth_nonleaf_node<K, V>::make_empty_child() const {
    // A new child has id 0 and no item; its first write gives it the id rewrite_item returns.
    if (this->m_level == 1)
        return boost::make_shared<bth_leaf_node<K, V>>(this->m_heap, 0, typename bth_leaf_node<K, V>::entries(),
                                                       this->m_context);
    return boost::make_shared<bth_nonleaf_node<K, V>>(this->m_heap, 0, static_cast<std::uint16_t>(this->m_level - 1),
                                                      records(), std::vector<ptr>(), this->m_context);
}

template <typename K, typename V>
void bth_nonleaf_node<K, V>::write_records() {
    // Each record is the key followed by the child's id as four little-endian bytes.
    std::vector<std::uint8_t> image(m_records.size() * this->index_record_size);
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        std::uint8_t* at = &image[i * this->index_record_size];
        bth_disk_format<K>::store(at, m_records[i].first);
        store_le32(at + this->key_size, m_records[i].second);
    }
    this->rewrite_item(image);
}

// A full leaf is split at the key: the entries below it stay, the key and
// the entries above it go to a new leaf right after; a key below every
// entry gets a new leaf of its own in front. A full index node is split in
// halves. Either way every key stays reachable through the records, which
// stay in ascending order.
template <typename K, typename V>
bool bth_nonleaf_node<K, V>::split_full_child(std::size_t& pos, const K& key, const V& value) {
    const ptr child = child_node(pos);
    // Leaf case: with full entries 10, 20, 30, 40 and key 25, the leaf keeps 10 and 20, a new leaf
    // takes 25, 30 and 40, and the parent gets a record for 25 right after the leaf's own; true
    // means the key is already in.
    if (auto leaf = boost::dynamic_pointer_cast<bth_leaf_node<K, V>>(child)) {
        const std::int64_t below = leaf->binary_search(key);
        // An existing key needs no room: false sends it down to have its value replaced.
        if (below >= 0 && leaf->m_entries[static_cast<std::size_t>(below)].first == key) return false;
        // A key below every entry gets a new one-entry leaf at pos, and the old leaf's record, now
        // at pos + 1, takes back its own first key.
        if (below < 0) {
            ptr fresh = make_empty_child()->insert(key, value);
            m_records.insert(m_records.begin() + pos, std::make_pair(key, fresh->get_id()));
            m_children.insert(m_children.begin() + pos, fresh);
            m_records[pos + 1].first = leaf->get_key(0);
            return true;
        }
        const std::size_t keep = static_cast<std::size_t>(below) + 1;
        typename bth_leaf_node<K, V>::entries upper(leaf->m_entries.begin() + keep, leaf->m_entries.end());
        upper.insert(upper.begin(), std::make_pair(key, value));
        leaf->m_entries.resize(keep);
        leaf->write_entries();
        auto fresh = boost::make_shared<bth_leaf_node<K, V>>(this->m_heap, 0, std::move(upper), this->m_context);
        fresh->write_entries();
        m_records[pos] = std::make_pair(leaf->get_key(0), leaf->get_id());
        m_records.insert(m_records.begin() + pos + 1, std::make_pair(key, fresh->get_id()));
        m_children.insert(m_children.begin() + pos + 1, fresh);
        return true;
    }
    // Index case: with four records half is 2, so the first two stay and the last two move to a
    // new node right after.
    auto inner = boost::dynamic_pointer_cast<bth_nonleaf_node<K, V>>(child);
    const std::size_t half = inner->m_records.size() / 2;
    // The moving children are opened first so the new node takes them already loaded.
    for (std::size_t i = half; i < inner->m_records.size(); ++i) inner->child_node(i);
    records upper(inner->m_records.begin() + half, inner->m_records.end());
    std::vector<ptr> upper_children(inner->m_children.begin() + half, inner->m_children.end());
    inner->m_records.resize(half);
    inner->m_children.resize(half);
    inner->write_records();
    auto fresh = boost::make_shared<bth_nonleaf_node<K, V>>(this->m_heap, 0, inner->get_level(), std::move(upper),
                                                            std::move(upper_children), this->m_context);
    fresh->write_records();
    m_records[pos] = std::make_pair(inner->get_key(0), inner->get_id());
    m_records.insert(m_records.begin() + pos + 1, std::make_pair(fresh->get_key(0), fresh->get_id()));
    m_children.insert(m_children.begin() + pos + 1, fresh);
    // False tells the caller to insert into the child at pos, which moves to the new node when the
    // key is not below the new node's first key.
    if (!(key < fresh->get_key(0))) ++pos;
    return false;
}

template <typename K, typename V>
typename bth_nonleaf_node<K, V>::ptr bth_nonleaf_node<K, V>::insert(const K& key, const V& value) {
    const boost::shared_ptr<bth_nonleaf_node<K, V>> self = this->shared_from_this();
    bool inserted = false;
    std::size_t pos = 0;
    // An empty index node gets one record and an empty child for the key; the record's key and id
    // are set after the child's insert.
    if (m_records.empty()) {
        m_records.emplace_back(key, 0);
        m_children.push_back(make_empty_child());
    } else {
        const std::int64_t found = this->binary_search(key);
        // A key below every record goes to the first child, whose record then takes that smaller
        // key as its first.
        pos = found < 0 ? 0 : static_cast<std::size_t>(found);
        const ptr child = child_node(pos);
        const bool leaf = static_cast<bool>(boost::dynamic_pointer_cast<bth_leaf_node<K, V>>(child));
        const std::size_t capacity = leaf ? this->leaf_capacity : this->nonleaf_capacity;
        // A full child is split before the descent, so the insert below finds room.
        if (child->num_values() >= capacity) inserted = split_full_child(pos, key, value);
    }
    if (!inserted) {
        // The child's item may have moved and its first key changed, so the slot and the record's
        // key and id are taken from the node it returns.
        const ptr changed = child_node(pos)->insert(key, value);
        m_children[pos] = changed;
        m_records[pos] = std::make_pair(changed->get_key(0), changed->get_id());
    }
    // Only the root grows here; any other index node past capacity is split by its parent on the
    // next insert that enters it.
    if (m_records.size() > this->nonleaf_capacity) {
        const bth_header header = this->read_bth_header();
        if (this->is_root(header)) return grow();
    }
    write_records();
    return self;
}

// The root index node is past its capacity: its last record (with the
// subtree below it) moves to a new sibling, and a new root one level up
// takes both.
template <typename K, typename V>
typename bth_nonleaf_node<K, V>::ptr bth_nonleaf_node<K, V>::grow() {
    // The last child is opened first so its pointer moves to the sibling along with its record.
    child_node(m_records.size() - 1);
    auto sibling = boost::make_shared<bth_nonleaf_node<K, V>>(this->m_heap, 0, this->m_level, records{m_records.back()},
                                                              std::vector<ptr>{m_children.back()}, this->m_context);
    m_records.pop_back();
    m_children.pop_back();
    sibling->write_records();
    write_records();
    const std::uint16_t level = static_cast<std::uint16_t>(this->m_level + 1);
    // The new root, one level up, holds two records: this node's first key and id, and the
    // sibling's.
    auto root = boost::make_shared<bth_nonleaf_node<K, V>>(
        this->m_heap, 0, level, records{{get_key(0), this->m_id}, {sibling->get_key(0), sibling->get_id()}},
        std::vector<ptr>{this->shared_from_this(), sibling}, this->m_context);
    root->write_records();
    // The root's id is known only after write_records, so the header is written last.
    bth_header header = this->read_bth_header();
    header.root = root->get_id();
    header.index_levels = static_cast<std::uint8_t>(level);
    this->write_bth_header(header);
    return root;
}

template <typename K, typename V>
void bth_nonleaf_node<K, V>::modify(const K& key, const V& value) {
    const std::int64_t pos = this->binary_search(key);
    // A key below every record cannot be in the tree, so it throws key_not_found instead of
    // descending.
    if (pos < 0) throw key_not_found<K>(key);
    child_node(static_cast<std::size_t>(pos))->modify(key, value);
}

template <typename K, typename V>
void bth_nonleaf_node<K, V>::remove(const K& key) {
    const std::int64_t pos = this->binary_search(key);
    if (pos < 0) throw key_not_found<K>(key);
    child_node(static_cast<std::size_t>(pos))->remove(key);
}

// These provide the code for three key/value pairs: 16-bit keys to prop entries, and 32-bit keys
// to 16-bit or 32-bit values.
template class bth_node<std::uint16_t, disk::prop_entry>;
template class bth_leaf_node<std::uint16_t, disk::prop_entry>;
template class bth_nonleaf_node<std::uint16_t, disk::prop_entry>;
template class bth_node<std::uint32_t, std::uint16_t>;
template class bth_leaf_node<std::uint32_t, std::uint16_t>;
template class bth_nonleaf_node<std::uint32_t, std::uint16_t>;
template class bth_node<std::uint32_t, std::uint32_t>;
template class bth_leaf_node<std::uint32_t, std::uint32_t>;
template class bth_nonleaf_node<std::uint32_t, std::uint32_t>;

}  // namespace pstcore
