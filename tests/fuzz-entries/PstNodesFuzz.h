#pragma once
// Fuzz entry of the PST node layers: the bytes as one node's data (and its
// subnodes), read as a heap-on-node, as each kind of BTree-on-heap, as a
// property context, a table context and the named-property map, walked
// whole, then changed. Damaged bytes may only fail with the exceptions the
// layers name; anything else (a crash, a read past a buffer, another
// exception) is a finding.
//
// Input: one byte choosing the format (Unicode, 16-bit, 4 KB pages), the
// node's data length as 16 bits little-endian and the data, then any number
// of subnodes, each a 32-bit node id, a 16-bit length and the data.
#include <algorithm>
#include <cstdint>
#include <ios>
#include <memory>
#include <stdexcept>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "fuzz-entries/FuzzSupport.h"
#include "pst/PSTBTH.h"
#include "pst/PSTExceptions.h"
#include "pst/PSTHeap.h"
#include "pst/PSTMemoryDatabase.h"
#include "pst/PSTNameIdMap.h"
#include "pst/PSTNode.h"
#include "pst/PSTPropertyBag.h"
#include "pst/PSTTable.h"

namespace velquist_test {

// Runs one step; the failures damaged bytes may cause are caught, the rest
// escape to the fuzzer.
template <typename F>
void PstAttempt(F step) {
    try {
        step();
    } catch (const std::logic_error&) {
        // out_of_range, length_error, invalid_argument, key and entry sizes,
        // not_implemented
    } catch (const std::runtime_error&) {
        // database_corrupt and sig_mismatch, the map's index errors, a table
        // that cannot be built
    } catch (const pstcore::key_not_found<std::uint16_t>&) {
    } catch (const pstcore::key_not_found<std::uint32_t>&) {
    } catch (const pstcore::key_not_found<pstcore::guid>&) {
    } catch (const pstcore::key_not_found<pstcore::named_prop>&) {
    } catch (const pstcore::duplicate_key<std::uint32_t>&) {
    } catch (const pstcore::duplicate_key<std::uint16_t>&) {}
}

class PstFuzzInput {
public:
    PstFuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size), m_at(0) {}
    bool Done() const { return m_at >= m_size; }
    std::uint8_t Byte() { return Done() ? 0 : m_data[m_at++]; }
    std::uint32_t Number(int bytes) {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return value;
    }
    std::vector<std::uint8_t> Block() {
        const std::size_t length = std::min<std::size_t>(Number(2), m_size - std::min(m_at, m_size));
        std::vector<std::uint8_t> bytes(m_data + m_at, m_data + m_at + length);
        m_at += length;
        return bytes;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at;
};

inline void PstFillNode(const pstcore::node& n, const std::vector<std::uint8_t>& bytes) {
    n->resize(bytes.size());
    n->write_raw(bytes.data(), bytes.size(), 0);
}

// The node with its data and subnodes, or null when the input names a
// subnode twice.
inline pstcore::node PstFuzzNode(const boost::shared_ptr<pstcore::pst_memory_database>& db, PstFuzzInput& input) {
    // The map's node id, so that the named-property map reads these bytes too.
    pstcore::node top = db->create_node(pstcore::kNidNameIdMap, 0);
    PstFillNode(top, input.Block());
    for (int count = 0; !input.Done() && count < 16; ++count) {
        const std::uint32_t id = input.Number(4);
        std::vector<std::uint8_t> bytes = input.Block();
        try {
            pstcore::node sub = top->create_subnode(id);
            PstFillNode(sub, bytes);
            top->save_subnode(sub);
        } catch (const pstcore::duplicate_key<std::uint32_t>&) {}
    }
    return top;
}

// Every item of the first pages, by heap id.
inline void PstWalkHeap(const pstcore::heap& h) {
    const std::size_t pages = std::min<std::size_t>(h->get_page_count(), 16);
    const std::uint16_t format = h->get_node()->get_db()->get_format_version();
    const unsigned shift = format == pstcore::kFormatUnicode4K ? 19 : 16;
    for (std::size_t page = 0; page < pages; ++page) {
        for (std::uint32_t index = 0; index < 64; ++index) {
            const pstcore::heap_id id = static_cast<pstcore::heap_id>((page << shift) | ((index + 1) << 5));
            bool more = true;
            PstAttempt([&] {
                more = false;
                h->read(id);
                more = true;
            });
            if (!more) break;
        }
    }
}

template <typename K, typename V>
void PstWalkTree(const pstcore::heap& h, K probe, const V& value) {
    typedef pstcore::bth_node<K, V> tree;
    typename tree::ptr root;
    PstAttempt([&] { root = tree::open_root(h, pstcore::get_bth_header_hid(h)); });
    if (!root) return;
    std::vector<K> keys;
    PstAttempt([&] {
        pstcore::for_each_entry(*root, [&](const K& key, const V&) {
            if (keys.size() < 4096) keys.push_back(key);
        });
    });
    for (std::size_t i = 0; i < keys.size(); i += 1 + keys.size() / 16) PstAttempt([&] { root->lookup(keys[i]); });
    PstAttempt([&] { root->lookup(probe); });
    // Changes go through the same damaged bytes.
    PstAttempt([&] { root = root->insert(probe, value); });
    PstAttempt([&] { root->modify(probe, value); });
    if (!keys.empty()) PstAttempt([&] { root->remove(keys.front()); });
    PstAttempt([&] {
        for (int i = 0; i < 8; ++i) root = root->insert(static_cast<K>(probe + i * 977), value);
    });
    PstAttempt([&] { pstcore::for_each_entry(*root, [](const K&, const V&) {}); });
}

inline void PstChangeHeap(const pstcore::heap& h) {
    PstAttempt([&] { h->allocate_heap_item(40); });
    PstAttempt([&] { h->re_allocate_heap_item(0x20, 300); });
    PstAttempt([&] { h->re_allocate_heap_item(0x40, 1); });
    PstAttempt([&] { h->free_heap_item(0x60); });
    PstAttempt([&] { h->allocate_heap_item(3580); });
}

inline void PstWalkPropertyBag(const pstcore::node& n) {
    using namespace pstcore;
    std::unique_ptr<property_bag> bag;
    PstAttempt([&] { bag.reset(new property_bag(n)); });
    if (!bag) return;
    std::vector<prop_tag> tags;
    PstAttempt([&] { tags = bag->get_prop_list(); });
    if (tags.size() > 256) tags.resize(256);
    for (prop_tag tag : tags) {
        PstAttempt([&] { bag->get_prop_type(tag); });
        PstAttempt([&] { bag->size(tag); });
        PstAttempt([&] { bag->get_value_4(tag); });
        PstAttempt([&] { bag->get_value_8(tag); });
        PstAttempt([&] { bag->get_value_variable(tag); });
        PstAttempt([&] {
            hnid_stream_device stream = bag->open_prop_stream(tag);
            char buffer[64];
            for (int i = 0; i < 4 && stream.read(buffer, sizeof buffer) > 0; ++i) {}
            stream.seek(-8, std::ios_base::end);
        });
    }
    PstAttempt([&] { bag->total_size(); });
    const prop_tag first = tags.empty() ? 0x0037001F : tags.front();
    PstAttempt([&] { bag->write_prop(first, std::vector<std::uint8_t>(20, 'a')); });
    PstAttempt([&] { bag->write_prop(first, std::vector<std::uint8_t>(4000, 'b')); });
    PstAttempt([&] { bag->write_prop_string(0x0037001F, L"Subject \u00e9\u4e2d"); });
    PstAttempt([&] { bag->write_prop_mv_string(0x8000101F, {L"ab", L"c"}); });
    PstAttempt([&] { bag->write_inline_prop(0x0E070003, 1); });
    PstAttempt([&] { bag->get_prop_list(); });
}

inline void PstWalkTable(const pstcore::node& n) {
    using namespace pstcore;
    table_ptr t;
    PstAttempt([&] { t = open_table(n); });
    if (!t) return;
    std::vector<prop_tag> columns;
    PstAttempt([&] { columns = t->get_prop_list(); });
    std::uint64_t rows = 0;
    PstAttempt([&] { rows = std::min<std::uint64_t>(t->size(), 64); });
    for (std::uint64_t row = 0; row < rows; ++row) {
        PstAttempt([&] { t->lookup_row(t->get_row_id(row)); });
        for (prop_tag tag : columns) {
            PstAttempt([&] { t->prop_exists(row, tag); });
            PstAttempt([&] { t->get_cell_value(row, tag); });
            PstAttempt([&] { t->read_cell(row, tag); });
            PstAttempt([&] { t->row_prop_size(row, tag); });
        }
    }
    PstAttempt([&] { t->add_column(0x0E080003); });
    PstAttempt([&] { t->add_column(0x0037001E); });
    std::uint64_t added = 0;
    PstAttempt([&] { added = t->add_row(0x12345); });
    PstAttempt([&] { t->set_cell_value(added, 0x0E080003, 7); });
    PstAttempt([&] { t->write_cell(added, 0x0037001E, std::vector<std::uint8_t>{'H', 0, 'i', 0}); });
    PstAttempt([&] { t->write_cell(added, 0x0037001E, std::vector<std::uint8_t>(4000, 'x')); });
    PstAttempt([&] { t->clear_cell(added, 0x0E080003); });
    PstAttempt([&] { t->delete_row(0); });
    PstAttempt([&] { t->save(); });
}

inline void PstWalkNameIdMap(const boost::shared_ptr<pstcore::pst_memory_database>& db) {
    using namespace pstcore;
    std::unique_ptr<name_id_map> map;
    PstAttempt([&] { map.reset(new name_id_map(db)); });
    if (!map) return;
    PstAttempt([&] { map->lookup_by_name(ps_public_strings, L"Keywords"); });
    PstAttempt([&] { map->lookup_by_id(psetid_common, 0x8501); });
    PstAttempt([&] { map->lookup_by_id(ps_mapi, 0x3001); });
    for (std::uint32_t i = 0; i < 32; ++i) PstAttempt([&] { map->read_entry(i); });
    for (std::uint16_t i = 0; i < 8; ++i) PstAttempt([&] { map->get_guid(i); });
    PstAttempt([&] { map->read_string(0); });
    PstAttempt([&] { map->add(named_prop::string(ps_internet_headers, L"content-type")); });
    PstAttempt([&] { map->lookup_or_add(psetid_appointment, 0x8216, true); });
}

inline void FuzzPstNodes(const std::uint8_t* data, std::size_t size) {
    static const std::uint16_t formats[] = {pstcore::kFormatUnicode, pstcore::kFormatAnsi, pstcore::kFormatUnicode4K};
    PstFuzzInput input(data, size);
    auto db = pstcore::pst_memory_database::create(formats[input.Byte() % 3]);
    pstcore::node top = PstFuzzNode(db, input);
    PstAttempt([&] { top->save(); });
    PstWalkNameIdMap(db);

    pstcore::heap h;
    PstAttempt([&] { h = pstcore::heap_impl::open(top); });
    if (!h) return;
    PstWalkHeap(h);
    PstWalkTree<std::uint16_t, pstcore::disk::prop_entry>(h, 0x3001, pstcore::disk::prop_entry{3, 7});
    PstWalkTree<std::uint32_t, std::uint16_t>(h, 0x21, 1);
    PstWalkTree<std::uint32_t, std::uint32_t>(h, 0x21, 1);
    PstWalkPropertyBag(top);
    PstWalkTable(top);
    PstChangeHeap(h);
    PstAttempt([&] { top->save(); });
}

}  // namespace velquist_test
