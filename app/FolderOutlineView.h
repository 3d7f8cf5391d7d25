#pragma once
// The folder tree's view: header rows without a disclosure triangle, a hint
// while no archive is shown, Space to toggle the current folder (Ctrl+Space
// or Alt+Space: that folder only), and archive files dropped from a file manager.
#include <QStringList>
#include <QTreeView>

class FolderViewController;
class CheckBoxWithImageCell;

class FolderOutlineView : public QTreeView {
    Q_OBJECT
public:
    FolderOutlineView(FolderViewController* controller, QWidget* parent);

    CheckBoxWithImageCell* cell() const { return m_cell; }
    // The local file paths a drag carries.
    static QStringList fileNamesOfDrag(const QMimeData* data);

protected:
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool validateDrop(const QMimeData* data) const;

    FolderViewController* m_controller;
    CheckBoxWithImageCell* m_cell;
};
