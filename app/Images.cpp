/*
 * Turns image names into pixmaps drawn from the application's SVG resources, and makes darkened
 * copies of pixmaps.
 */
#include "Images.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

QPixmap ImageNamed(const QString& name, const QSize& size) {
    // Only the stem of the name counts: "Calendar.png" looks up :/images/Calendar.svg.
    const QString path = QStringLiteral(":/images/") + QFileInfo(name).completeBaseName() + QStringLiteral(".svg");
    if (!QFile::exists(path)) return QPixmap();
    QSvgRenderer renderer(path);
    if (!renderer.isValid() || size.isEmpty()) return QPixmap();
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // At a device pixel ratio of 2, an 18 by 18 request gives a 36 by 36 pixmap marked with ratio
    // 2, so it draws at 18 by 18.
    QPixmap image(size * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

QPixmap DarkenedImage(const QPixmap& image, qreal alpha) {
    if (image.isNull()) return QPixmap();
    QPixmap darkened(image.size());
    darkened.setDevicePixelRatio(image.devicePixelRatio());
    darkened.fill(Qt::transparent);
    QPainter painter(&darkened);
    painter.drawPixmap(0, 0, image);
    // SourceAtop keeps the image's alpha, so only its opaque parts are darkened.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(darkened.rect(), QColor(0, 0, 0, qRound(alpha * 255)));
    return darkened;
}
