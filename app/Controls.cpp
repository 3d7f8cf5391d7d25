/*
 * Opens an image's address only when the left button is released inside the image and an address
 * is set. Lets a whole-number field treat an empty text as "0", with the cursor put after that
 * zero.
 */
#include "Controls.h"

#include <QMouseEvent>

#include "Workspace.h"

URLImageView::URLImageView(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

void URLImageView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && !m_URLString.isEmpty())
        OpenURLOrSayWhere(QUrl(m_URLString));
    QLabel::mouseReleaseEvent(event);
}

QValidator::State OnlyIntegerValueFormatter::validate(QString& input, int& position) const {
    if (input.isEmpty()) {
        input = QStringLiteral("0");
        position = 1;
        return Acceptable;
    }
    bool ok = false;
    const int value = input.trimmed().toInt(&ok);
    return ok && value >= 0 ? Acceptable : Invalid;
}
