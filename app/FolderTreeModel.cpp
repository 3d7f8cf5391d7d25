/*
 * Presents the controller's TreeNode tree as a one-column Qt item model. Each index carries its
 * TreeNode as the internal pointer, and the invalid index stands for the controller's root node. A
 * node's row is its position among its parent's live children. Each role is answered from the
 * node's data object or by asking the controller. The rows themselves change only through the
 * reset that beginChange and endChange bracket around the controller's tree edits.
 */
#include "FolderTreeModel.h"

#include <QSize>

#include "FolderNodeData.h"
#include "FolderViewController.h"
#include "TreeNode.h"

FolderTreeModel::FolderTreeModel(FolderViewController* controller)
    : QAbstractItemModel(controller), m_controller(controller) {}

// Only indexes made by this model carry a TreeNode pointer; an invalid index maps to null, not to
// the root.
TreeNode* FolderTreeModel::nodeForIndex(const QModelIndex& index) {
    return index.isValid() ? static_cast<TreeNode*>(index.internalPointer()) : nullptr;
}

TreeNode* FolderTreeModel::parentNodeOf(const QModelIndex& parent) const {
    // The invalid index is the top level, whose rows are the root node's children; before any
    // archive is added the root is null and the model has no rows.
    return parent.isValid() ? nodeForIndex(parent) : m_controller->rootNode();
}

// A hidden node, or the root (which has no parent), gets an invalid index; otherwise the row is
// the node's place among its parent's live children.
QModelIndex FolderTreeModel::indexForNode(const TreeNode* node) const {
    if (!node || !node->nodeParent() || !node->isLive()) return QModelIndex();
    const int row = node->nodeParent()->indexOfLiveChild(node);
    return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<TreeNode*>(node));
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0) return QModelIndex();
    TreeNode* parentNode = parentNodeOf(parent);
    TreeNode* child = parentNode ? parentNode->childAtIndex(row) : nullptr;
    return child ? createIndex(row, 0, child) : QModelIndex();
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
    TreeNode* node = nodeForIndex(child);
    TreeNode* parentNode = node ? node->nodeParent() : nullptr;
    // Archive rows sit at the top level, so a node whose parent is the root gets the invalid
    // parent rather than an index for the root.
    if (!parentNode || parentNode == m_controller->rootNode()) return QModelIndex();
    return indexForNode(parentNode);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    TreeNode* node = parentNodeOf(parent);
    return node ? node->numberOfChildren() : 0;
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
    TreeNode* node = nodeForIndex(index);
    if (!node) return Qt::NoItemFlags;
    // Rows only change in a reset, after which the view asks again; meanwhile
    // the view need not lay out, expand or remember a row without rows below.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (node->numberOfChildren() == 0) flags |= Qt::ItemNeverHasChildren;
    return flags;
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
    TreeNode* node = nodeForIndex(index);
    if (!node || !node->nodeData()) return QVariant();
    const ITreeNodeData& data = *node->nodeData();
    switch (role) {
        // The label is the name followed directly by the count text, both from the node's
        // attributed description.
        case Qt::DisplayRole: return data.attributedDescription().name + data.attributedDescription().count;
        case Qt::CheckStateRole: return data.isSelected() ? Qt::Checked : Qt::Unchecked;
        case Qt::DecorationRole: return m_controller->iconForNode(node);
        case Qt::ToolTipRole: {
            const QString tip = m_controller->toolTipForNode(node);
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        // A width of 0 leaves the width to the view; only the height comes from the controller.
        case Qt::SizeHintRole: return QSize(0, m_controller->rowHeight(node));
        // The pointer travels as an integer so a delegate can get the TreeNode back from the role
        // alone.
        case NodeRole: return QVariant::fromValue(reinterpret_cast<quintptr>(node));
        case FolderTypeRole: return data.folderType();
        case ContentCountRole: return static_cast<qlonglong>(data.contentCount());
        case HeaderRowRole: return m_controller->isHeaderRow(node);
        case CountTextRole: return data.attributedDescription().count;
        default: return QVariant();
    }
}
