#pragma once
// A generic node of the folder tree. A node owns its children; a child knows
// its parent without owning it. Hidden (not live) children stay in the tree
// but are skipped by every counting and indexing operation.
//
// The view asks for rows by position and for a node's position all the
// time, so a node keeps its live children in an array, and each live child
// its position there; a change of children or of a child's live state only
// marks that array stale, and the next question rebuilds it once. A tree is
// used by one thread at a time (the one that builds it, then the UI thread).
#include <cstdint>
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
    void setIsLive(bool live);

    // Appends the child and becomes its parent.
    void addChild(std::unique_ptr<TreeNode> child);
    // Removes the child (by identity) and answers it, parent cleared; null
    // when it is not a child of this node.
    std::unique_ptr<TreeNode> removeChild(const TreeNode* child);
    void removeAllChildren();

    // The live children, in order.
    std::vector<TreeNode*> children() const { return liveChildren(); }
    // The same without a copy, for walks that change no children on the way:
    // good until this node's children or their live states change.
    const std::vector<TreeNode*>& liveChildren() const;
    // Every child, live or not, in order.
    std::vector<TreeNode*> allchildren() const;
    // The number of every child, live or not.
    int numberOfAllChildren() const { return static_cast<int>(m_nodeChildren.size()); }
    // The number of live children.
    int numberOfChildren() const { return static_cast<int>(liveChildren().size()); }
    // The child at that position among the live children; null beyond.
    TreeNode* childAtIndex(int index) const;
    // The position of the child among the live children; -1 when it is not a
    // live child.
    int indexOfLiveChild(const TreeNode* child) const;

    // How many children have been looked at to answer which live child is
    // at a position and at which position a live child is, over every node
    // since the program started: what the view's row questions cost, for the
    // tests that check it stays in proportion to the tree.
    static uint64_t childrenLookedAt();

private:
    void liveChildrenChanged() { m_liveChildrenStale = true; }

    std::shared_ptr<ITreeNodeData> m_nodeData;
    std::vector<std::unique_ptr<TreeNode>> m_nodeChildren;
    TreeNode* m_nodeParent = nullptr;
    bool m_isLive = true;
    mutable std::vector<TreeNode*> m_liveChildren;
    mutable bool m_liveChildrenStale = false;
    // The position among the parent's live children, while the parent's
    // array is not stale.
    mutable int m_liveRow = -1;
};
