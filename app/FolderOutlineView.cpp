/*
 * Shows the folder tree and routes its input. CheckBoxWithImageCell draws each row and handles
 * clicks, while header rows get no branch lines. An empty view paints a drop hint. Space toggles
 * the current folder through the controller. Drags are allowed whole-view and forwarded as local
 * file paths to the controller's store view delegate, which decides whether to accept them.
 */
#include "FolderOutlineView.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>

#include "CheckBoxWithImageCell.h"
#include "FolderNodeData.h"
#include "FolderTreeModel.h"
#include "FolderViewController.h"
#include "IStoreViewDelegate.h"
#include "TreeNode.h"

FolderOutlineView::FolderOutlineView(FolderViewController* controller, QWidget* parent)
    : QTreeView(parent), m_controller(controller), m_cell(new CheckBoxWithImageCell(controller, this)) {
    setObjectName(QStringLiteral("folderView"));
    setItemDelegate(m_cell);
    setHeaderHidden(true);
    // No expand arrows at the top level; header rows stand there.
    setRootIsDecorated(false);
    setUniformRowHeights(false);
    setIndentation(18);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    // The view takes drops but never starts drags.
    setDragDropMode(QAbstractItemView::DropOnly);
    header()->setObjectName(QStringLiteral("folderViewHeader"));
    header()->setStretchLastSection(true);
}

void FolderOutlineView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
    // Header rows draw no branch lines or arrows.
    if (index.data(FolderTreeModel::HeaderRowRole).toBool()) return;
    QTreeView::drawBranches(painter, rect, index);
}

void FolderOutlineView::paintEvent(QPaintEvent* event) {
    QTreeView::paintEvent(event);
    // The hint is painted over the view only when there is no model or it has no rows.
    if (model() && model()->rowCount() > 0) return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
                     tr("Drop Outlook for Mac archives (.olm) here,\nor click Add Archives."));
}

void FolderOutlineView::keyPressEvent(QKeyEvent* event) {
    TreeNode* node = FolderTreeModel::nodeForIndex(currentIndex());
    // Space applies only to a current row that has data and is not a header. It flips that row's
    // check state, and the modifiers decide whether only that folder is affected.
    if (event->key() == Qt::Key_Space && node && node->nodeData() && !m_controller->isHeaderRow(node)) {
        m_controller->checkBoxClicked(node, !node->nodeData()->isSelected(), TicksFolderAlone(event->modifiers()));
        return;
    }
    QTreeView::keyPressEvent(event);
}

// Only local files are kept; other URLs are skipped, and data without URLs gives an empty list.
QStringList FolderOutlineView::fileNamesOfDrag(const QMimeData* data) {
    QStringList names;
    if (!data || !data->hasUrls()) return names;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) names.append(url.toLocalFile());
    return names;
}

bool FolderOutlineView::validateDrop(const QMimeData* data) const {
    IStoreViewDelegate* delegate = m_controller->storeViewDelegate();
    // With no delegate, every drag is refused.
    return delegate && delegate->validateDrop(fileNamesOfDrag(data));
}

// A drop is for the whole view, never onto a row.
void FolderOutlineView::dragEnterEvent(QDragEnterEvent* event) {
    if (validateDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FolderOutlineView::dragMoveEvent(QDragMoveEvent* event) {
    if (validateDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Accepting the leave does nothing here, since the view shows no drop indicator.
void FolderOutlineView::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

void FolderOutlineView::dropEvent(QDropEvent* event) {
    IStoreViewDelegate* delegate = m_controller->storeViewDelegate();
    // The delegate decides whether the files are taken; the drop is refused when there is no
    // delegate.
    if (delegate && delegate->acceptDrop(fileNamesOfDrag(event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}
