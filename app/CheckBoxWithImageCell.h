#pragma once
// Draws a row of the folder tree and answers its clicks. A folder row, from
// the left: check box, icon, label (name, then the count in its own style).
// An archive's header row: icon, name, and the close box at the right end.
// A click on the check box, the icon or the label toggles the folder (with
// Ctrl or Alt held: that folder only); a click on the close box removes the
// archive.
#include <QStyledItemDelegate>

class FolderViewController;

class CheckBoxWithImageCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    CheckBoxWithImageCell(FolderViewController* controller, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where a click toggles a folder row, in the view's coordinates.
    QRect toggleRect(const QRect& rowRect, const QModelIndex& index, const QFont& font) const;
    // The close box of a header row.
    static QRect closeBoxRect(const QRect& rowRect);

private:
    FolderViewController* m_controller;
};
