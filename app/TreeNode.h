#pragma once
// A generic node of the folder tree. A node owns its children; a child knows
// its parent without owning it. Hidden (not live) children stay in the tree
// but are skipped by every counting and indexing operation.
#include <memory>
#include <vector>

class ITreeNodeData;

class TreeNode {
public:
    explicit TreeNode(std::shared_ptr<ITreeNodeData> data) : m_nodeData(std::move(data)) {}
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;

    // Null for the invisible root.
    const std::shared_ptr<ITreeNodeData>& nodeData() const { return m_nodeData; }
    TreeNode* nodeParent() const { return m_nodeParent; }

    bool isLive() const { return m_isLive; }
    void setIsLive(bool live) { m_isLive = live; }

    // Appends the child and becomes its parent.
    void addChild(std::unique_ptr<TreeNode> child);
    // Removes the child (by identity) and answers it, parent cleared; null
    // when it is not a child of this node.
    std::unique_ptr<TreeNode> removeChild(const TreeNode* child);
    void removeAllChildren() { m_nodeChildren.clear(); }

    // The live children, in order.
    std::vector<TreeNode*> children() const;
    // Every child, live or not, in order.
    std::vector<TreeNode*> allchildren() const;
    // The number of live children.
    int numberOfChildren() const;
    // The child at that position among the live children; null beyond.
    TreeNode* childAtIndex(int index) const;
    // The position of the child among the live children; -1 when it is not a
    // live child.
    int indexOfLiveChild(const TreeNode* child) const;

private:
    std::shared_ptr<ITreeNodeData> m_nodeData;
    std::vector<std::unique_ptr<TreeNode>> m_nodeChildren;
    TreeNode* m_nodeParent = nullptr;
    bool m_isLive = true;
};
