#pragma once
// The sorted-tree interface shared by the subnode blocks of the node layer
// and the BTree-on-heap: lookup by key, positions, binary search and
// iteration over every leaf entry in key order.
//
// Iteration skips leaves without entries and non-leaf nodes without
// children (a tree read from a damaged or half-emptied node may hold them)
// in a loop, so a long run of them cannot exhaust the stack.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "pst/PSTExceptions.h"

namespace pstcore {

template <typename K, typename V>
class btree_node;
template <typename K, typename V>
class btree_node_leaf;
template <typename K, typename V>
class btree_node_nonleaf;

// Where an iteration stands: a leaf (null while between leaves), the
// position in it, and the non-leaf nodes above it with the child taken.
template <typename K, typename V>
struct btree_iter_state {
    const btree_node_leaf<K, V>* leaf = nullptr;
    std::int64_t position = 0;
    std::vector<std::pair<const btree_node_nonleaf<K, V>*, std::uint32_t>> path;

    bool at_end() const;
    const K& key() const;
    const V& value() const;
};

template <typename K, typename V>
class btree_node {
public:
    virtual ~btree_node() {}
    virtual const V& lookup(const K& key) const = 0;
    virtual const K& get_key(std::size_t pos) const = 0;
    virtual std::size_t num_values() const = 0;
    virtual void first(btree_iter_state<K, V>& state) const = 0;
    virtual void last(btree_iter_state<K, V>& state) const = 0;
    virtual void next(btree_iter_state<K, V>& state) const = 0;
    virtual void prev(btree_iter_state<K, V>& state) const = 0;

    // The position of the largest key not above `key`; -1 when every key is
    // larger (or there is none).
    std::int64_t binary_search(const K& key) const {
        std::size_t lo = 0;
        std::size_t hi = num_values();
        std::size_t mid = hi / 2;
        while (mid < hi) {
            const K& here = get_key(mid);
            if (here < key)
                lo = mid + 1;
            else if (here == key)
                return static_cast<std::int64_t>(mid);
            else
                hi = mid;
            mid = (lo + hi) / 2;
        }
        return static_cast<std::int64_t>(mid) - 1;
    }
};

namespace detail {

// Goes down from `node` to its first (or last) leaf, recording the path.
// Null when a non-leaf node on the way has no children.
template <typename K, typename V>
const btree_node_leaf<K, V>* descend(btree_iter_state<K, V>& state, const btree_node<K, V>* node, bool to_first) {
    for (;;) {
        if (auto leaf = dynamic_cast<const btree_node_leaf<K, V>*>(node)) return leaf;
        auto inner = dynamic_cast<const btree_node_nonleaf<K, V>*>(node);
        if (!inner || inner->num_values() == 0) {
            if (inner) state.path.emplace_back(inner, 0);
            return nullptr;
        }
        const std::uint32_t pos = to_first ? 0 : static_cast<std::uint32_t>(inner->num_values() - 1);
        state.path.emplace_back(inner, pos);
        node = inner->get_child(pos);
    }
}

// From the end of the current leaf to the first entry of the next leaf that
// has one; without such a leaf the state stays at the end of where it was.
template <typename K, typename V>
void step_forward(btree_iter_state<K, V>& state) {
    const btree_iter_state<K, V> saved = state;
    for (;;) {
        std::size_t depth = state.path.size();
        while (depth > 0 && std::size_t(state.path[depth - 1].second) + 1 >= state.path[depth - 1].first->num_values())
            --depth;
        if (depth == 0) {
            state = saved;
            if (state.leaf) state.position = static_cast<std::int64_t>(state.leaf->num_values());
            return;
        }
        state.path.resize(depth);
        const std::uint32_t pos = ++state.path.back().second;
        state.leaf = descend(state, state.path.back().first->get_child(pos), true);
        state.position = 0;
        if (state.leaf && state.leaf->num_values() > 0) return;
    }
}

// From the start of the current leaf to the last entry of the previous leaf
// that has one; without such a leaf the state is left unchanged.
template <typename K, typename V>
void step_backward(btree_iter_state<K, V>& state) {
    const btree_iter_state<K, V> saved = state;
    for (;;) {
        std::size_t depth = state.path.size();
        while (depth > 0 && state.path[depth - 1].second == 0) --depth;
        if (depth == 0) {
            state = saved;
            return;
        }
        state.path.resize(depth);
        const std::uint32_t pos = --state.path.back().second;
        state.leaf = descend(state, state.path.back().first->get_child(pos), false);
        if (state.leaf && state.leaf->num_values() > 0) {
            state.position = static_cast<std::int64_t>(state.leaf->num_values()) - 1;
            return;
        }
    }
}

}  // namespace detail

template <typename K, typename V>
bool btree_iter_state<K, V>::at_end() const {
    return !leaf || position < 0 || static_cast<std::size_t>(position) >= leaf->num_values();
}
template <typename K, typename V>
const K& btree_iter_state<K, V>::key() const {
    return leaf->get_key(static_cast<std::size_t>(position));
}
template <typename K, typename V>
const V& btree_iter_state<K, V>::value() const {
    return leaf->get_value(static_cast<std::size_t>(position));
}

template <typename K, typename V>
class btree_node_leaf : public virtual btree_node<K, V> {
public:
    virtual const V& get_value(std::size_t pos) const = 0;

    const V& lookup(const K& key) const override {
        const std::int64_t pos = this->binary_search(key);
        if (pos < 0 || !(this->get_key(static_cast<std::size_t>(pos)) == key)) throw key_not_found<K>(key);
        return get_value(static_cast<std::size_t>(pos));
    }
    void first(btree_iter_state<K, V>& state) const override {
        state.leaf = this;
        state.position = 0;
        if (this->num_values() == 0) detail::step_forward(state);
    }
    void last(btree_iter_state<K, V>& state) const override {
        state.leaf = this;
        state.position = static_cast<std::int64_t>(this->num_values()) - 1;
        if (this->num_values() == 0) {
            state.position = 0;
            detail::step_backward(state);
        }
    }
    void next(btree_iter_state<K, V>& state) const override {
        if (state.position < static_cast<std::int64_t>(this->num_values())) ++state.position;
        if (state.position >= static_cast<std::int64_t>(this->num_values())) detail::step_forward(state);
    }
    void prev(btree_iter_state<K, V>& state) const override {
        if (state.position > 0)
            --state.position;
        else
            detail::step_backward(state);
    }
};

template <typename K, typename V>
class btree_node_nonleaf : public virtual btree_node<K, V> {
public:
    // The child at a position, opened on first use; the node keeps it.
    virtual btree_node<K, V>* get_child(std::size_t pos) = 0;
    virtual const btree_node<K, V>* get_child(std::size_t pos) const = 0;

    const V& lookup(const K& key) const override {
        const std::int64_t pos = this->binary_search(key);
        if (pos < 0) throw key_not_found<K>(key);
        return get_child(static_cast<std::size_t>(pos))->lookup(key);
    }
    void first(btree_iter_state<K, V>& state) const override {
        state.path.clear();
        state.leaf = detail::descend<K, V>(state, this, true);
        state.position = 0;
        if (!state.leaf || state.leaf->num_values() == 0) detail::step_forward(state);
    }
    void last(btree_iter_state<K, V>& state) const override {
        state.path.clear();
        state.leaf = detail::descend<K, V>(state, this, false);
        if (state.leaf && state.leaf->num_values() > 0) {
            state.position = static_cast<std::int64_t>(state.leaf->num_values()) - 1;
            return;
        }
        state.position = 0;
        detail::step_backward(state);
    }
    // Asked of the last node of the path: moves to the next leaf below it.
    void next(btree_iter_state<K, V>& state) const override { detail::step_forward(state); }
    void prev(btree_iter_state<K, V>& state) const override { detail::step_backward(state); }
};

// Calls f(key, value) for every leaf entry of the tree under `root`, in key
// order.
template <typename K, typename V, typename F>
void for_each_entry(const btree_node<K, V>& root, F f) {
    btree_iter_state<K, V> state;
    root.first(state);
    while (!state.at_end()) {
        f(state.key(), state.value());
        state.leaf->next(state);
    }
}

}  // namespace pstcore
