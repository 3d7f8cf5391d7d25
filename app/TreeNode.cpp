#include "TreeNode.h"

void TreeNode::addChild(std::unique_ptr<TreeNode> child) {
    child->m_nodeParent = this;
    m_nodeChildren.push_back(std::move(child));
}

std::unique_ptr<TreeNode> TreeNode::removeChild(const TreeNode* child) {
    for (std::vector<std::unique_ptr<TreeNode>>::iterator it = m_nodeChildren.begin(); it != m_nodeChildren.end();
         ++it) {
        if (it->get() != child) continue;
        std::unique_ptr<TreeNode> removed = std::move(*it);
        m_nodeChildren.erase(it);
        removed->m_nodeParent = nullptr;
        return removed;
    }
    return std::unique_ptr<TreeNode>();
}

std::vector<TreeNode*> TreeNode::children() const {
    std::vector<TreeNode*> live;
    for (const std::unique_ptr<TreeNode>& child : m_nodeChildren)
        if (child->m_isLive) live.push_back(child.get());
    return live;
}

std::vector<TreeNode*> TreeNode::allchildren() const {
    std::vector<TreeNode*> all;
    for (const std::unique_ptr<TreeNode>& child : m_nodeChildren) all.push_back(child.get());
    return all;
}

int TreeNode::numberOfChildren() const {
    int count = 0;
    for (const std::unique_ptr<TreeNode>& child : m_nodeChildren)
        if (child->m_isLive) ++count;
    return count;
}

TreeNode* TreeNode::childAtIndex(int index) const {
    if (index < 0) return nullptr;
    for (const std::unique_ptr<TreeNode>& child : m_nodeChildren) {
        if (!child->m_isLive) continue;
        if (index-- == 0) return child.get();
    }
    return nullptr;
}

int TreeNode::indexOfLiveChild(const TreeNode* child) const {
    int index = 0;
    for (const std::unique_ptr<TreeNode>& each : m_nodeChildren) {
        if (!each->m_isLive) continue;
        if (each.get() == child) return index;
        ++index;
    }
    return -1;
}
