/*
 * Renders the SVG at each listed size and gathers the results into one icon, leaving out sizes
 * that come back null.
 */
#include "host/manifest/app_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace reelmint {

QImage renderAppIcon(int pixels) {
    QSvgRenderer renderer(QStringLiteral(":/icons/reelmint.svg"));
    if (!renderer.isValid() || pixels <= 0) return {};
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // The painter must let go of the image before this local object is returned.
    painter.end();
    return image;
}

QIcon appIcon() {
    QIcon icon;
    for (int size : APP_ICON_SIZES) {
        const QImage image = renderAppIcon(size);
        if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace reelmint
