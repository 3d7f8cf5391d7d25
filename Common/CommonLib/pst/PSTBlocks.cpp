#include "pst/PSTBlocks.h"

#include <algorithm>

#include <boost/make_shared.hpp>

namespace pstcore {

namespace {

std::size_t page_count_for(std::size_t size, std::size_t page) { return size == 0 ? 1 : (size + page - 1) / page; }

}  // namespace

data_block::data_block(const database& db, std::uint64_t id, std::uint64_t committed_id, std::size_t total_size)
    : block_state(id, committed_id), m_db(db), m_total_size(total_size) {}

void data_block::check_record(std::size_t offset, std::size_t size) const {
    if (offset >= m_total_size) throw std::out_of_range("offset >= size()");
    if (size > m_total_size - offset) throw std::out_of_range("sizeof(T) + offset >= size()");
}

void data_block::check_write(std::size_t offset, std::size_t length) const {
    if (offset > m_total_size || length > m_total_size - offset) throw std::out_of_range("size + offset > size()");
}

external_block::external_block(const database& db, std::uint64_t id, std::uint64_t committed_id, std::size_t max_size,
                               std::vector<std::uint8_t> data)
    : data_block(db, id, committed_id, data.size()),
      m_max_size(max_size),
      m_data(boost::make_shared<const std::vector<std::uint8_t>>(std::move(data))) {}

external_block::external_block(const database& db, std::uint64_t id, std::uint64_t committed_id, std::size_t max_size,
                               boost::shared_ptr<const std::vector<std::uint8_t>> data)
    : data_block(db, id, committed_id, data ? data->size() : 0),
      m_max_size(max_size),
      m_data(data ? std::move(data) : boost::make_shared<const std::vector<std::uint8_t>>()) {}

std::size_t external_block::read_raw(std::uint8_t* buffer, std::size_t length, std::size_t offset) {
    if (offset >= m_data->size()) return 0;
    const std::size_t count = std::min(length, m_data->size() - offset);
    if (count) std::memcpy(buffer, m_data->data() + offset, count);
    return count;
}

void external_block::write_raw(const std::uint8_t* buffer, std::size_t length, std::size_t offset,
                               boost::shared_ptr<data_block>& slot) {
    check_write(offset, length);
    if (length == 0) return;
    std::vector<std::uint8_t> data(*m_data);
    std::memcpy(data.data() + offset, buffer, length);
    boost::shared_ptr<data_block> self = shared_from_this();
    slot = boost::make_shared<external_block>(m_db, m_db->alloc_bid(false), 0, m_max_size, std::move(data));
}

void external_block::resize(std::size_t size, boost::shared_ptr<data_block>& slot, int) {
    if (size == m_data->size()) return;
    boost::shared_ptr<data_block> self = shared_from_this();
    if (size <= m_max_size) {
        std::vector<std::uint8_t> data(*m_data);
        data.resize(size, 0);
        slot = boost::make_shared<external_block>(m_db, m_db->alloc_bid(false), 0, m_max_size, std::move(data));
        return;
    }
    slot = resize_data_tree(self, size);
}

boost::shared_ptr<external_block> external_block::get_page(std::size_t index) {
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
    m_child_blocks.resize(m_child_ids.size());
}

std::uint16_t extended_block::get_stored_size() const {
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
    if (!m_child_blocks[index] && create) {
        if (m_child_ids[index] != 0)
            m_child_blocks[index] = m_db->read_data_block(m_child_ids[index]);
        else if (m_level == 1)
            m_child_blocks[index] = m_db->create_external_block(m_child_size);
        else
            m_child_blocks[index] = m_db->create_extended_block(m_child_size);
        m_child_ids[index] = m_child_blocks[index]->get_id();
    }
    return m_child_blocks[index];
}

template <typename F>
void extended_block::for_each_child_span(std::size_t offset, std::size_t length, F f) {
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
    for_each_child_span(offset, std::min(length, m_total_size - offset),
                        [&](std::size_t index, std::size_t within, std::size_t chunk, std::size_t done) {
                            const std::size_t got =
                                get_child_block(index, true)->read_raw(buffer + done, chunk, within);
                            read += got;
                            return got == chunk;
                        });
    return read;
}

void extended_block::write_raw(const std::uint8_t* buffer, std::size_t length, std::size_t offset,
                               boost::shared_ptr<data_block>& slot) {
    check_write(offset, length);
    if (length == 0) return;
    boost::shared_ptr<data_block> self = shared_from_this();
    std::vector<boost::shared_ptr<data_block>> children;
    std::vector<std::uint64_t> ids;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        children = m_child_blocks;
        ids = m_child_ids;
    }
    for_each_child_span(offset, length,
                        [&](std::size_t index, std::size_t within, std::size_t chunk, std::size_t done) {
                            boost::shared_ptr<data_block> changed = get_child_block(index, true);
                            changed->write_raw(buffer + done, chunk, within, changed);
                            children[index] = changed;
                            ids[index] = changed->get_id();
                            return true;
                        });
    slot = boost::make_shared<extended_block>(m_db, m_db->alloc_bid(true), 0, m_level, m_child_size, m_total_size,
                                              std::move(ids), std::move(children));
}

void extended_block::resize(std::size_t size, boost::shared_ptr<data_block>& slot, int) {
    if (size == m_total_size) return;
    boost::shared_ptr<data_block> self = shared_from_this();
    slot = resize_data_tree(self, size);
}

std::size_t extended_block::get_page_count() { return page_count_for(m_total_size, m_page_size); }

boost::shared_ptr<external_block> extended_block::get_page(std::size_t index) {
    if (index >= get_page_count()) throw std::out_of_range("index >= get_page_count()");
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
    if (size > kMaxNodeDataSize) throw std::length_error("size > largest node data");
    const std::size_t pages = page_count_for(size, page);
    if (pages > fanout * fanout) throw std::length_error("size > largest node data");

    const std::size_t old_pages = current->get_page_count();
    std::vector<boost::shared_ptr<data_block>> leaves;
    leaves.reserve(pages);
    for (std::size_t i = 0; i < pages; ++i) {
        const std::size_t wanted = i + 1 < pages ? page : size - (pages - 1) * page;
        if (i >= old_pages) {
            leaves.push_back(db->create_external_block(wanted));
            continue;
        }
        boost::shared_ptr<data_block> leaf = current->get_page(i);
        if (leaf->get_total_size() != wanted) leaf->resize(wanted, leaf, 1);
        leaves.push_back(leaf);
    }
    if (pages == 1) return leaves.front();

    auto make_level1 = [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint64_t> ids;
        std::vector<boost::shared_ptr<data_block>> blocks(leaves.begin() + begin, leaves.begin() + end);
        std::size_t total = 0;
        for (const auto& leaf : blocks) {
            ids.push_back(leaf->get_id());
            total += leaf->get_total_size();
        }
        return boost::make_shared<extended_block>(db, db->alloc_bid(true), 0, 1, page, total, std::move(ids),
                                                  std::move(blocks));
    };
    if (pages <= fanout) return make_level1(0, pages);

    std::vector<std::uint64_t> ids;
    std::vector<boost::shared_ptr<data_block>> children;
    for (std::size_t begin = 0; begin < pages; begin += fanout) {
        children.push_back(make_level1(begin, std::min(pages, begin + fanout)));
        ids.push_back(children.back()->get_id());
    }
    return boost::make_shared<extended_block>(db, db->alloc_bid(true), 0, 2, page * fanout, size, std::move(ids),
                                              std::move(children));
}

subnode_block::subnode_block(const database& db, std::uint64_t id, std::uint64_t committed_id, std::uint16_t level)
    : block_state(id, committed_id), m_db(db), m_layout(layout_for_format(db->get_format_version())), m_level(level) {}

namespace {

// Header of a subnode block, then its entries of three (leaf) or two ids.
std::uint16_t subnode_stored_size(const block_layout& layout, std::size_t count, std::size_t ids_per_entry) {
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
    entries values(m_entries);
    const std::int64_t pos = binary_search(key);
    if (pos >= 0 && values[static_cast<std::size_t>(pos)].first == key)
        values[static_cast<std::size_t>(pos)].second = entry;
    else
        values.insert(values.begin() + (pos + 1), std::make_pair(key, entry));
    if (values.size() <= m_layout.subnode_leaf_capacity)
        return insert_result(boost::make_shared<subnode_leaf_block>(m_db, m_db->alloc_bid(true), 0, std::move(values)),
                             boost::shared_ptr<subnode_block>());
    const std::size_t half = values.size() / 2;
    entries right(values.begin() + half, values.end());
    values.resize(half);
    return insert_result(boost::make_shared<subnode_leaf_block>(m_db, m_db->alloc_bid(true), 0, std::move(values)),
                         boost::make_shared<subnode_leaf_block>(m_db, m_db->alloc_bid(true), 0, std::move(right)));
}

boost::shared_ptr<subnode_block> subnode_leaf_block::modify(std::uint32_t key, const subnode_info& entry) {
    const std::int64_t pos = binary_search(key);
    if (pos < 0 || m_entries[static_cast<std::size_t>(pos)].first != key) throw key_not_found<std::uint32_t>(key);
    entries values(m_entries);
    values[static_cast<std::size_t>(pos)].second = entry;
    return boost::make_shared<subnode_leaf_block>(m_db, m_db->alloc_bid(true), 0, std::move(values));
}

subnode_nonleaf_block::subnode_nonleaf_block(const database& db, std::uint64_t id, std::uint64_t committed_id,
                                             std::uint16_t level, child_entries children,
                                             std::vector<boost::shared_ptr<subnode_block>> loaded)
    : subnode_block(db, id, committed_id, level), m_child_entries(std::move(children)), m_children(std::move(loaded)) {
    m_children.resize(m_child_entries.size());
}

const std::uint32_t& subnode_nonleaf_block::get_key(std::size_t pos) const {
    if (pos >= m_child_entries.size()) throw std::out_of_range("pos >= num_values()");
    return m_child_entries[pos].first;
}

boost::shared_ptr<subnode_block> subnode_nonleaf_block::get_child_block(std::size_t index) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (index >= m_child_entries.size()) throw std::out_of_range("index >= m_child_blocks.size()");
    if (!m_children[index]) m_children[index] = m_db->read_subnode_block(m_child_entries[index].second);
    return m_children[index];
}

btree_node<std::uint32_t, subnode_info>* subnode_nonleaf_block::get_child(std::size_t pos) {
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
    const std::size_t pos = found < 0 ? 0 : static_cast<std::size_t>(found);
    insert_result below = get_child_block(pos)->insert(key, entry);
    child_entries records(m_child_entries);
    std::vector<boost::shared_ptr<subnode_block>> children = loaded_children();
    records[pos] = std::make_pair(std::min(key, records[pos].first), below.first->get_id());
    children[pos] = below.first;
    if (below.second) {
        records.insert(records.begin() + pos + 1, std::make_pair(below.second->get_key(0), below.second->get_id()));
        children.insert(children.begin() + pos + 1, below.second);
        records[pos].first = below.first->get_key(0);
    }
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
    if (found < 0) throw key_not_found<std::uint32_t>(key);
    const std::size_t pos = static_cast<std::size_t>(found);
    boost::shared_ptr<subnode_block> changed = get_child_block(pos)->modify(key, entry);
    child_entries records(m_child_entries);
    std::vector<boost::shared_ptr<subnode_block>> children = loaded_children();
    records[pos].second = changed->get_id();
    children[pos] = changed;
    return boost::make_shared<subnode_nonleaf_block>(m_db, m_db->alloc_bid(true), 0, m_level, std::move(records),
                                                     std::move(children));
}

}  // namespace pstcore
