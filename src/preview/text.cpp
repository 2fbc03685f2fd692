#include "preview/text.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "lib/numbers.h"
#include "preview/fonts.h"

namespace reelmint {

namespace {

std::string alignName(TextAlign align) {
    switch (align) {
        case TextAlign::Left:
            return "left";
        case TextAlign::Right:
            return "right";
        case TextAlign::Center:
            break;
    }
    return "center";
}

std::string num(double v) {
    return formatNumber(v);
}

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}

// "#rgb", "#rrggbb" and "#rrggbbaa" as CSS reads them; other names as Qt does.
QColor cssColor(const std::string& text) {
    const QString s = QString::fromStdString(text).trimmed();
    if (s.startsWith('#') && s.size() == 9) {
        bool ok = false;
        const uint v = s.mid(1).toUInt(&ok, 16);
        if (ok)
            return QColor(int(v >> 24), int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff));
    }
    QColor c = QColor::fromString(s);
    return c.isValid() ? c : QColor(Qt::white);
}

QFont fontOf(const TextLayer& layer) {
    QFont font(QString::fromStdString(layer.font));
    font.setPixelSize(std::max(1, int(jsRound(layer.fontPx))));
    font.setItalic(layer.italic);
    if (layer.weight)
        font.setWeight(QFont::Weight(std::clamp(int(*layer.weight), 1, 1000)));
    else if (layer.bold)
        font.setBold(true);
    // Before anything is measured.
    font.setLetterSpacing(QFont::AbsoluteSpacing, layer.letterSpacingPx);
    font.setKerning(true);
    return font;
}

// Greedy wrapping on white space; a word wider than the box stands alone.
QStringList wrapLines(const QString& text, const QFontMetricsF& metrics, double width) {
    QStringList lines;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const QString& paragraph : text.split('\n')) {
        const QStringList words = paragraph.split(space, Qt::SkipEmptyParts);
        QString line;
        for (const QString& word : words) {
            if (line.isEmpty()) {
                line = word;
                continue;
            }
            const QString joined = line + ' ' + word;
            if (metrics.horizontalAdvance(joined) <= width) {
                line = joined;
            } else {
                lines.push_back(line);
                line = word;
            }
        }
        lines.push_back(line);  // an empty paragraph gives an empty line
    }
    return lines;
}

}  // namespace

std::string textKey(const TextLayer& layer) {
    std::string marks;
    if (layer.bold) marks += 'b';
    if (layer.italic) marks += 'i';
    if (layer.underline) marks += 'u';
    if (layer.strike) marks += 's';
    if (layer.weight) marks += num(*layer.weight);
    std::string key = "text:";
    auto field = [&key](std::string_view part) {
        key.append(part);
        key.push_back('|');
    };
    field(layer.text);
    field(num(layer.fontPx));
    field(layer.color);
    field(alignName(layer.align));
    field(layer.font);
    field(marks);
    field(layer.karaoke ? concat({"k", std::to_string(layer.karaoke->sungChars)}) : std::string());
    field(num(layer.letterSpacingPx));
    field(concat({num(jsRound(layer.box.w)), "x", num(jsRound(layer.box.h))}));
    field(layer.outline ? concat({"o", num(layer.outline->widthPx), ",", layer.outline->color})
                        : std::string());
    field(layer.shadow ? concat({"s", num(layer.shadow->depthPx), ",", layer.shadow->color})
                       : std::string());
    field(layer.bgBox ? concat({"g", layer.bgBox->color, ",", num(layer.bgBox->opacity), ",",
                                num(layer.bgBox->paddingPx)})
                      : std::string());
    key.append(layer.karaoke ? layer.karaoke->secondaryColor : std::string());
    return key;
}

std::optional<QImage> rasterizeText(const TextLayer& layer) {
    // The caption's family must be the bundled face, never a fallback of the machine.
    loadBundledFonts();
    const int width = std::max(1, int(jsRound(layer.box.w)));
    const int height = std::max(1, int(jsRound(layer.box.h)));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.fill(Qt::transparent);

    const QFont font = fontOf(layer);
    const QFontMetricsF metrics(font, &image);
    const double size = layer.fontPx;
    const QStringList lines = wrapLines(QString::fromStdString(layer.text), metrics, width);
    const double lineHeight = 1.25 * size;
    const double block = double(lines.size()) * lineHeight;
    const double anchor = layer.align == TextAlign::Left    ? 0.0
                          : layer.align == TextAlign::Right ? double(width)
                                                            : width / 2.0;
    auto leftOf = [&](double lineWidth) {
        return layer.align == TextAlign::Left    ? anchor
               : layer.align == TextAlign::Right ? anchor - lineWidth
                                                 : anchor - lineWidth / 2;
    };

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor fill = cssColor(layer.color);

    if (layer.bgBox) {
        double blockWidth = 0;
        for (const QString& line : lines)
            blockWidth = std::max(blockWidth, metrics.horizontalAdvance(line));
        const double left = layer.align == TextAlign::Left    ? 0.0
                            : layer.align == TextAlign::Right ? width - blockWidth
                                                              : (width - blockWidth) / 2;
        const double pad = layer.bgBox->paddingPx;
        QColor bg = cssColor(layer.bgBox->color);
        bg.setAlphaF(float(bg.alphaF() * std::clamp(layer.bgBox->opacity, 0.0, 1.0)));
        painter.fillRect(
            QRectF(left - pad, (height - block) / 2 - pad, blockWidth + 2 * pad, block + 2 * pad),
            bg);
    }

    // "middle" baseline: the line's centre plus half of (ascent - descent).
    const double middleShift = (metrics.ascent() - metrics.descent()) / 2;
    std::size_t offset = 0;  // karaoke: UTF-16 units sung before this line
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const double centre = (height - block) / 2 + lineHeight / 2 + double(i) * lineHeight;
        const double baseline = centre + middleShift;
        const double lineWidth = metrics.horizontalAdvance(line);
        const double left = leftOf(lineWidth);
        QPainterPath path;
        path.addText(QPointF(left, baseline), font, line);

        QPen stroke;
        if (layer.outline) {
            stroke = QPen(cssColor(layer.outline->color), 2 * layer.outline->widthPx, Qt::SolidLine,
                          Qt::RoundCap, Qt::RoundJoin);
        }
        if (layer.shadow) {
            // The casting pass, unblurred and offset: the stroke when outlined, else the fill.
            const QColor shadow = cssColor(layer.shadow->color);
            const QPainterPath cast = path.translated(layer.shadow->depthPx, layer.shadow->depthPx);
            if (layer.outline) {
                QPen pen = stroke;
                pen.setColor(shadow);
                painter.strokePath(cast, pen);
            } else {
                painter.fillPath(cast, shadow);
            }
        }
        if (layer.outline) painter.strokePath(path, stroke);

        if (layer.karaoke) {
            const qsizetype sung = qsizetype(std::clamp<long long>(
                (long long)layer.karaoke->sungChars - (long long)offset, 0, line.size()));
            const QString head = line.left(sung);
            const QString tail = line.mid(sung);
            QPainterPath headPath;
            headPath.addText(QPointF(left, baseline), font, head);
            painter.fillPath(headPath, fill);
            if (layer.karaoke->secondaryColor != "transparent" && !tail.isEmpty()) {
                QPainterPath tailPath;
                tailPath.addText(QPointF(left + metrics.horizontalAdvance(head), baseline), font,
                                 tail);
                painter.fillPath(tailPath, cssColor(layer.karaoke->secondaryColor));
            }
            offset += std::size_t(line.size()) + 1;  // the space wrapping removed
        } else {
            painter.fillPath(path, fill);
        }

        if (layer.underline || layer.strike) {
            QPen rule(fill, std::max(1.0, 0.06 * size));
            rule.setCapStyle(Qt::FlatCap);
            painter.setPen(rule);
            if (layer.underline)
                painter.drawLine(QPointF(left, centre + 0.38 * size),
                                 QPointF(left + lineWidth, centre + 0.38 * size));
            if (layer.strike)
                painter.drawLine(QPointF(left, centre), QPointF(left + lineWidth, centre));
        }
    }
    painter.end();
    // The compositor blends straight alpha.
    return image.convertToFormat(QImage::Format_RGBA8888);
}

}  // namespace reelmint
