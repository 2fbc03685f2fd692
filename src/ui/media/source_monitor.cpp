/*
 * Previews the library clip selected in the editor. A selection change goes through onSelection,
 * which shows the loading page and starts a coroutine that turns the reference into a file;
 * resolved then picks the still, player or message page by media kind. Both the look-up and the
 * still's decode finish later, so they carry the ticket of their selection and a weak pointer to
 * alive_, and a stale or orphaned answer is dropped. The player is made anew for each audio or
 * video file, while the transport around it stays and follows it through refreshTransport.
 */
#include "ui/media/source_monitor.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "formats/media_formats.h"
#include "lib/async.h"
#include "lib/paths.h"
#include "preview/resolve.h"
#include "store/editor/editor_store.h"
#include "ui/elided_label.h"
#include "ui/empty.h"
#include "ui/media/media_player_view.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

// One slider step in seconds: slider value 30 stands for 1.5 s.
constexpr double SOURCE_STEP_SEC = 0.05;

// A still kept whole and centred within the area.
class StillView final : public QLabel {
public:
    explicit StillView(QWidget* parent) : QLabel(parent) {}
    // A null image clears the view; resolved uses that before a new still is decoded.
    void setImage(QImage image) {
        image_ = std::move(image);
        update();
    }
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (image_.isNull()) return;
        const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(
            QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted),
            image_);
    }

private:
    QImage image_;
};

// Stands in when the deps bring no resolvePath. The store and reference are taken by value, so the
// coroutine's frame owns them across the wait.
QCoro::Task<std::optional<std::string>> defaultResolvePath(ProjectStorePtr store, std::string ref) {
    auto resolving = store->resolveRef(std::move(ref));
    co_return co_await std::move(resolving);
}

QLabel* bodyText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::INK_DIM.css()));
    return label;
}

}  // namespace

// Seconds are cut, not rounded, and minutes do not roll over into hours: 75.9 gives "1:15" and
// 3600 gives "60:00". Negative and non-finite values give "0:00".
QString formatSourceTime(double seconds) {
    if (!std::isfinite(seconds)) return QStringLiteral("0:00");
    const auto whole = static_cast<long long>(std::floor(std::max(0.0, seconds)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

SourceMonitor::SourceMonitor(SourceMonitorDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)) {
    // Filled in once here, so later code can call both resolvers without testing them.
    if (!deps_.resolvePreview) deps_.resolvePreview = &resolvePreviewUrl;
    if (!deps_.resolvePath) deps_.resolvePath = &defaultResolvePath;
    setAccessibleName(QStringLiteral("source monitor"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 6, 10, 6);
    auto* title = new QLabel(QStringLiteral("SOURCE"), header);
    title->setTextFormat(Qt::PlainText);
    title->setAccessibleName(QStringLiteral("Source"));
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 10px; letter-spacing: 2px;")
                             .arg(theme::INK_DIM.css()));
    headerRow->addWidget(title);
    name_ = new ElidedLabel(QString(), header);
    name_->setAccessibleName(QStringLiteral("source name"));
    headerRow->addWidget(name_, 1);
    column->addWidget(header);

    body_ = new QStackedWidget(this);
    // Without this the Window colour set in the palette below would not be painted behind the
    // pages.
    body_->setAutoFillBackground(true);
    QPalette dim = body_->palette();
    dim.setColor(QPalette::Window, QColor(theme::GREY_950.r, theme::GREY_950.g, theme::GREY_950.b));
    body_->setPalette(dim);
    empty_ = new Empty(QStringLiteral("Click a library clip to preview it here."), body_);
    loading_ = bodyText(QStringLiteral("Loading…"), body_);
    unresolved_ = bodyText(QStringLiteral("Couldn't resolve this file."), body_);
    other_ = bodyText(QStringLiteral("No preview for this file type."), body_);
    still_ = new StillView(body_);

    playerPage_ = new QWidget(body_);
    auto* playerColumn = new QVBoxLayout(playerPage_);
    playerColumn->setContentsMargins(0, 0, 0, 0);
    note_ = new QLabel(QStringLiteral("🎵"), playerPage_);
    note_->setTextFormat(Qt::PlainText);
    note_->setAlignment(Qt::AlignCenter);
    note_->setAccessibleName(QStringLiteral("audio only"));
    note_->setStyleSheet(QStringLiteral("font-size: 48px;"));
    playerColumn->addWidget(note_, 1);
    auto* transport = new QWidget(playerPage_);
    auto* row = new QHBoxLayout(transport);
    row->setContentsMargins(8, 4, 8, 4);
    play_ = new QPushButton(transport);
    play_->setFixedWidth(32);
    row->addWidget(play_);
    slider_ = new QSlider(Qt::Horizontal, transport);
    slider_->setAccessibleName(QStringLiteral("source time"));
    row->addWidget(slider_, 1);
    time_ = new QLabel(transport);
    time_->setTextFormat(Qt::PlainText);
    time_->setAccessibleName(QStringLiteral("source time label"));
    time_->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(theme::INK_DIM.css()));
    row->addWidget(time_);
    playerColumn->addWidget(transport);
    // The button and slider are connected once for the monitor's whole life and look up player_ at
    // the time of the event, because it is replaced between files and null when no media is
    // loaded.
    connect(play_, &QPushButton::clicked, this, [this] {
        if (player_) player_->togglePlay();
    });
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        // settingSlider_ tells the user's moves from those refreshTransport makes. Without it each
        // position report would seek the player back to the nearest 0.05 s step.
        if (!settingSlider_ && player_) player_->seek(value * SOURCE_STEP_SEC);
    });

    // The first page added becomes the current one, so the monitor starts on the empty page. The
    // casts give the list a single element type.
    for (QWidget* page :
         {empty_, static_cast<QWidget*>(loading_), static_cast<QWidget*>(unresolved_),
          static_cast<QWidget*>(other_), static_cast<QWidget*>(still_), playerPage_})
        body_->addWidget(page);
    column->addWidget(body_, 1);

    // Subscribed last, so a selection delivered at once finds the pages and labels already built.
    editor_ = useEditor<Selection>(
        [](const EditorState& s) {
            // The store is part of the selection, so the same reference in another project is
            // resolved again.
            return Selection{s.selectedLibraryRef, s.store};
        },
        [this](const Selection& selection) { onSelection(selection); });
}

SourceMonitor::~SourceMonitor() {
    *alive_ = false;
    // Ends the subscription first, so no selection arrives while the monitor is being taken apart.
    // The player is a child widget and is deleted later, by the base destructor; its signals are
    // cut here because their handlers use members that are gone by then.
    editor_.reset();
    if (player_) disconnect(player_, nullptr, this, nullptr);
}

QString SourceMonitor::showing() const {
    QWidget* page = body_->currentWidget();
    if (page == empty_) return QStringLiteral("empty");
    if (page == loading_) return QStringLiteral("loading");
    if (page == unresolved_) return QStringLiteral("unresolved");
    if (page == still_) return QStringLiteral("still");
    if (page == playerPage_) return QStringLiteral("player");
    return QStringLiteral("other");
}

void SourceMonitor::showPage(QWidget* page) {
    body_->setCurrentWidget(page);
}

// Drops the old player, then shows the empty page or starts resolving the new reference. A repeat
// of the current selection is ignored so that playback is not restarted, but the first call always
// passes, even if it equals the initial value.
void SourceMonitor::onSelection(const Selection& selection) {
    if (selection == selection_ && ticket_ > 0) return;
    selection_ = selection;
    // Raised before the early returns below, so clearing the selection also invalidates a look-up
    // or decode still running.
    const std::uint64_t ticket = ++ticket_;
    if (player_) {
        // deleteLater leaves the old player alive until the event loop runs; disconnected, it can
        // no longer refresh the transport on behalf of its successor.
        disconnect(player_, nullptr, this, nullptr);
        player_->deleteLater();
        player_ = nullptr;
    }
    if (!selection.ref || selection.ref->empty()) {
        name_->setText(QString());
        name_->setToolTip(QString());
        showPage(empty_);
        return;
    }
    const QString ref = QString::fromStdString(*selection.ref);
    name_->setText(QString::fromStdString(std::string(lastPathSegment(*selection.ref))));
    // QToolTip reads rich text: the reference is escaped.
    name_->setToolTip(ref.toHtmlEscaped());
    // Shown before the task starts, because the answer may come before this function returns and
    // its page must not be covered again.
    showPage(loading_);
    if (!selection.store) {
        showPage(unresolved_);
        return;
    }
    // The lambda captures nothing and gets all it needs as parameters: those are copied into the
    // coroutine's frame, while captures would die with the lambda when onSelection returns.
    auto task = [](SourceMonitor* self, std::weak_ptr<bool> alive, std::uint64_t ticket,
                   SourceMonitorDeps deps, ProjectStorePtr store,
                   std::string ref) -> QCoro::Task<void> {
        // The two look-ups fail differently. If the first throws, file stays empty and the
        // unresolved page follows; if just the second throws, the file found is kept and the
        // reference stands in for the path.
        std::optional<std::string> file;
        std::optional<std::string> path;
        try {
            auto previewing = deps.resolvePreview(store, ref);
            file = co_await std::move(previewing);
            auto finding = deps.resolvePath(store, ref);
            path = co_await std::move(finding);
        } catch (...) {
            // Unreadable: shown as unresolved, or classified by the reference itself.
        }
        // Must precede any use of self, which may have been deleted during the waits.
        if (!alive.lock()) co_return;
        self->resolved(ticket, std::move(file), path ? *path : ref);
    };
    fireAndForget(task(this, alive_, ticket, deps_, selection.store, *selection.ref));
}

// The file is what gets opened, while the path serves to choose the media kind, so a preview
// stored in another format does not change which page a clip gets.
void SourceMonitor::resolved(std::uint64_t ticket, std::optional<std::string> file,
                             std::string path) {
    if (ticket != ticket_) return;  // an answer for an earlier selection
    if (!file) {
        showPage(unresolved_);
        return;
    }
    const std::optional<MediaKind> kind = kindOf(path);
    if (kind == MediaKind::Image) {
        still_->setAccessibleName(name_->text());
        auto* view = static_cast<StillView*>(still_);
        // Clears the previous still, which would otherwise stay visible under the new name until
        // the decode lands.
        view->setImage(QImage());
        showPage(still_);
        std::weak_ptr<bool> alive = alive_;
        auto load = [](SourceMonitor* self, std::weak_ptr<bool> alive, std::uint64_t ticket,
                       std::string file) -> QCoro::Task<void> {
            auto reading = runInPool([file] {
                QImageReader reader(QString::fromStdString(file));
                // Applies the orientation stored in the image, such as a phone photo's rotation.
                reader.setAutoTransform(true);
                return reader.read();
            });
            QImage image = co_await std::move(reading);
            // The weak pointer is tested first, since reading ticket_ through a deleted monitor
            // would be invalid. An image that could not be read arrives null and leaves the page
            // blank.
            if (!alive.lock() || ticket != self->ticket_) co_return;
            static_cast<StillView*>(self->still_)->setImage(std::move(image));
        };
        fireAndForget(load(this, alive, ticket, *file));
        return;
    }
    if (kind != MediaKind::Video && kind != MediaKind::Audio) {
        showPage(other_);
        return;
    }
    // A new element and transport for every file.
    audioOnly_ = kind == MediaKind::Audio;
    player_ = new MediaPlayerView(playerPage_);
    player_->setAccessibleName(QStringLiteral("source video"));
    // Index 0 puts the player above the note and the transport; refreshTransport shows either the
    // player or the note.
    static_cast<QVBoxLayout*>(playerPage_->layout())->insertWidget(0, player_, 1);
    // The player is its own receiver here, so clicking toggles playback without involving the
    // monitor.
    connect(player_, &MediaPlayerView::clicked, player_, &MediaPlayerView::togglePlay);
    connect(player_, &MediaPlayerView::hasVideoChanged, this, [this] { refreshTransport(); });
    connect(player_, &MediaPlayerView::durationChanged, this, [this] { refreshTransport(); });
    connect(player_, &MediaPlayerView::positionChanged, this, [this] { refreshTransport(); });
    connect(player_, &MediaPlayerView::playingChanged, this, [this] { refreshTransport(); });
    // Set after the signals are connected, so nothing the player reports while loading is missed.
    // Playback waits for the user.
    player_->setFile(std::move(file));
    refreshTransport();
    showPage(playerPage_);
}

// Brings the whole transport in line with the player's state, so every player signal can share it.
// Until a video reports a picture the note is shown in its place.
void SourceMonitor::refreshTransport() {
    if (!player_) return;
    // Sound, or a video whose metadata show no picture (an audio-only MP4 or M4A).
    const bool picture = !audioOnly_ && player_->hasVideo();
    player_->setVisible(picture);
    note_->setVisible(!picture);
    const bool playing = player_->playing();
    play_->setText(playing ? QStringLiteral("❚❚") : QStringLiteral("▶"));
    play_->setAccessibleName(playing ? QStringLiteral("pause") : QStringLiteral("play"));
    const double duration = player_->duration();
    const double position = player_->position();
    // Covers setMaximum too: lowering the maximum can clamp the value and emit valueChanged.
    settingSlider_ = true;
    // Rounded up so the end can be reached: 7.52 s is 150.4 steps and gives 151, and seek clamps
    // the excess. The small subtraction keeps floating-point noise just above a whole number from
    // adding a step.
    slider_->setMaximum(int(std::ceil(std::max(0.0, duration) / SOURCE_STEP_SEC - 1e-9)));
    slider_->setValue(int(std::lround(position / SOURCE_STEP_SEC)));
    settingSlider_ = false;
    time_->setText(formatSourceTime(position) + QStringLiteral(" / ") + formatSourceTime(duration));
}

}  // namespace reelmint
