// A project's thumbnail: a small rounded box with a grey placeholder fill, showing the
// project's internals/thumbnail.jpg scaled to cover it. The file is decoded on a thread pool
// at the box's device size; a missing, unreadable or oversized file leaves the placeholder.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

class QThreadPool;

namespace reelmint {

inline constexpr int THUMB_SIZE = 36;
// A thumbnail is written at most 480 px long; a header far beyond that is not one of ours
// and would cost more memory than the picker may spend on a row.
inline constexpr int MAX_THUMB_SOURCE_EDGE = 8192;

// The image of `file` scaled (down only) to cover `deviceBox`, or a null image when the
// file is missing, cannot be decoded or claims more than MAX_THUMB_SOURCE_EDGE on a side.
QImage decodeThumbnail(const QString& file, QSize deviceBox);

class ProjectThumb : public QWidget {
    Q_OBJECT
public:
    // `projectDir` empty: the placeholder only. `pool` null: the global pool.
    explicit ProjectThumb(const QString& projectDir, int size = THUMB_SIZE,
                          QWidget* parent = nullptr, QThreadPool* pool = nullptr);

    // The decoded picture; null while decoding and when the placeholder shows.
    const QImage& image() const { return image_; }
    // The decode has ended, with a picture or without.
    bool settled() const { return settled_; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void decoded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void take(QImage image);

    int size_;
    QImage image_;
    bool settled_ = false;
};

}  // namespace reelmint
