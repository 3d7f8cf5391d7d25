/*
 * Keeps a node's data as a tree of blocks: a single external_block holding the bytes, or an
 * extended_block whose children are pages (level 1) or level-1 blocks (level 2), opened lazily.
 * Writes and resizes do not change a block that is not private; they take its private version
 * (itself when already private, otherwise a copy under a new id) and put the result in the
 * caller's slot, so callers must use the slot afterwards. A resize that keeps the tree's level
 * adjusts the blocks at its end, and any other goes through resize_data_tree, which rebuilds the
 * tree over the reused pages. The subnode blocks map 32-bit keys to subnode_info in a B-tree whose
 * insert and modify return new blocks with fresh ids, splitting in halves when a block goes over
 * capacity.
 */
#include "pst/PSTBlocks.h"

#include <algorithm>

#include <boost/make_shared.hpp>

namespace pstcore {

namespace {

// Empty data still takes one page; otherwise this rounds up, so with a page of 100 bytes, 250
// bytes give 3 pages.
std::size_t page_count_for(std::size_t size, std::size_t page) { return size == 0 ? 1 : (size + page - 1) / page; }

// The level of the tree resize_data_tree builds for that many pages.
std::uint16_t tree_level_for(std::size_t pages, const block_layout& layout) {
    // Level 0 is a lone page, level 1 holds up to extended_fanout pages, and level 2 holds more.
    return pages == 1 ? 0 : (pages <= layout.extended_fanout ? 1 : 2);
}

// A size must fit both the overall limit and a two-level tree, which holds at most extended_fanout
// squared pages.
void check_node_data_size(std::size_t size, const block_layout& layout) {
    if (size > kMaxNodeDataSize) throw std::length_error("size > largest node data");
    if (page_count_for(size, layout.page_size) > layout.extended_fanout * layout.extended_fanout)
        throw std::length_error("size > largest node data");
}

// A level-1 block over the leaves [begin, end).
boost::shared_ptr<extended_block> level1_over(const database& db, const block_layout& layout,
                                              std::vector<boost::shared_ptr<data_block>>::const_iterator begin,
                                              std::vector<boost::shared_ptr<data_block>>::const_iterator end) {
    // Each new level-1 block records its leaves' ids and the sum of their sizes as its own total
    // size, under a fresh id with committed id 0.
    std::vector<std::uint64_t> ids;
    std::vector<boost::shared_ptr<data_block>> blocks(begin, end);
    std::size_t total = 0;
    for (const auto& leaf : blocks) {
        ids.push_back(leaf->get_id());
        total += leaf->get_total_size();
    }
    return boost::make_shared<extended_block>(db, db->alloc_bid(true), 0, 1, layout.page_size, total, std::move(ids),
                                              std::move(blocks));
}

// A level-1 block over new zero-filled leaves holding `size` bytes.
boost::shared_ptr<extended_block> zero_level1(const database& db, const block_layout& layout, std::size_t size) {
    // Every leaf is a full page except the last, which takes the remainder; 250 bytes with
    // 100-byte pages give leaves of 100, 100 and 50.
    std::vector<boost::shared_ptr<data_block>> leaves;
    for (std::size_t done = 0; done < size; done += layout.page_size)
        leaves.push_back(db->create_external_block(std::min(layout.page_size, size - done)));
    return level1_over(db, layout, leaves.begin(), leaves.end());
}

}  // namespace

data_block::data_block(const database& db, std::uint64_t id, std::uint64_t committed_id, std::size_t total_size)
    : block_state(id, committed_id), m_db(db), m_total_size(total_size) {}

// Unlike check_write, an offset equal to the size is refused; both tests subtract rather than add,
// so a huge size cannot overflow.
void data_block::check_record(std::size_t offset, std::size_t size) const {
    if (offset >= m_total_size) throw std::out_of_range("offset >= size()");
    if (size > m_total_size - offset) throw std::out_of_range("sizeof(T) + offset >= size()");
}

// A zero-length write at exactly the end passes.
void data_block::check_write(std::size_t offset, std::size_t length) const {
    if (offset > m_total_size || length > m_total_size - offset) throw std::out_of_range("size + offset > size()");
}

// The block owns this buffer, so it can be written in place once private.
external_block::external_block(const database& db, std::uint64_t id, std::uint64_t committed_id, std::size_t max_size,
                               std::vector<std::uint8_t> data)
    : data_block(db, id, committed_id, data.size()),
      m_max_size(max_size),
      m_own_data(boost::make_shared<std::vector<std::uint8_t>>(std::move(data))) {
    m_data = m_own_data;
}

// A block built on shared read-only bytes owns none, so private_version copies before any write; a
// null buffer reads as empty.
external_block::external_block(const database& db, std::uint64_t id, std::uint64_t committed_id, std::size_t max_size,
                               boost::shared_ptr<const std::vector<std::uint8_t>> data)
    : data_block(db, id, committed_id, data ? data->size() : 0),
      m_max_size(max_size),
      m_data(data ? std::move(data) : boost::make_shared<const std::vector<std::uint8_t>>()) {}

// Reads are clipped to the data: past the end this returns 0, near the end fewer than `length`
// bytes.
std::size_t external_block::read_raw(std::uint8_t* buffer, std::size_t length, std::size_t offset) {
    if (offset >= m_data->size()) return 0;
    const std::size_t count = std::min(length, m_data->size() - offset);
    if (count) std::memcpy(buffer, m_data->data() + offset, count);
    return count;
}

// Returning itself needs both privacy and an owned buffer; in every other case the bytes are
// copied into a new block with a new id and committed id 0.
boost::shared_ptr<data_block> external_block::private_version() {
    if (is_private() && m_own_data) return shared_from_this();
    return boost::make_shared<external_block>(m_db, m_db->alloc_bid(false), 0, m_max_size,
                                              std::vector<std::uint8_t>(*m_data));
}

void external_block::write_here(const std::uint8_t* buffer, std::size_t length, std::size_t offset) {
    // No bounds check here; write_raw calls check_write first.
    std::memcpy(m_own_data->data() + offset, buffer, length);
}

// A leaf grown step by step (a heap's last page) doubles its room as a
// vector would, but never past its page.
void external_block::resize_here(std::size_t size) {
    // With capacity 100, a 150-byte page and a wanted size of 120, this reserves max(120, min(150,
    // 200)) = 150.
    if (size > m_own_data->capacity())
        m_own_data->reserve(std::max(size, std::min(m_max_size, 2 * m_own_data->capacity())));
    // Added bytes are zero-filled.
    m_own_data->resize(size, 0);
    m_total_size = size;
}

void external_block::write_raw(const std::uint8_t* buffer, std::size_t length, std::size_t offset,
                               boost::shared_ptr<data_block>& slot) {
    check_write(offset, length);
    // An empty write leaves the slot untouched, even for a block that is not private.
    if (length == 0) return;
    // The slot may hold the last reference to this block.
    boost::shared_ptr<data_block> self = shared_from_this();
    // When this block is already private the slot ends up holding the same block, written in
    // place.
    boost::shared_ptr<external_block> changed = boost::static_pointer_cast<external_block>(private_version());
    changed->write_here(buffer, length, offset);
    slot = changed;
}

// A size within the page stays a single leaf; anything larger turns it into a tree through
// resize_data_tree.
void external_block::resize(std::size_t size, boost::shared_ptr<data_block>& slot, int) {
    if (size == m_data->size()) return;
    boost::shared_ptr<data_block> self = shared_from_this();
    if (size <= m_max_size) {
        boost::shared_ptr<external_block> changed = boost::static_pointer_cast<external_block>(private_version());
        changed->resize_here(size);
        slot = changed;
        return;
    }
    slot = resize_data_tree(self, size);
}

boost::shared_ptr<external_block> external_block::get_page(std::size_t index) {
    // A lone leaf is its only page.
    if (index != 0) throw std::out_of_range("index >= get_page_count()");
    return boost::static_pointer_cast<external_block>(shared_from_this());
}

extended_block::extended_block(const database& db, std::uint64_t id, std::uint64_t committed_id, std::uint16_t level,
                               std::size_t child_size, std::size_t total_size, std::vector<std::uint64_t> child_ids,
                               std::vector<boost::shared_ptr<data_block>> child_blocks)
    : data_block(db, id, committed_id, total_size),
      m_level(level),
      m_child_size(child_size),
      m_page_size(layout_for_format(db->get_format_version()).page_size),
      m_child_ids(std::move(child_ids)),
      m_child_blocks(std::move(child_blocks)) {
    // Children not passed in stay null and are opened by get_child_block on first use.
    m_child_blocks.resize(m_child_ids.size());
}

std::uint16_t extended_block::get_stored_size() const {
    // Eight header bytes plus one block id per child.
    return static_cast<std::uint16_t>(8 +
                                      m_child_ids.size() * layout_for_format(m_db->get_format_version()).block_id_size);
}

std::vector<std::uint64_t> extended_block::get_child_ids() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_child_ids;
}

void extended_block::set_child_id(std::size_t index, std::uint64_t id) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (index >= m_child_ids.size()) throw std::out_of_range("index >= m_child_blocks.size()");
    m_child_ids[index] = id;
}

boost::shared_ptr<data_block> extended_block::get_child_block(std::size_t index, bool create) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (index >= m_child_blocks.size()) throw std::out_of_range("index >= m_child_blocks.size()");
    // With create false a missing child comes back null.
    if (!m_child_blocks[index] && create) {
        if (m_child_ids[index] != 0) {
            m_child_blocks[index] = m_db->read_data_block(m_child_ids[index]);
        } else {
            // An id of 0 means the child was never stored: a new one is made at the child size, a
            // page under level 1 and an extended block under level 2.
            if (m_level == 1)
                m_child_blocks[index] = m_db->create_external_block(m_child_size);
            else
                m_child_blocks[index] = m_db->create_extended_block(m_child_size);
            // Whoever shares this block shares the child it now has.
            if (!is_private()) m_child_blocks[index]->mark_shared();
        }
        // The child's id is recorded so the next write of this block names it.
        m_child_ids[index] = m_child_blocks[index]->get_id();
    }
    return m_child_blocks[index];
}

void extended_block::mark_shared() {
    m_shared = true;
    // The children are copied out under the lock and marked after it is released, so the lock is
    // not held while each child takes its own; children never opened are skipped.
    std::vector<boost::shared_ptr<data_block>> children;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        children = m_child_blocks;
    }
    for (const auto& child : children)
        if (child) child->mark_shared();
}

// The children a copy keeps are already not private: they lie below this
// block, which is not.
boost::shared_ptr<data_block> extended_block::private_version() {
    if (is_private()) return shared_from_this();
    std::lock_guard<std::mutex> guard(m_lock);
    // The copy shares the child ids and any opened children and gets a new id with committed id 0.
    return boost::make_shared<extended_block>(m_db, m_db->alloc_bid(true), 0, m_level, m_child_size, m_total_size,
                                              m_child_ids, m_child_blocks);
}

// Before writing a child, it is swapped for its private version in both the cache and the id list,
// so this block names the changed child.
boost::shared_ptr<data_block> extended_block::private_child(std::size_t index) {
    boost::shared_ptr<data_block> child = get_child_block(index, true);
    if (child->is_private()) return child;
    child = child->private_version();
    std::lock_guard<std::mutex> guard(m_lock);
    m_child_blocks[index] = child;
    m_child_ids[index] = child->get_id();
    return child;
}

template <typename F>
void extended_block::for_each_child_span(std::size_t offset, std::size_t length, F f) {
    // Splits a byte range at child boundaries: with a child size of 100, offset 150 and length 120
    // give (child 1, from 50, 50 bytes) then (child 2, from 0, 70 bytes). A callback returning
    // false ends the walk.
    for (std::size_t done = 0; done < length;) {
        const std::size_t at = offset + done;
        const std::size_t within = at % m_child_size;
        const std::size_t chunk = std::min(length - done, m_child_size - within);
        if (!f(at / m_child_size, within, chunk, done)) return;
        done += chunk;
    }
}

std::size_t extended_block::read_raw(std::uint8_t* buffer, std::size_t length, std::size_t offset) {
    if (offset >= m_total_size) return 0;
    std::size_t read = 0;
    // The length is clipped to the total size, and a child's short read stops the walk, so the
    // count returned is what was actually copied.
    for_each_child_span(offset, std::min(length, m_total_size - offset),
                        [&](std::size_t index, std::size_t within, std::size_t chunk, std::size_t done) {
                            const std::size_t got =
                                get_child_block(index, true)->read_raw(buffer + done, chunk, within);
                            read += got;
                            return got == chunk;
                        });
    return read;
}

// Only the children the range touches change (each where it is once it is
// private), so a write costs its own pages and the blocks above them.
void extended_block::write_here(const std::uint8_t* buffer, std::size_t length, std::size_t offset) {
    for_each_child_span(offset, length,
                        [&](std::size_t index, std::size_t within, std::size_t chunk, std::size_t done) {
                            boost::shared_ptr<data_block> child = private_child(index);
                            // The child passed as its own slot is private, so its write happens in
                            // the block private_child stored.
                            child->write_raw(buffer + done, chunk, within, child);
                            return true;
                        });
}

void extended_block::write_raw(const std::uint8_t* buffer, std::size_t length, std::size_t offset,
                               boost::shared_ptr<data_block>& slot) {
    // A write must lie inside the current size; growing takes resize first.
    check_write(offset, length);
    if (length == 0) return;
    boost::shared_ptr<data_block> self = shared_from_this();
    boost::shared_ptr<extended_block> changed = boost::static_pointer_cast<extended_block>(private_version());
    changed->write_here(buffer, length, offset);
    slot = changed;
}

bool extended_block::resize_here(std::size_t size, bool top) {
    const block_layout layout = layout_for_format(m_db->get_format_version());
    // Returns false, changing nothing, when the new size needs another shape: at the top, a
    // different tree level; below it, a level-1 child that would need more than extended_fanout
    // pages.
    check_node_data_size(size, layout);
    const std::size_t pages = page_count_for(size, layout.page_size);
    if (top ? tree_level_for(pages, layout) != m_level : (m_level != 1 || pages > layout.extended_fanout)) return false;
    // At least one child is kept even for size 0.
    const std::size_t count = std::max<std::size_t>(1, (size + m_child_size - 1) / m_child_size);
    std::size_t kept = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        kept = std::min(count, m_child_ids.size());
        m_child_ids.resize(kept);
        m_child_blocks.resize(kept);
    }
    // Every child is full except the last; with a child size of 100 and a size of 250, children 0
    // and 1 want 100 and child 2 wants 50.
    auto wanted = [&](std::size_t index) { return index + 1 < count ? m_child_size : size - index * m_child_size; };
    // The last child kept grows to a full child or takes the new end.
    const std::size_t last = kept - 1;
    // Only the last kept child can be the wrong size: a shrink cuts into it, a growth fills it out
    // to a full child.
    if (kept > 0 && get_child_block(last, true)->get_total_size() != wanted(last)) {
        boost::shared_ptr<data_block> child = private_child(last);
        if (m_level == 1)
            child->resize(wanted(last), child, 1);
        else
            boost::static_pointer_cast<extended_block>(child)->resize_here(wanted(last), false);
    }
    // Children beyond the old end are new zeroed blocks: pages under level 1, level-1 blocks over
    // new pages under level 2.
    for (std::size_t index = kept; index < count; ++index) {
        boost::shared_ptr<data_block> child;
        if (m_level == 1)
            child = m_db->create_external_block(wanted(index));
        else
            child = zero_level1(m_db, layout, wanted(index));
        std::lock_guard<std::mutex> guard(m_lock);
        m_child_ids.push_back(child->get_id());
        m_child_blocks.push_back(child);
    }
    m_total_size = size;
    return true;
}

// A size the tree's level still holds changes the blocks at its end (where
// they are, once private); any other builds the tree anew over the pages.
void extended_block::resize(std::size_t size, boost::shared_ptr<data_block>& slot, int) {
    // The level check comes first so that a size the level cannot hold is rebuilt without making a
    // private copy.
    if (size == m_total_size) return;
    boost::shared_ptr<data_block> self = shared_from_this();
    const block_layout layout = layout_for_format(m_db->get_format_version());
    check_node_data_size(size, layout);
    if (tree_level_for(page_count_for(size, layout.page_size), layout) == m_level) {
        boost::shared_ptr<extended_block> changed = boost::static_pointer_cast<extended_block>(private_version());
        if (changed->resize_here(size, true)) {
            slot = changed;
            return;
        }
    }
    // Reached when the level changes or resize_here refuses the shape.
    slot = resize_data_tree(self, size);
}

std::size_t extended_block::get_page_count() { return page_count_for(m_total_size, m_page_size); }

boost::shared_ptr<external_block> extended_block::get_page(std::size_t index) {
    if (index >= get_page_count()) throw std::out_of_range("index >= get_page_count()");
    // Under level 1 a child is one page, so page i is child i; under level 2 with, say, 4 pages
    // per child, page 9 is page 1 of child 2.
    const std::size_t pages_per_child = m_child_size / m_page_size;
    boost::shared_ptr<data_block> child = get_child_block(index / pages_per_child, true);
    boost::shared_ptr<external_block> page = child->get_page(index % pages_per_child);
    return page;
}

boost::shared_ptr<data_block> resize_data_tree(const boost::shared_ptr<data_block>& current, std::size_t size) {
    const database& db = current->get_db();
    const block_layout layout = layout_for_format(db->get_format_version());
    const std::size_t page = layout.page_size;
    const std::size_t fanout = layout.extended_fanout;
    check_node_data_size(size, layout);
    const std::size_t pages = page_count_for(size, page);

    // Pages below both the old and new counts are reused; pages past the old count are new zeroed
    // leaves, and old pages past the new count are left out of the new tree.
    const std::size_t old_pages = current->get_page_count();
    std::vector<boost::shared_ptr<data_block>> leaves;
    leaves.reserve(pages);
    for (std::size_t i = 0; i < pages; ++i) {
        // Every page is full except the last, which takes the rest; size 0 gives one empty page.
        const std::size_t wanted = i + 1 < pages ? page : size - (pages - 1) * page;
        if (i >= old_pages) {
            leaves.push_back(db->create_external_block(wanted));
            continue;
        }
        boost::shared_ptr<data_block> leaf = current->get_page(i);
        // A reused page of the wrong size is resized through its own slot, so `leaf` becomes
        // whatever block that resize produced.
        if (leaf->get_total_size() != wanted) leaf->resize(wanted, leaf, 1);
        leaves.push_back(leaf);
    }
    // The tree takes the smallest level that holds the pages, matching tree_level_for.
    if (pages == 1) return leaves.front();
    if (pages <= fanout) return level1_over(db, layout, leaves.begin(), leaves.end());

    std::vector<std::uint64_t> ids;
    std::vector<boost::shared_ptr<data_block>> children;
    // Level-1 children take extended_fanout pages each and the last takes the rest: with a fanout
    // of 4, 10 pages give children over 4, 4 and 2 pages.
    for (std::size_t begin = 0; begin < pages; begin += fanout) {
        children.push_back(
            level1_over(db, layout, leaves.begin() + begin, leaves.begin() + std::min(pages, begin + fanout)));
        ids.push_back(children.back()->get_id());
    }
    // Each level-2 child spans page * fanout bytes, which get_page and for_each_child_span rely on
    // to find a child.
    return boost::make_shared<extended_block>(db, db->alloc_bid(true), 0, 2, page * fanout, size, std::move(ids),
                                              std::move(children));
}

subnode_block::subnode_block(const database& db, std::uint64_t id, std::uint64_t committed_id, std::uint16_t level)
    : block_state(id, committed_id), m_db(db), m_layout(layout_for_format(db->get_format_version())), m_level(level) {}

namespace {

// Header of a subnode block, then its entries of three (leaf) or two ids.
std::uint16_t subnode_stored_size(const block_layout& layout, std::size_t count, std::size_t ids_per_entry) {
    // With 8-byte ids and 10 leaf entries this gives 8 + 10 * 3 * 8 = 248 bytes.
    const std::size_t header = layout.block_id_size == 4 ? 4 : 8;
    return static_cast<std::uint16_t>(header + count * ids_per_entry * layout.block_id_size);
}

}  // namespace

subnode_leaf_block::subnode_leaf_block(const database& db, std::uint64_t id, std::uint64_t committed_id, entries values)
    : subnode_block(db, id, committed_id, 0), m_entries(std::move(values)) {}

const std::uint32_t& subnode_leaf_block::get_key(std::size_t pos) const {
    if (pos >= m_entries.size()) throw std::out_of_range("pos >= num_values()");
    return m_entries[pos].first;
}

const subnode_info& subnode_leaf_block::get_value(std::size_t pos) const {
    if (pos >= m_entries.size()) throw std::out_of_range("pos >= num_values()");
    return m_entries[pos].second;
}

std::uint16_t subnode_leaf_block::get_stored_size() const { return subnode_stored_size(m_layout, m_entries.size(), 3); }

subnode_block::insert_result subnode_leaf_block::insert(std::uint32_t key, const subnode_info& entry) {
    // The entries are copied, so this block is left as it was and the caller gets new blocks.
    entries values(m_entries);
    const std::int64_t pos = binary_search(key);
    // An existing key has its value replaced; otherwise the key goes just after the largest
    // smaller key, so keys 10, 20, 30 with 25 give position 2, and a key below all goes first.
    if (pos >= 0 && values[static_cast<std::size_t>(pos)].first == key)
        values[static_cast<std::size_t>(pos)].second = entry;
    else
        values.insert(values.begin() + (pos + 1), std::make_pair(key, entry));
    // A result that fits is returned alone with a null second block.
    if (values.size() <= m_layout.subnode_leaf_capacity)
        return insert_result(boost::make_shared<subnode_leaf_block>(m_db, m_db->alloc_bid(true), 0, std::move(values)),
                             boost::shared_ptr<subnode_block>());
    // An overfull leaf splits with the smaller half on the left: 5 entries give 2 and 3.
    const std::size_t half = values.size() / 2;
    entries right(values.begin() + half, values.end());
    values.resize(half);
    return insert_result(boost::make_shared<subnode_leaf_block>(m_db, m_db->alloc_bid(true), 0, std::move(values)),
                         boost::make_shared<subnode_leaf_block>(m_db, m_db->alloc_bid(true), 0, std::move(right)));
}

boost::shared_ptr<subnode_block> subnode_leaf_block::modify(std::uint32_t key, const subnode_info& entry) {
    const std::int64_t pos = binary_search(key);
    // A missing key throws key_not_found and nothing is built.
    if (pos < 0 || m_entries[static_cast<std::size_t>(pos)].first != key) throw key_not_found<std::uint32_t>(key);
    entries values(m_entries);
    values[static_cast<std::size_t>(pos)].second = entry;
    return boost::make_shared<subnode_leaf_block>(m_db, m_db->alloc_bid(true), 0, std::move(values));
}

subnode_nonleaf_block::subnode_nonleaf_block(const database& db, std::uint64_t id, std::uint64_t committed_id,
                                             std::uint16_t level, child_entries children,
                                             std::vector<boost::shared_ptr<subnode_block>> loaded)
    : subnode_block(db, id, committed_id, level), m_child_entries(std::move(children)), m_children(std::move(loaded)) {
    // Children not given stay null until get_child_block reads them.
    m_children.resize(m_child_entries.size());
}

const std::uint32_t& subnode_nonleaf_block::get_key(std::size_t pos) const {
    if (pos >= m_child_entries.size()) throw std::out_of_range("pos >= num_values()");
    return m_child_entries[pos].first;
}

boost::shared_ptr<subnode_block> subnode_nonleaf_block::get_child_block(std::size_t index) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (index >= m_child_entries.size()) throw std::out_of_range("index >= m_child_blocks.size()");
    // The lock is held across the read, so two callers never load the same child twice.
    if (!m_children[index]) m_children[index] = m_db->read_subnode_block(m_child_entries[index].second);
    return m_children[index];
}

btree_node<std::uint32_t, subnode_info>* subnode_nonleaf_block::get_child(std::size_t pos) {
    // The raw pointer stays valid while this block holds the child in its cache.
    return get_child_block(pos).get();
}

const btree_node<std::uint32_t, subnode_info>* subnode_nonleaf_block::get_child(std::size_t pos) const {
    return get_child_block(pos).get();
}

std::uint16_t subnode_nonleaf_block::get_stored_size() const {
    return subnode_stored_size(m_layout, m_child_entries.size(), 2);
}

std::vector<boost::shared_ptr<subnode_block>> subnode_nonleaf_block::loaded_children() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_children;
}

subnode_block::insert_result subnode_nonleaf_block::insert(std::uint32_t key, const subnode_info& entry) {
    std::int64_t found = binary_search(key);
    // A key below every record still goes to child 0, whose record key is lowered below to match.
    const std::size_t pos = found < 0 ? 0 : static_cast<std::size_t>(found);
    insert_result below = get_child_block(pos)->insert(key, entry);
    child_entries records(m_child_entries);
    std::vector<boost::shared_ptr<subnode_block>> children = loaded_children();
    // The record is relinked to the child's new id, keeping the smaller of the old first key and
    // the new key.
    records[pos] = std::make_pair(std::min(key, records[pos].first), below.first->get_id());
    children[pos] = below.first;
    // When the child split, its right half is linked just after it under its own first key, and
    // the left half's record takes the left's first key.
    if (below.second) {
        records.insert(records.begin() + pos + 1, std::make_pair(below.second->get_key(0), below.second->get_id()));
        children.insert(children.begin() + pos + 1, below.second);
        records[pos].first = below.first->get_key(0);
    }
    // As with a leaf, an overfull block splits its records and cached children at the same point,
    // the left taking the smaller half.
    if (records.size() <= m_layout.subnode_nonleaf_capacity)
        return insert_result(boost::make_shared<subnode_nonleaf_block>(m_db, m_db->alloc_bid(true), 0, m_level,
                                                                       std::move(records), std::move(children)),
                             boost::shared_ptr<subnode_block>());
    const std::size_t half = records.size() / 2;
    child_entries right(records.begin() + half, records.end());
    std::vector<boost::shared_ptr<subnode_block>> right_children(children.begin() + half, children.end());
    records.resize(half);
    children.resize(half);
    return insert_result(boost::make_shared<subnode_nonleaf_block>(m_db, m_db->alloc_bid(true), 0, m_level,
                                                                   std::move(records), std::move(children)),
                         boost::make_shared<subnode_nonleaf_block>(m_db, m_db->alloc_bid(true), 0, m_level,
                                                                   std::move(right), std::move(right_children)));
}

boost::shared_ptr<subnode_block> subnode_nonleaf_block::modify(std::uint32_t key, const subnode_info& entry) {
    const std::int64_t found = binary_search(key);
    // A key below every record cannot be in any child.
    if (found < 0) throw key_not_found<std::uint32_t>(key);
    const std::size_t pos = static_cast<std::size_t>(found);
    boost::shared_ptr<subnode_block> changed = get_child_block(pos)->modify(key, entry);
    child_entries records(m_child_entries);
    std::vector<boost::shared_ptr<subnode_block>> children = loaded_children();
    // The key stays, since modify changes only a value; only the child id is relinked.
    records[pos].second = changed->get_id();
    children[pos] = changed;
    return boost::make_shared<subnode_nonleaf_block>(m_db, m_db->alloc_bid(true), 0, m_level, std::move(records),
                                                     std::move(children));
}

}  // namespace pstcore
