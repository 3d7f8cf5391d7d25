#pragma once
// Fuzz entry of the PST node layers: the bytes as one node's data (and its
// subnodes), read as a heap-on-node and as each kind of BTree-on-heap, walked
// whole, then changed. Damaged bytes may only fail with the exceptions the
// layers name; anything else (a crash, a read past a buffer, another
// exception) is a finding.
//
// Input: one byte choosing the format (Unicode, 16-bit, 4 KB pages), the
// node's data length as 16 bits little-endian and the data, then any number
// of subnodes, each a 32-bit node id, a 16-bit length and the data.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "fuzz-entries/FuzzSupport.h"
#include "pst/PSTBTH.h"
#include "pst/PSTExceptions.h"
#include "pst/PSTHeap.h"
#include "pst/PSTMemoryDatabase.h"
#include "pst/PSTNode.h"

namespace velquist_test {

// Runs one step; the failures damaged bytes may cause are caught, the rest
// escape to the fuzzer.
template <typename F>
void PstAttempt(F step) {
    try {
        step();
    } catch (const std::logic_error&) {
        // out_of_range, length_error, invalid_argument, key and entry sizes
    } catch (const pstcore::database_corrupt&) {
    } catch (const pstcore::key_not_found<std::uint16_t>&) {
    } catch (const pstcore::key_not_found<std::uint32_t>&) {
    } catch (const pstcore::duplicate_key<std::uint32_t>&) {}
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
    pstcore::node top = db->create_node(0x21, 0);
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

inline void FuzzPstNodes(const std::uint8_t* data, std::size_t size) {
    static const std::uint16_t formats[] = {pstcore::kFormatUnicode, pstcore::kFormatAnsi, pstcore::kFormatUnicode4K};
    PstFuzzInput input(data, size);
    auto db = pstcore::pst_memory_database::create(formats[input.Byte() % 3]);
    pstcore::node top = PstFuzzNode(db, input);

    pstcore::heap h;
    PstAttempt([&] { h = pstcore::heap_impl::open(top); });
    if (!h) return;
    PstWalkHeap(h);
    PstWalkTree<std::uint16_t, pstcore::disk::prop_entry>(h, 0x3001, pstcore::disk::prop_entry{3, 7});
    PstWalkTree<std::uint32_t, std::uint16_t>(h, 0x21, 1);
    PstWalkTree<std::uint32_t, std::uint32_t>(h, 0x21, 1);
    PstChangeHeap(h);
    PstAttempt([&] { top->save(); });
}

}  // namespace velquist_test
