/*
 * Keeps each node's children as owned pointers and caches the live ones in order, together with
 * each live child's row among them. Any change to the children, or to a child's live state, only
 * sets the parent's stale flag. The next positional question rebuilds the cache in one pass. A
 * global counter adds the full child count on each rebuild, so tests can see how much rebuilding
 * the view causes.
 */
#include "TreeNode.h"

#include <atomic>

namespace {

std::atomic<uint64_t> g_childrenLookedAt(0);

}  // namespace

uint64_t TreeNode::childrenLookedAt() { return g_childrenLookedAt.load(); }

void TreeNode::setIsLive(bool live) {
    // Unchanged states return early, so the parent's cache is not marked stale and rebuilt for
    // nothing.
    if (live == m_isLive) return;
    m_isLive = live;
    if (m_nodeParent) m_nodeParent->liveChildrenChanged();
}

void TreeNode::addChild(std::unique_ptr<TreeNode> child) {
    child->m_nodeParent = this;
    m_nodeChildren.push_back(std::move(child));
    liveChildrenChanged();
}

std::unique_ptr<TreeNode> TreeNode::removeChild(const TreeNode* child) {
    for (std::vector<std::unique_ptr<TreeNode>>::iterator it = m_nodeChildren.begin(); it != m_nodeChildren.end();
         ++it) {
        if (it->get() != child) continue;
        std::unique_ptr<TreeNode> removed = std::move(*it);
        m_nodeChildren.erase(it);
        removed->m_nodeParent = nullptr;
        liveChildrenChanged();
        return removed;
    }
    return std::unique_ptr<TreeNode>();
}

void TreeNode::removeAllChildren() {
    m_nodeChildren.clear();
    liveChildrenChanged();
}

const std::vector<TreeNode*>& TreeNode::liveChildren() const {
    if (!m_liveChildrenStale) return m_liveChildren;
    m_liveChildren.clear();
    for (const std::unique_ptr<TreeNode>& child : m_nodeChildren) {
        if (!child->m_isLive) continue;
        // Example: children A live, B hidden, C live give A row 0 and C row 1, and the counter
        // grows by 3; B's row is left as it was, and indexOfLiveChild never reads it because it
        // rejects non-live children.
        child->m_liveRow = static_cast<int>(m_liveChildren.size());
        m_liveChildren.push_back(child.get());
    }
    g_childrenLookedAt.fetch_add(m_nodeChildren.size(), std::memory_order_relaxed);
    m_liveChildrenStale = false;
    return m_liveChildren;
}

std::vector<TreeNode*> TreeNode::allchildren() const {
    std::vector<TreeNode*> all;
    all.reserve(m_nodeChildren.size());
    for (const std::unique_ptr<TreeNode>& child : m_nodeChildren) all.push_back(child.get());
    return all;
}

TreeNode* TreeNode::childAtIndex(int index) const {
    const std::vector<TreeNode*>& live = liveChildren();
    return index >= 0 && static_cast<size_t>(index) < live.size() ? live[index] : nullptr;
}

int TreeNode::indexOfLiveChild(const TreeNode* child) const {
    if (!child || child->m_nodeParent != this || !child->m_isLive) return -1;
    // Called only to rebuild a stale cache, which refreshes the child's m_liveRow before it is
    // read.
    liveChildren();
    return child->m_liveRow;
}
