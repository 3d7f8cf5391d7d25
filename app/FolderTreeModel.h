#pragma once
// The folder tree's rows as an item model: one column, one row per live
// node, the controller answering for check states, icons, tooltips and row
// heights.
#include <QAbstractItemModel>

class FolderViewController;
class TreeNode;

class FolderTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        NodeRole = Qt::UserRole + 1,  // the TreeNode, as a quintptr
        FolderTypeRole,               // the node's folder type (7 shown as 4)
        ContentCountRole,             // the folder's item count, negative when unknown
        HeaderRowRole,                // an archive's header row
        CountTextRole,                // the count part of the label
    };

    explicit FolderTreeModel(FolderViewController* controller);

    static TreeNode* nodeForIndex(const QModelIndex& index);
    QModelIndex indexForNode(const TreeNode* node) const;

    // Brackets a change of which rows exist.
    void beginChange() { beginResetModel(); }
    void endChange() { endResetModel(); }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    TreeNode* parentNodeOf(const QModelIndex& parent) const;

    FolderViewController* m_controller;
};
