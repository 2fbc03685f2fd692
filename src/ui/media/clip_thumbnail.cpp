/*
 * Finds, decodes and paints the picture or text that stands for a clip. ClipThumbnail::set stores
 * the clip and calls lookUp, which finds a file, decodes it through the pool and calls changed_;
 * paint draws whatever is held at that moment. A ticket number and a weak pointer make results
 * drop out when they arrive after a newer look-up or after the object is gone. Decoded images are
 * shared in one cache, scaled tiles are kept alive by a bounded list, and RefreshSignal repeats
 * the look-ups when files may have appeared.
 */
#include "ui/media/clip_thumbnail.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <list>
#include <map>
#include <regex>
#include <utility>

#include "formats/media_formats.h"
#include "lib/async.h"
#include "lib/events.h"
#include "lib/listeners.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "media/proxy_paths.h"
#include "preview/resolve.h"
#include "store/editor/editor_store.h"

namespace reelmint {

namespace {

constexpr int TEXT_PX = 11;
constexpr int PAD_PX = 6;
// Both limits count images, not bytes.
constexpr std::size_t IMAGE_CACHE_ENTRIES = 512;
constexpr std::size_t TILES_KEPT = 1024;

// Raised when files may have appeared: the import boundary's event, and a timeline the
// editor re-published with every track unchanged (a proxy or poster became ready).
class RefreshSignal {
public:
    static RefreshSignal& instance() {
        static RefreshSignal signal;
        return signal;
    }
    Subscription add(std::function<void()> fn) { return listeners_.add(std::move(fn)); }

private:
    RefreshSignal() {
        files_ = EventHub::instance().on(EVENT_FILES_CHANGED,
                                         [this](const Json&) { listeners_.notify(); });
        timeline_ = useEditor<TimelinePtr>([](const EditorState& s) { return s.timeline; },
                                           [this](const TimelinePtr& next) {
                                               // The callback receives just the new timeline, so
                                               // the previous one is remembered here. The swap
                                               // comes before the checks, so last_ is current even
                                               // when nobody is notified; the first timeline merely
                                               // fills it.
                                               const TimelinePtr prev = std::exchange(last_, next);
                                               if (!prev || !next || prev == next) return;
                                               if (prev->tracks() == next->tracks())
                                                   listeners_.notify();
                                           });
    }
    // Declared before the subscriptions, and so destroyed after them: their callbacks use both
    // listeners_ and last_.
    Listeners<> listeners_;
    TimelinePtr last_;
    Subscription files_;
    Subscription timeline_;
};

// Decoded images by path, size and modification time; the most recent first.
struct ImageCache {
    using Entry = std::pair<std::string, QImage>;
    std::list<Entry> order;
    std::map<std::string, std::list<Entry>::iterator> index;
    std::optional<QImage> get(const std::string& key) {
        const auto found = index.find(key);
        if (found == index.end()) return std::nullopt;
        // splice moves the node without copying it, and the iterators stored in index stay valid.
        order.splice(order.begin(), order, found->second);
        return found->second->second;
    }
    void put(const std::string& key, QImage image) {
        // Two look-ups can miss the same key and both decode the file. The first image stays, and
        // the list gets no second node that index would not know of.
        if (index.contains(key)) return;
        order.emplace_front(key, std::move(image));
        index.emplace(key, order.begin());
        while (index.size() > IMAGE_CACHE_ENTRIES) {
            // The key is stored in the list node, so the index entry must go before the node does.
            index.erase(order.back().first);
            order.pop_back();
        }
    }
};
ImageCache& imageCache() {
    static ImageCache cache;
    return cache;
}

struct Decoded {
    std::string key;
    QImage image;
};

// The file's cache key and, when not cached, the image scaled to at most `maxHeight`.
Decoded decodeScaled(const std::string& path, int maxHeight, bool cached) {
    const QFileInfo info(QString::fromStdString(path));
    Decoded out;
    // The parts are joined by NUL, which cannot occur in a file path, so two different sets cannot
    // run together into one key. A rewritten file gets a new key through its size or time, and the
    // same file at two heights has two entries.
    out.key = path + '\0' + std::to_string(info.size()) + '\0' +
              std::to_string(info.lastModified().toMSecsSinceEpoch()) + '\0' +
              std::to_string(maxHeight);
    // With `cached` set the result is the key alone, and no pixels are read. lookUp asks for this
    // first.
    if (cached) return out;
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The width limit is so large that the height decides: 1920 by 1080 with a maxHeight of 96
    // becomes 170 by 96. Smaller images are not enlarged, and one whose size the reader cannot
    // tell is read in full.
    if (size.isValid() && size.height() > maxHeight)
        reader.setScaledSize(size.scaled(QSize(1 << 20, maxHeight), Qt::KeepAspectRatio));
    out.image = reader.read();
    return out;
}

std::string textOfItem(const Json& item) {
    if (item.is_string()) return std::string(jsTrim(item.get_ref<const std::string&>()));
    if (item.is_object()) {
        const auto text = item.find("text");
        if (text != item.end() && text->is_string())
            return std::string(jsTrim(text->get_ref<const std::string&>()));
    }
    return {};
}

bool isStillPath(const std::string& path) {
    return kindOf(path) == MediaKind::Image;
}

}  // namespace

// A "text" entry that is not blank wins and is returned untrimmed; otherwise "content" is used, as
// a string or as a list. List items are trimmed and joined by one space, and items without text
// are skipped: "Hello ", an object with the text " world" and the number 5 give "Hello world".
std::string thumbnailText(const Json& clip) {
    if (!clip.is_object()) return {};
    const auto text = clip.find("text");
    if (text != clip.end() && text->is_string() &&
        !jsTrim(text->get_ref<const std::string&>()).empty())
        return text->get<std::string>();
    const auto content = clip.find("content");
    if (content == clip.end()) return {};
    if (content->is_string()) return content->get<std::string>();
    if (!content->is_array()) return {};
    std::string joined;
    for (const Json& item : *content) {
        const std::string part = textOfItem(item);
        if (part.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += part;
    }
    return joined;
}

// White is the answer whenever the style, its colour or a readable value is lacking.
QColor thumbnailTextColour(const Json& clip) {
    if (clip.is_object()) {
        const auto style = clip.find("style");
        if (style != clip.end() && style->is_object()) {
            const auto colour = style->find("color");
            if (colour != style->end() && colour->is_string()) {
                const QColor read =
                    QColor::fromString(QString::fromStdString(colour->get<std::string>()));
                if (read.isValid()) return read;
            }
        }
    }
    return QColor(QStringLiteral("#ffffff"));
}

// Returns the places to look, best first. A file inside a library folder, such as
// "/p/library/clip.v2.mp4", first gives "clip.v2.jpg" in the thumbnail cache, because only the
// last extension is cut. The poster comes next. A still image ends the list with its proxy or with
// itself, while other media are not offered as pictures themselves.
std::vector<std::string> thumbnailCandidates(const std::string& path) {
    static const std::regex libraryFile(R"(.*[\\/]library[\\/]([^\\/]+)\.[^.\\/]+$)",
                                        std::regex::icase);
    std::vector<std::string> out;
    std::smatch match;
    if (std::regex_match(path, match, libraryFile))
        out.push_back(std::string(INTERNAL_DIR) + "/cache/thumbnails/" + match[1].str() + ".jpg");
    const std::string key = proxyKey(path);
    out.push_back(posterRel(key));
    if (isStillPath(path)) out.push_back(needsPreviewProxy(path) ? imageProxyRel(key) : path);
    return out;
}

// The arguments are taken by value because the coroutine may go on after the caller's own
// variables are gone.
QCoro::Task<std::optional<std::string>> findThumbnailFile(ProjectStorePtr store,
                                                          std::string source) {
    if (!store || source.empty()) co_return std::nullopt;
    std::optional<std::string> resolved;
    // A reference that fails to resolve is not an error here: the source itself is then tried as
    // the path.
    try {
        auto resolving = store->resolveRef(source);
        resolved = co_await std::move(resolving);
    } catch (...) {
        resolved.reset();
    }
    // A clip stores a bare library id, which has no extension and hashes to no cache name.
    const std::string path = resolved ? *resolved : source;
    // Tried one at a time, so the first candidate that resolves wins and the later ones are not
    // asked for.
    for (const std::string& candidate : thumbnailCandidates(path)) {
        auto finding = resolveSourceUrl(store, candidate);
        std::optional<std::string> file = co_await std::move(finding);
        if (file) co_return file;
    }
    co_return std::nullopt;
}

// The faces scaled to their clips' sizes, most recently made first: a timeline scrolled end to
// end keeps only this many.
namespace {
// ClipThumbnail holds its tile weakly, so this list is what keeps one alive between paints. A tile
// that drops off the end expires, and tileFor makes it again at the next paint.
void keepTile(std::shared_ptr<const QImage> tile) {
    static std::list<std::shared_ptr<const QImage>> kept;
    kept.push_front(std::move(tile));
    if (kept.size() > TILES_KEPT) kept.pop_back();
}
}  // namespace

std::size_t thumbnailImagesCached() {
    return imageCache().index.size();
}

ClipThumbnail::ClipThumbnail(std::function<void()> changed) : changed_(std::move(changed)) {
    refresh_ = RefreshSignal::instance().add([this] { lookUp(); });
}

ClipThumbnail::~ClipThumbnail() {
    *alive_ = false;
}

void ClipThumbnail::set(ProjectStorePtr store, Json clip, std::string kind,
                        std::optional<std::string> status, int heightPx) {
    // Setting the same clip again costs one comparison and neither drops the picture nor starts a
    // look-up.
    if (store == store_ && clip == clip_ && kind == kind_ && status == status_ &&
        heightPx == heightPx_)
        return;
    store_ = std::move(store);
    clip_ = std::move(clip);
    kind_ = std::move(kind);
    status_ = std::move(status);
    heightPx_ = std::max(1, heightPx);
    text_ = kind_ == "text" ? thumbnailText(clip_) : std::string();
    colour_ = thumbnailTextColour(clip_);
    // Dropped at once, so the former clip's picture does not show while the new look-up runs. A
    // look-up started by RefreshSignal keeps the old picture until its result is in.
    image_ = QImage();
    tile_.reset();
    lookUp();
}

void ClipThumbnail::lookUp() {
    // Raised before the early returns, so that a clip which turns into text or gains a status also
    // cancels a look-up still under way.
    const std::uint64_t ticket = ++ticket_;
    if (status_ || kind_ == "text" || !store_ || !clip_.is_object()) return;
    const auto ref = clip_.find("media_ref");
    if (ref == clip_.end() || !ref->is_string() || ref->get_ref<const std::string&>().empty())
        return;
    ++lookups_;
    std::weak_ptr<bool> alive = alive_;
    // The lambda captures nothing and gets everything as parameters. Those are copied into the
    // coroutine's frame, whereas captures would be gone with `task` when lookUp returns.
    auto task = [](ClipThumbnail* self, std::weak_ptr<bool> alive, std::uint64_t ticket,
                   ProjectStorePtr store, std::string source, int maxHeight) -> QCoro::Task<void> {
        auto finding = findThumbnailFile(std::move(store), std::move(source));
        const std::optional<std::string> file = co_await std::move(finding);
        // The weak pointer is tested first, because reading self->ticket_ is valid only while the
        // object exists. The same test is repeated after the later waits.
        if (!alive.lock() || ticket != self->ticket_) co_return;
        QImage image;
        if (file) {
            // The key needs the file's size and time: read on the pool with the image.
            auto probing = runInPool(
                [path = *file, maxHeight] { return decodeScaled(path, maxHeight, true); });
            const Decoded probe = co_await std::move(probing);
            if (std::optional<QImage> cached = imageCache().get(probe.key)) {
                image = std::move(*cached);
            } else {
                auto decoding = runInPool(
                    [path = *file, maxHeight] { return decodeScaled(path, maxHeight, false); });
                // The key is made again along with the pixels, so the image is stored under the
                // size and time read just before its own decode.
                Decoded decoded = co_await std::move(decoding);
                // A failed decode is not cached, so the next look-up tries the file again.
                if (!decoded.image.isNull()) imageCache().put(decoded.key, decoded.image);
                image = std::move(decoded.image);
            }
        }
        if (!alive.lock() || ticket != self->ticket_) co_return;
        // Also runs when no file was found: the empty image then replaces the old one and paint
        // draws nothing.
        self->image_ = std::move(image);
        self->tile_.reset();  // made from the old image
        if (self->changed_) self->changed_();
    };
    // The height limit is twice the clip's height: a clip 48 pixels high asks for 96.
    fireAndForget(task(this, alive, ticket, store_, ref->get<std::string>(), 2 * heightPx_));
}

// Needs a non-null image_, which paint checks before it calls. The tile is reused until the size
// changes, the image is replaced or keepTile lets it go.
std::shared_ptr<const QImage> ClipThumbnail::tileFor(QSize size) const {
    if (size.isEmpty()) return nullptr;
    if (std::shared_ptr<const QImage> tile = tile_.lock(); tile && tile->size() == size)
        return tile;
    // The middle of the image with the clip's proportions, scaled once to the clip's size.
    const QSizeF whole(image_.size());
    // The largest area with the clip's proportions that fits the image. For an image of 170 by 96
    // and a clip of 100 by 48 it is 170 by 81.6, starting 7.2 from the top; rounded, that is 82
    // rows from row 7.
    const QSizeF part = QSizeF(size).scaled(whole, Qt::KeepAspectRatio);
    const QRect source(
        QPointF((whole.width() - part.width()) / 2, (whole.height() - part.height()) / 2).toPoint(),
        part.toSize());
    // The picture at 80 % under a dark shade from the left (so the clip's name stays legible),
    // made once: painting it over the lane later is the same as painting both layers there.
    QImage face(size, QImage::Format_ARGB32_Premultiplied);
    face.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is moved out below.
        QPainter layers(&face);
        layers.setOpacity(0.8);
        // The crop has the clip's proportions except for rounding. Ignoring the ratio here makes
        // the result fill the tile exactly, with no empty row or column at its edge.
        layers.drawImage(QPoint(0, 0), image_.copy(source).scaled(size, Qt::IgnoreAspectRatio,
                                                                  Qt::SmoothTransformation));
        layers.setOpacity(1);
        QLinearGradient shade(QPointF(0, 0), QPointF(size.width(), 0));
        shade.setColorAt(0, QColor(0, 0, 0, 140));
        shade.setColorAt(0.5, QColor(0, 0, 0, 26));
        shade.setColorAt(1, QColor(0, 0, 0, 0));
        layers.fillRect(face.rect(), shade);
    }
    auto tile = std::make_shared<const QImage>(std::move(face));
    // tile_ is weak, so without this the tile would be gone as soon as the caller let go of it.
    keepTile(tile);
    tile_ = tile;
    return tile;
}

QString ClipThumbnail::label() const {
    if (status_ == "generating") return QStringLiteral("Generating…");
    if (status_ == "failed") return QStringLiteral("Generation failed");
    return QString::fromStdString(text_);
}

// A generating or failed status comes first, then the text of a text clip, then the picture. With
// none of these the area is left untouched.
void ClipThumbnail::paint(QPainter& painter, const QRectF& rect) const {
    if (rect.isEmpty()) return;
    painter.save();
    const auto line = [&](const QString& text, const QColor& colour) {
        static const QFont font = [] {
            QFont f;
            f.setPixelSize(TEXT_PX);
            f.setWeight(QFont::DemiBold);
            return f;
        }();
        const QRectF area = rect.adjusted(PAD_PX, 0, -2, 0);
        // Elided once per width: painting is per frame, the text changes rarely.
        const int width = int(area.width());
        // Both the width and the text form the key, so a resize or a change of label measures
        // again while a plain repaint does not.
        if (width != elidedWidth_ || text != elidedFrom_) {
            elidedFrom_ = text;
            elidedWidth_ = width;
            elided_ = QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
        }
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, elided_);
    };
    if (status_ == "generating" || status_ == "failed") {
        const bool failed = status_ == "failed";
        painter.fillRect(rect, failed ? QColor(127, 29, 29, 230) : QColor(0, 0, 0, 150));
        if (!failed) {
            // A still band of the shimmer the file tree's label animates.
            QLinearGradient band(rect.topLeft(), rect.topRight());
            band.setColorAt(0, QColor(255, 255, 255, 0));
            band.setColorAt(0.5, QColor(255, 255, 255, 28));
            band.setColorAt(1, QColor(255, 255, 255, 0));
            painter.fillRect(rect, band);
        }
        line(label(), QColor(255, 255, 255, 230));
    } else if (kind_ == "text") {
        if (!text_.empty()) line(QString::fromStdString(text_), colour_);
    } else if (!image_.isNull()) {
        // The size is rounded to whole pixels. A clip 0.4 pixels wide rounds to 0, tileFor returns
        // null and nothing is drawn.
        if (const std::shared_ptr<const QImage> tile = tileFor(rect.size().toSize()))
            painter.drawImage(rect.topLeft(), *tile);
    }
    painter.restore();
}

// The model calls back when a picture arrives, and update() then schedules the repaint that shows
// it.
ClipThumbnailView::ClipThumbnailView(QWidget* parent)
    : QWidget(parent), model_([this] { update(); }) {
    // Mouse events pass through to the widget beneath, so the picture does not block clicks or
    // drags there.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ClipThumbnailView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    model_.paint(painter, QRectF(rect()));
}

}  // namespace reelmint
