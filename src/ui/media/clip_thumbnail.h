// A clip's face on the timeline and a library item's in the file tree: its thumbnail, its
// poster or the still itself; a text clip's text in its own colour; media still generating or
// whose generation failed says so. Look-ups run when the clip changes, on
// "tovel:files-changed" and when the active editor re-publishes a timeline whose tracks are
// all the previous one's (a proxy or poster landed), never per paint; images are decoded on
// the pool at most twice the lane's height and kept by path, size and modification time.
// The model paints itself (no widget per clip); ClipThumbnailView wraps one. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "lib/subscription.h"
#include "storage/project_store_access.h"

class QPainter;

namespace reelmint {

// The text of a text clip: its `text` when not blank; else its `content` list joined by single
// spaces (an object's `text`, or the item itself, each trimmed); else a string `content`.
std::string thumbnailText(const Json& clip);
// `style.color` when it is a string Qt reads as a colour, else white.
QColor thumbnailTextColour(const Json& clip);

// The files to try for a source resolved to `path`, relative to the project folder, in order:
// the library item's thumbnail (for ".../library/<file>.<ext>"), the poster, then for a still
// its PNG proxy (TIFF, HEIC, HEIF) or the still itself.
std::vector<std::string> thumbnailCandidates(const std::string& path);

// The first candidate that resolves to an existing file, or nothing.
QCoro::Task<std::optional<std::string>> findThumbnailFile(ProjectStorePtr store,
                                                          std::string source);

// Decoded images kept by path, size and modification time.
std::size_t thumbnailImagesCached();

class ClipThumbnail {
public:
    // `changed` runs when a look-up or a decode lands.
    explicit ClipThumbnail(std::function<void()> changed = {});
    ~ClipThumbnail();

    // `kind` is the track's kind (or the media kind in the file tree); `status` "generating"
    // or "failed" for a placeholder; `heightPx` the lane's height in device pixels.
    void set(ProjectStorePtr store, Json clip, std::string kind,
             std::optional<std::string> status = std::nullopt, int heightPx = 48);
    void paint(QPainter& painter, const QRectF& rect) const;

    // What it shows: the status line, the text, or the image (null when none).
    QString label() const;
    const QImage& image() const { return image_; }
    // Look-ups made so far (tests check they are not per paint).
    int lookups() const { return lookups_; }

private:
    void lookUp();

    std::function<void()> changed_;
    ProjectStorePtr store_;
    Json clip_;
    std::string kind_;
    std::optional<std::string> status_;
    int heightPx_ = 48;
    std::string text_;
    QColor colour_;
    QImage image_;
    int lookups_ = 0;
    // The image cropped and scaled to the size last painted; the tiles kept are bounded
    // application-wide, so this may have expired.
    std::shared_ptr<const QImage> tileFor(QSize size) const;
    mutable std::weak_ptr<const QImage> tile_;
    mutable QString elidedFrom_;
    mutable int elidedWidth_ = -1;
    mutable QString elided_;
    std::uint64_t ticket_ = 0;
    Subscription refresh_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ClipThumbnailView : public QWidget {
    Q_OBJECT
public:
    explicit ClipThumbnailView(QWidget* parent = nullptr);
    ClipThumbnail& model() { return model_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ClipThumbnail model_;
};

}  // namespace reelmint
