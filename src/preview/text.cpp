#include "preview/text.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>
#include <QRgba64>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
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

// A zeroed buffer of four bytes a pixel. calloc hands out fresh pages without writing to
// them and a caption leaves most of its box empty, so only the rows drawn on are touched.
class ZeroedPixels {
public:
    static std::optional<ZeroedPixels> make(int width, int height) {
        const std::size_t pixels = std::size_t(width) * std::size_t(height);
        if (pixels > std::numeric_limits<std::size_t>::max() / 4) return std::nullopt;
        void* data = std::calloc(pixels, 4);
        if (data == nullptr) return std::nullopt;
        return ZeroedPixels(static_cast<uchar*>(data), width, height);
    }

    // The buffer as an image it keeps owning.
    QImage view(QImage::Format format) {
        return QImage(data_.get(), width_, height_, 4 * width_, format);
    }

    // Premultiplied pixels in rows [top, bottom) made straight, as Format_RGBA8888 (every other
    // row is still zero, transparent in either form); the image then owns the buffer. Qt
    // converts a few rows at a time: a result the size of the rows would be fresh pages.
    QImage toStraightAlpha(int top, int bottom) && {
        const qsizetype stride = 4 * qsizetype(width_);
        const int step = int(std::max<qsizetype>(1, 64 * 1024 / stride));
        for (int y = top; y < bottom; y += step) {
            const int rows = std::min(step, bottom - y);
            uchar* first = data_.get() + y * stride;
            const QImage straight =
                QImage(first, width_, rows, stride, QImage::Format_ARGB32_Premultiplied)
                    .convertToFormat(QImage::Format_RGBA8888);
            for (int r = 0; r < rows; ++r)
                std::memcpy(first + r * stride, straight.constScanLine(r), std::size_t(stride));
        }
        uchar* data = data_.release();
        return QImage(data, width_, height_, 4 * width_, QImage::Format_RGBA8888, std::free, data);
    }

private:
    struct Free {
        void operator()(uchar* p) const { std::free(p); }
    };
    ZeroedPixels(uchar* data, int width, int height)
        : data_(data), width_(width), height_(height) {}
    std::unique_ptr<uchar, Free> data_;
    int width_;
    int height_;
};

// A path's closed outlines in groups so far apart that no pixel lies within `reach` (plus the
// rasteriser's smoothing) of two groups: each group then covers exactly the pixels it covers
// as part of the whole path, filled or stroked `reach` wide. The rasteriser's time grows much
// faster than a path's length, so a line drawn group by group (about a word each) is several
// times faster than the line as one path.
std::vector<QPainterPath> separatePieces(const QPainterPath& path, double reach) {
    struct Outline {
        int first = 0;
        int end = 0;  // elements [first, end)
        double left = 0, top = 0, right = 0, bottom = 0;
    };
    std::vector<Outline> outlines;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo() || outlines.empty()) outlines.push_back({i, i, e.x, e.y, e.x, e.y});
        Outline& o = outlines.back();
        o.end = i + 1;
        o.left = std::min(o.left, e.x);
        o.right = std::max(o.right, e.x);
        o.top = std::min(o.top, e.y);
        o.bottom = std::max(o.bottom, e.y);
    }
    // Outlines whose widened bounds meet share a group (union-find over the few outlines of a
    // line).
    const double margin = reach + 2;
    std::vector<std::size_t> group(outlines.size());
    for (std::size_t i = 0; i < group.size(); ++i) group[i] = i;
    auto root = [&group](std::size_t i) {
        while (group[i] != i) i = group[i] = group[group[i]];
        return i;
    };
    for (std::size_t i = 0; i < outlines.size(); ++i)
        for (std::size_t j = i + 1; j < outlines.size(); ++j) {
            const Outline& a = outlines[i];
            const Outline& b = outlines[j];
            if (a.left - margin <= b.right + margin && b.left - margin <= a.right + margin &&
                a.top - margin <= b.bottom + margin && b.top - margin <= a.bottom + margin)
                group[root(j)] = root(i);
        }
    std::vector<QPainterPath> pieces;
    std::vector<std::size_t> pieceOf(outlines.size(), outlines.size());
    for (std::size_t i = 0; i < outlines.size(); ++i) {
        std::size_t& index = pieceOf[root(i)];
        if (index == outlines.size()) {
            index = pieces.size();
            pieces.emplace_back();
            pieces.back().setFillRule(path.fillRule());
        }
        QPainterPath& piece = pieces[index];
        for (int k = outlines[i].first; k < outlines[i].end; ++k) {
            const QPainterPath::Element e = path.elementAt(k);
            if (e.isMoveTo()) {
                piece.moveTo(e);
            } else if (e.isLineTo()) {
                piece.lineTo(e);
            } else if (e.isCurveTo() && k + 2 < outlines[i].end) {
                piece.cubicTo(e, path.elementAt(k + 1), path.elementAt(k + 2));
                k += 2;
            }
        }
    }
    return pieces;
}

// x's four bytes times a / 255, rounded, as the painter's blending computes it.
quint32 byteMul(quint32 x, quint32 a) {
    quint32 t = (x & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return x | t;
}

// A solid premultiplied colour over `dest` at `coverage`, as the painter fills a smoothed
// edge pixel.
quint32 overAtCoverage(quint32 dest, quint32 color, quint32 coverage) {
    if (coverage != 255) color = byteMul(color, coverage);
    return color + byteMul(dest, 255 - qAlpha(color));
}

// A zeroed premultiplied scratch image, kept per thread while it is small: fresh pages cost
// more than the drawing.
class MaskScratch {
public:
    QImage take(int width, int height) {
        const std::size_t pixels = std::size_t(width) * std::size_t(height);
        thread_local std::vector<quint32> kept;
        std::vector<quint32>& buffer = pixels <= KEEP_PIXELS ? kept : own_;
        if (buffer.size() < pixels) buffer.resize(pixels);
        std::fill_n(buffer.begin(), pixels, 0u);
        return QImage(reinterpret_cast<uchar*>(buffer.data()), width, height, 4 * width,
                      QImage::Format_ARGB32_Premultiplied);
    }

private:
    static constexpr std::size_t KEEP_PIXELS = 1 << 20;
    std::vector<quint32> own_;
};

// A painter on the caption's image that remembers the rows it drew on.
class CaptionPainter {
public:
    explicit CaptionPainter(QImage& image)
        : image_(image), painter_(&image), height_(image.height()) {
        painter_.setRenderHint(QPainter::Antialiasing);
        painter_.setRenderHint(QPainter::TextAntialiasing);
    }

    void fillRect(const QRectF& rect, const QColor& color) {
        painter_.fillRect(rect, color);
        touch(rect, 0);
    }

    void fillPieces(const std::vector<QPainterPath>& pieces, const QColor& color,
                    QPointF offset = {}) {
        for (const QPainterPath& piece : pieces) {
            const QPainterPath moved = offset.isNull() ? piece : piece.translated(offset);
            painter_.fillPath(moved, color);
            touch(moved.controlPointRect(), 0);
        }
    }

    void strokePieces(const std::vector<QPainterPath>& pieces, const QPen& pen,
                      QPointF offset = {}) {
        for (const QPainterPath& piece : pieces) {
            const QPainterPath moved = offset.isNull() ? piece : piece.translated(offset);
            painter_.strokePath(moved, pen);
            touch(moved.controlPointRect(), pen.widthF() / 2);
        }
    }

    // The pieces stroked, after their shadow: the same stroke `depth` pixels right and down in
    // `shadow`. The stroke is rasterised once, into a coverage mask, and blended twice as the
    // painter blends a solid colour: the pixels of two strokes for the work of one.
    void strokePiecesWithShadow(const std::vector<QPainterPath>& pieces, const QPen& pen,
                                const QColor& shadow, int depth) {
        if (pieces.empty()) return;
        QRectF bounds;
        for (const QPainterPath& piece : pieces) bounds |= piece.controlPointRect();
        const double spread = pen.widthF() / 2 + 2;
        bounds.adjust(-spread, -spread, spread, spread);
        // What lands in the image as outline or as shadow, so also a little beyond it.
        const QRect reach =
            QRect(QPoint(0, 0), image_.size()) | QRect(QPoint(-depth, -depth), image_.size());
        const QRect area = bounds.toAlignedRect() & reach;
        if (area.isEmpty()) return;
        const int left = area.left();
        const int top = area.top();
        const int width = area.width();
        const int height = area.height();
        MaskScratch scratch;
        QImage mask = scratch.take(width, height);
        {
            QPainter maskPainter(&mask);
            maskPainter.setRenderHint(QPainter::Antialiasing);
            maskPainter.translate(-left, -top);
            QPen white = pen;
            white.setColor(Qt::white);
            for (const QPainterPath& piece : pieces) maskPainter.strokePath(piece, white);
        }
        blendMask(mask, left + depth, top + depth, shadow);
        blendMask(mask, left, top, pen.color());
        touch(QRectF(left, top, width, height), 0);
        touch(QRectF(left + depth, top + depth, width, height), 0);
    }

    void drawLine(QPointF from, QPointF to, const QPen& pen) {
        painter_.setPen(pen);
        painter_.drawLine(from, to);
        touch(QRectF(from, to).normalized(), pen.widthF() / 2);
    }

    // Ends the painting: the rows [top, bottom) that may hold a drawn pixel.
    std::pair<int, int> finish() {
        painter_.end();
        if (top_ > bottom_) return {0, 0};
        // Two rows more each way for the smoothing of edges.
        const auto clampRow = [this](double y) { return int(std::clamp(y, 0.0, double(height_))); };
        return {clampRow(std::floor(top_) - 2), clampRow(std::ceil(bottom_) + 2)};
    }

private:
    // The mask's coverage (its alpha) of `color`, blended with its top left at (x, y).
    void blendMask(const QImage& mask, int x, int y, const QColor& color) {
        const quint32 premultiplied = qPremultiply(color.rgba64()).toArgb32();
        const int fromRow = std::max(0, -y);
        const int toRow = std::min(mask.height(), image_.height() - y);
        const int fromColumn = std::max(0, -x);
        const int toColumn = std::min(mask.width(), image_.width() - x);
        for (int row = fromRow; row < toRow; ++row) {
            const auto* coverage = reinterpret_cast<const quint32*>(mask.constScanLine(row));
            auto* dest = reinterpret_cast<quint32*>(image_.scanLine(y + row)) + x;
            for (int column = fromColumn; column < toColumn; ++column) {
                const quint32 alpha = qAlpha(coverage[column]);
                if (alpha != 0) dest[column] = overAtCoverage(dest[column], premultiplied, alpha);
            }
        }
    }

    void touch(const QRectF& rect, double spread) {
        top_ = std::min(top_, rect.top() - spread);
        bottom_ = std::max(bottom_, rect.bottom() + spread);
    }

    QImage& image_;
    QPainter painter_;
    int height_;
    double top_ = std::numeric_limits<double>::infinity();
    double bottom_ = -std::numeric_limits<double>::infinity();
};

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
    // The caption's family must be the bundled face, never a fallback of the machine. Off the
    // application's thread the fonts cannot be added: until they are, nothing is drawn.
    loadBundledFonts();
    if (!bundledFontsLoaded()) return std::nullopt;
    const int width = std::max(1, int(jsRound(layer.box.w)));
    const int height = std::max(1, int(jsRound(layer.box.h)));
    std::optional<ZeroedPixels> pixels = ZeroedPixels::make(width, height);
    if (!pixels) return std::nullopt;
    QImage image = pixels->view(QImage::Format_ARGB32_Premultiplied);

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

    CaptionPainter canvas(image);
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
        canvas.fillRect(
            QRectF(left - pad, (height - block) / 2 - pad, blockWidth + 2 * pad, block + 2 * pad),
            bg);
    }

    std::optional<QPen> stroke;
    if (layer.outline) {
        stroke = QPen(cssColor(layer.outline->color), 2 * layer.outline->widthPx, Qt::SolidLine,
                      Qt::RoundCap, Qt::RoundJoin);
    }
    const double reach = stroke ? stroke->widthF() / 2 : 0.0;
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
        const std::vector<QPainterPath> pieces = separatePieces(path, reach);

        bool shadowed = false;  // the outline went with its shadow
        if (layer.shadow) {
            // The casting pass, unblurred and offset: the stroke when outlined, else the fill.
            const QColor shadow = cssColor(layer.shadow->color);
            const QPointF depth(layer.shadow->depthPx, layer.shadow->depthPx);
            const double whole = std::round(layer.shadow->depthPx);
            if (stroke && whole == layer.shadow->depthPx && std::abs(whole) < 1 << 20) {
                canvas.strokePiecesWithShadow(pieces, *stroke, shadow, int(whole));
                shadowed = true;
            } else if (stroke) {
                QPen pen = *stroke;
                pen.setColor(shadow);
                canvas.strokePieces(pieces, pen, depth);
            } else {
                canvas.fillPieces(pieces, shadow, depth);
            }
        }
        if (stroke && !shadowed) canvas.strokePieces(pieces, *stroke);

        if (layer.karaoke) {
            const qsizetype sung = qsizetype(std::clamp<long long>(
                (long long)layer.karaoke->sungChars - (long long)offset, 0, line.size()));
            const QString head = line.left(sung);
            const QString tail = line.mid(sung);
            QPainterPath headPath;
            headPath.addText(QPointF(left, baseline), font, head);
            canvas.fillPieces(separatePieces(headPath, 0), fill);
            if (layer.karaoke->secondaryColor != "transparent" && !tail.isEmpty()) {
                QPainterPath tailPath;
                tailPath.addText(QPointF(left + metrics.horizontalAdvance(head), baseline), font,
                                 tail);
                canvas.fillPieces(separatePieces(tailPath, 0),
                                  cssColor(layer.karaoke->secondaryColor));
            }
            offset += std::size_t(line.size()) + 1;  // the space wrapping removed
        } else {
            canvas.fillPieces(pieces, fill);
        }

        if (layer.underline || layer.strike) {
            QPen rule(fill, std::max(1.0, 0.06 * size));
            rule.setCapStyle(Qt::FlatCap);
            if (layer.underline)
                canvas.drawLine(QPointF(left, centre + 0.38 * size),
                                QPointF(left + lineWidth, centre + 0.38 * size), rule);
            if (layer.strike)
                canvas.drawLine(QPointF(left, centre), QPointF(left + lineWidth, centre), rule);
        }
    }
    const auto [top, bottom] = canvas.finish();
    // The compositor blends straight alpha.
    return std::move(*pixels).toStraightAlpha(top, bottom);
}

}  // namespace reelmint
