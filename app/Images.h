#pragma once
// The application's images. They are looked up by the names the controllers
// give ("Calendar.png") and drawn from the application's own SVG of the same
// stem, at the size asked for.
#include <QPixmap>
#include <QSize>
#include <QString>

// A null pixmap when the application has no image of that name.
QPixmap ImageNamed(const QString& name, const QSize& size);

// The image with black at the given alpha laid over its opaque parts only
// (the row's highlighted images use 0.2, a pressed close box 0.3).
QPixmap DarkenedImage(const QPixmap& image, qreal alpha);
