/*
 * Paints the inspector's pictures with QPainter in a 16-unit grid, so one set of coordinates
 * serves at any pixel size. A drawing function makes a Canvas, strokes through its painter and
 * returns what done() hands back, which ends the painting. Nothing is cached: a call paints afresh
 * in the colour it is given.
 */
#include "ui/inspector/inspector_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace reelmint::inspector {

namespace {

// A transparent square of `px` logical pixels for the screen's scale, its painter set to a
// 16-unit grid.
struct Canvas {
    explicit Canvas(int px) {
        // The pixmap is sized in device pixels and then tagged with the ratio: 16 px at ratio 2
        // gives 32 × 32 device pixels that still lay out as 16. The ratio is 1 when there is no
        // application object.
        const qreal ratio = qApp ? qApp->devicePixelRatio() : 1;
        pixmap = QPixmap(int(px * ratio), int(px * ratio));
        pixmap.setDevicePixelRatio(ratio);
        // A new QPixmap holds undefined pixels until it is filled.
        pixmap.fill(Qt::transparent);
        painter.begin(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(px / 16.0, px / 16.0);
    }
    QPixmap done() {
        painter.end();
        return pixmap;
    }
    QPixmap pixmap;
    // Declared after the pixmap so that it is destroyed first; a painter must not outlive its
    // device.
    QPainter painter;
};

}  // namespace

QIcon stopwatchIcon(const QColor& colour) {
    Canvas c(16);
    QPainter& p = c.painter;
    p.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(8, 9.5), 5.2, 5.2);
    p.drawLine(QPointF(6.5, 2), QPointF(9.5, 2));
    p.drawLine(QPointF(8, 2), QPointF(8, 4.3));
    p.drawLine(QPointF(12.2, 4.6), QPointF(13.2, 3.6));
    p.drawLine(QPointF(8, 9.5), QPointF(10.2, 7.3));
    return QIcon(c.done());
}

QPixmap kindPixmap(const std::string& kind, const QColor& colour, int px) {
    Canvas c(px);
    QPainter& p = c.painter;
    p.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (kind == "audio") {
        p.setBrush(colour);
        p.drawEllipse(QPointF(5, 12), 2.4, 1.9);
        p.drawEllipse(QPointF(12, 10.5), 2.4, 1.9);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(7.3, 12), QPointF(7.3, 3.5));
        p.drawLine(QPointF(14.3, 10.5), QPointF(14.3, 2));
        p.drawLine(QPointF(7.3, 3.5), QPointF(14.3, 2));
    } else if (kind == "text") {
        p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2.5, 2.5);
        p.drawLine(QPointF(5, 5), QPointF(11, 5));
        p.drawLine(QPointF(8, 5), QPointF(8, 12));
    } else {
        p.drawRect(QRectF(1.5, 6.5, 13, 8));
        QPainterPath bar;
        bar.moveTo(1.5, 6.5);
        bar.lineTo(1, 3);
        bar.lineTo(13.5, 1.2);
        bar.lineTo(14.5, 4.7);
        p.drawPath(bar);
        p.drawLine(QPointF(5, 2.5), QPointF(6.5, 5.8));
        p.drawLine(QPointF(9.5, 1.9), QPointF(11, 5.2));
    }
    return c.done();
}

}  // namespace reelmint::inspector
