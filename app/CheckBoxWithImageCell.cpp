/*
 * Paints and handles clicks for the folder tree's rows: archive header rows get a shaded band, an
 * icon and a close box at the right end, folder rows a check box, an icon, a name and a trailing
 * count in its own font and colour. Painting, sizing and hit-testing all take their geometry from
 * SliceRow, so they agree on where each part lies. A left-button release on a header's close box,
 * or on a folder's check box, icon or label, goes to the controller with the node's selection
 * inverted.
 */
#include "CheckBoxWithImageCell.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "FolderNodeData.h"
#include "FolderTreeModel.h"
#include "FolderViewController.h"
#include "Images.h"
#include "TreeNode.h"

namespace {

const int kCheckBoxGap = 2;
const int kIconGap = 4;
const int kHeaderAreaWidth = 40;
const int kCloseBoxSide = 24;
const int kCloseIconSide = 20;

// The slices of a row, cut from the left: check box (h by h, only on folder
// rows), icon (h by h), title, and the header area at the right end.
struct RowSlices {
    QRect checkBox, icon, title, headerArea;
};

RowSlices SliceRow(const QRect& row, bool drawCheckbox) {
    RowSlices slices;
    const int h = row.height();
    int x = row.left();
    if (drawCheckbox) {
        slices.checkBox = QRect(x, row.top(), h, h);
        x += h + kCheckBoxGap;
    }
    slices.icon = QRect(x, row.top(), h, h);
    x += h + kIconGap;
    // The title takes the width between the icon and the header area, never below zero; a row 200
    // wide and 20 high at x 0 with a check box gives a title from 46, 114 wide.
    slices.title = QRect(x, row.top(), std::max(0, row.right() + 1 - kHeaderAreaWidth - x), h);
    slices.headerArea = QRect(row.right() + 1 - kHeaderAreaWidth, row.top(), kHeaderAreaWidth, h);
    return slices;
}

QRect CenteredIn(const QRect& square, const QSize& size) {
    // Both axes centre within the height, treating the rect as an h-by-h square at its left.
    return QRect(square.left() + (square.height() - size.width()) / 2,
                 square.top() + (square.height() - size.height()) / 2, size.width(), size.height());
}

// Device-independent size, so an image of 40 by 40 pixels at ratio 2 draws as 20 by 20; a null
// image gives an empty size.
QSize LogicalSize(const QPixmap& image) { return image.isNull() ? QSize() : image.size() / image.devicePixelRatio(); }

}  // namespace

CheckBoxWithImageCell::CheckBoxWithImageCell(FolderViewController* controller, QObject* parent)
    : QStyledItemDelegate(parent), m_controller(controller) {}

QRect CheckBoxWithImageCell::closeBoxRect(const QRect& rowRect) {
    // Sliced without a check box, as paint slices header rows, so clicks land where the close box
    // is drawn.
    const RowSlices slices = SliceRow(rowRect, false);
    return CenteredIn(QRect(slices.headerArea.topLeft(), QSize(rowRect.height(), rowRect.height())),
                      QSize(kCloseBoxSide, kCloseBoxSide));
}

QRect CheckBoxWithImageCell::toggleRect(const QRect& rowRect, const QModelIndex& index, const QFont& font) const {
    const RowSlices slices = SliceRow(rowRect, true);
    const QString label = index.data(Qt::DisplayRole).toString();
    // Covers the whole display text, count included, measured in the row's font and cut to the
    // title slice's width.
    QRect title(slices.title.topLeft(), QFontMetrics(font).size(Qt::TextSingleLine, label));
    title.setWidth(std::min(title.width(), slices.title.width()));
    title.setHeight(rowRect.height());
    return slices.checkBox.united(slices.icon).united(title);
}

// Measured from the label alone: the icon is made when the row is first
// drawn, once the row's kind (header or folder) is settled.
QSize CheckBoxWithImageCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // At least 1, so a row still has height when the model gives no size hint.
    const int height = std::max(1, index.data(Qt::SizeHintRole).toSize().height());
    const int label = QFontMetrics(option.font).horizontalAdvance(index.data(Qt::DisplayRole).toString());
    // Two h-wide squares for check box and icon, the gaps, the label and the header area; h 20 and
    // a label of 100 give 186 by 20.
    return QSize(2 * height + kCheckBoxGap + kIconGap + label + kHeaderAreaWidth, height);
}

void CheckBoxWithImageCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const bool header = index.data(FolderTreeModel::HeaderRowRole).toBool();
    const bool highlighted = opt.state & QStyle::State_Selected;

    painter->save();
    if (header) {
        // A band across the whole row marks the archive.
        painter->fillRect(option.rect, opt.palette.color(QPalette::AlternateBase).darker(104));
        painter->setPen(opt.palette.color(QPalette::Mid));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    } else {
        // Cleared so the style draws only the background and selection; the delegate draws text,
        // icon and check box itself below.
        opt.text.clear();
        opt.icon = QIcon();
        opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    }

    // Header rows get no check box slice, so their icon starts at the row's left edge.
    const RowSlices slices = SliceRow(option.rect, !header);
    const QPixmap icon = qvariant_cast<QPixmap>(index.data(Qt::DecorationRole));
    if (!icon.isNull()) {
        const QPixmap shown = highlighted ? DarkenedImage(icon, 0.2) : icon;
        painter->drawPixmap(CenteredIn(slices.icon, LogicalSize(icon)), shown);
    }
    if (!header) {
        QStyleOptionButton box;
        box.state = QStyle::State_Enabled;
        // Only Qt::Checked draws as on; a partial check state draws as off.
        box.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        const int side = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
        box.rect = CenteredIn(slices.checkBox, QSize(side, side));
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
    } else {
        const QPixmap close = ImageNamed(QStringLiteral("Close.png"), QSize(kCloseIconSide, kCloseIconSide));
        if (!close.isNull()) {
            const QRect square(slices.headerArea.topLeft(), QSize(option.rect.height(), option.rect.height()));
            const bool hovered = opt.state & QStyle::State_MouseOver;
            painter->drawPixmap(CenteredIn(square, QSize(kCloseIconSide, kCloseIconSide)),
                                hovered ? DarkenedImage(close, 0.3) : close);
        }
    }

    const QString name = index.data(Qt::DisplayRole).toString();
    const QString count = index.data(FolderTreeModel::CountTextRole).toString();
    // The display text ends with the count text, so dropping the count's length leaves the bare
    // name.
    const QString plainName = name.left(name.size() - count.size());
    const QColor textColor = opt.palette.color(highlighted ? QPalette::HighlightedText : QPalette::Text);
    QFontMetrics nameMetrics(opt.font);
    const QString shownName = nameMetrics.elidedText(plainName, Qt::ElideRight, slices.title.width());
    painter->setFont(opt.font);
    painter->setPen(textColor);
    painter->drawText(slices.title, Qt::AlignVCenter | Qt::AlignLeft, shownName);
    const int used = nameMetrics.horizontalAdvance(shownName);
    // The count is drawn only when the name fit without eliding and width remains, and it is
    // elided into what is left.
    if (!count.isEmpty() && shownName == plainName && used < slices.title.width()) {
        const QFont countFont = CountTextFont();
        QRect rest = slices.title.adjusted(used, 0, 0, 0);
        painter->setFont(countFont);
        painter->setPen(highlighted ? textColor : CountTextColor());
        painter->drawText(rest, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(countFont).elidedText(count, Qt::ElideRight, rest.width()));
    }
    painter->restore();
}

bool CheckBoxWithImageCell::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
    // Presses, other buttons and other events return false and stay with the view.
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const QMouseEvent* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    TreeNode* node = FolderTreeModel::nodeForIndex(index);
    if (!node || !node->nodeData()) return false;
    const QPoint at = mouse->position().toPoint();
    // On a header row only the close box responds, and it inverts the header's selection without
    // the folder-alone choice.
    if (m_controller->isHeaderRow(node)) {
        if (!closeBoxRect(option.rect).contains(at)) return false;
        m_controller->checkBoxClicked(node, !node->nodeData()->isSelected(), false);
        return true;
    }
    if (!toggleRect(option.rect, index, option.font).contains(at)) return false;
    m_controller->checkBoxClicked(node, !node->nodeData()->isSelected(), TicksFolderAlone(mouse->modifiers()));
    return true;
}
