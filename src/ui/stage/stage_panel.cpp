/*
 * Builds the preview stage: a header, a picture area that shows the live canvas, a rendered video
 * or an empty message, and a transport row. Editor, chat and project changes arrive through
 * subscriptions, update a few fields, and end in refresh(), which derives widget visibility,
 * duration and audio binding from those fields. The playhead lives in the editor store: the slider
 * and the video player write it there, and onPlayhead() carries it back to the canvas, slider,
 * label and player. Live playback runs on the clock and preview audio, rendered playback on the
 * player, and a switch between the two stops both. Widgets must exist before the subscriptions
 * start, because their callbacks use them at once.
 */
#include "ui/stage/stage_panel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/async.h"
#include "lib/events.h"
#include "lib/numbers.h"
#include "preview/meter/meter.h"
#include "preview/resolve.h"
#include "store/chat/chat_store.h"
#include "store/editor/editor_store.h"
#include "store/projects_store.h"
#include "timeline/view/view_math.h"
#include "ui/audio_meter.h"
#include "ui/empty.h"
#include "ui/media/media_player_view.h"
#include "ui/stage/preview_canvas.h"
#include "ui/stage/stage_overlay.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

constexpr int METER_WIDTH_PX = 64;

// An empty zoom is the "Fit" entry; the others are scale factors, so 0.25 stands for 25%.
struct ZoomStep {
    const char* label;
    std::optional<double> zoom;
};
// The combo box is filled in this order and its index is used directly to look up the step, so
// entries can be added or moved here without touching the handler.
const ZoomStep ZOOM_LADDER[] = {{"Fit", std::nullopt}, {"10%", 0.1},  {"25%", 0.25},
                                {"50%", 0.5},          {"75%", 0.75}, {"100%", 1},
                                {"150%", 1.5},         {"200%", 2},   {"400%", 4}};

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Returns a pointer into the timeline's own JSON, or null when the canvas is not an object or the
// member is absent or not a number. The pointer must not outlive the timeline.
const Json* canvasNumber(const Timeline& timeline, const char* key) {
    const Json& canvas = timeline.canvas();
    if (!canvas.is_object()) return nullptr;
    const Json* value = givenMember(canvas, key);
    return value && value->is_number() ? value : nullptr;
}

// The canvas rate; 30 when it is not a positive number.
double rateOf(const Timeline& timeline) {
    // The result is a divisor in onView(), so a missing, zero, negative or non-finite fps must not
    // get through.
    const Json* fps = canvasNumber(timeline, "fps");
    const double rate = fps ? fps->get<double>() : 0;
    return std::isfinite(rate) && rate > 0 ? rate : 30;
}

// The rendered export the chat session names, if any.
std::optional<std::string> renderedRefOf(const ChatStore& chat) {
    // A session that is not an object, a missing or non-string member and an empty string all
    // count as having no export, so callers test only for nullopt.
    const Json& session = chat.state().session;
    if (!session.is_object()) return std::nullopt;
    const auto found = session.find("final_mp4");
    if (found == session.end() || !found->is_string()) return std::nullopt;
    std::string ref = found->get<std::string>();
    if (ref.empty()) return std::nullopt;
    return ref;
}

// Reports the current reference straight away, before subscribing, then only when it differs from
// the last one reported. The last value sits behind a shared pointer so that copies of the
// callback compare against the same one; without it, each unrelated chat change would reach the
// panel as a new export.
Subscription watchChatRendered(std::function<void(std::optional<std::string>)> onChange) {
    auto last = std::make_shared<std::optional<std::string>>(renderedRefOf(*activeChatStore()));
    onChange(*last);
    return useChat([onChange, last](const ChatStore& chat) {
        std::optional<std::string> ref = renderedRefOf(chat);
        if (ref == *last) return;
        *last = ref;
        onChange(std::move(ref));
    });
}

// The store and the reference are taken by value so that they live in the coroutine while it is
// suspended. done runs once whether the lookup succeeds or throws, with nullopt after a failure,
// so the caller needs no error path.
QCoro::Task<void> resolveRenderedFile(ProjectStorePtr store, std::string ref,
                                      std::function<void(std::optional<std::string>)> done) {
    std::optional<std::string> path;
    try {
        auto resolving = resolveSourceUrl(std::move(store), std::move(ref));
        path = co_await std::move(resolving);
    } catch (...) {
        path.reset();  // an unreadable reference shows nothing
    }
    done(std::move(path));
}

QPushButton* headerButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(name);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// The audio object comes first because the clock is built on it. The three build steps come before
// the subscriptions, since the default rendered watcher calls back during its own setup and leads
// into refresh(), which touches widgets from every section.
StagePanel::StagePanel(StagePanelDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)) {
    setAccessibleName(QStringLiteral("stage"));
    audio_ = std::make_unique<PreviewAudio>(deps_.makeOutput, deps_.audioClock);
    clock_ = std::make_unique<PlaybackClock>(*audio_, gate_);
    publishPreviewAudio(audio_.get());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildHeader();
    buildArea();
    buildTransport();
    layout->addWidget(header_);
    layout->addWidget(area_, 1);
    layout->addWidget(transport_);

    // Playback can also stop without a click on the button, so the play icon follows the clock's
    // signal instead of the click.
    connect(clock_.get(), &PlaybackClock::playingChanged, this, [this] { refresh(); });

    viewSub_ = useEditor<View>(
        [](const EditorState& s) {
            return View{s.projectId, s.store, s.timeline, s.importing};
        },
        [this](const View& view) { onView(view); });
    playheadSub_ = useEditor<double>([](const EditorState& s) { return s.playhead; },
                                     [this](const double& seconds) { onPlayhead(seconds); });
    // A watcher supplied through deps_ replaces the chat store as the source of the rendered
    // reference.
    auto watch = deps_.watchRendered ? deps_.watchRendered : &watchChatRendered;
    renderedSub_ = watch([this](std::optional<std::string> ref) { onRendered(std::move(ref)); });
    togglePlaySub_ =
        EventHub::instance().on(EVENT_TOGGLE_PLAY, [this](const Json&) { togglePlay(); });
    projectsConn_ =
        connect(&useProjects(), &ProjectsStore::changed, this, [this] { refreshName(); });
    refreshName();
    refresh();
}

// Cuts the incoming callbacks first, then stops the clock, and disposes of the audio last because
// the clock was built on it.
StagePanel::~StagePanel() {
    *alive_ = false;
    disconnect(projectsConn_);
    viewSub_.reset();
    playheadSub_.reset();
    renderedSub_.reset();
    togglePlaySub_.reset();
    // The children outlive this body: nothing they signal while they go may reach it.
    area_->removeEventFilter(this);
    if (player_) disconnect(player_, nullptr, this, nullptr);
    // Disconnected before the clock is stopped, so that a playingChanged from the next line cannot
    // run refresh() on a panel that is going away.
    disconnect(clock_.get(), nullptr, this, nullptr);
    clock_->setPlaying(false);
    // Another panel may have published its own audio since, and that one must stay published.
    if (previewAudio() == audio_.get()) publishPreviewAudio(nullptr);
    audio_->dispose();
}

void StagePanel::buildHeader() {
    header_ = new QWidget(this);
    header_->setAccessibleName(QStringLiteral("stage header"));
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);

    name_ = new QLabel(header_);
    name_->setTextFormat(Qt::PlainText);
    name_->setAccessibleName(QStringLiteral("project name"));
    name_->setStyleSheet(QStringLiteral("font-weight: 600;"));
    row->addWidget(name_);

    canvasSize_ = new QLabel(header_);
    canvasSize_->setTextFormat(Qt::PlainText);
    canvasSize_->setAccessibleName(QStringLiteral("canvas size"));
    canvasSize_->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px;").arg(theme::INK_DIM.css()));
    row->addWidget(canvasSize_);
    row->addStretch(1);

    modeSwitch_ = new QWidget(header_);
    auto* switchRow = new QHBoxLayout(modeSwitch_);
    switchRow->setContentsMargins(0, 0, 0, 0);
    switchRow->setSpacing(0);
    // Both buttons are checkable and share an exclusive group, so one stays checked; refresh()
    // sets which one from mode_.
    live_ = headerButton(QStringLiteral("Live"), QStringLiteral("Live"), modeSwitch_);
    rendered_ = headerButton(QStringLiteral("Rendered"), QStringLiteral("Rendered"), modeSwitch_);
    auto* group = new QButtonGroup(modeSwitch_);
    group->setExclusive(true);
    group->addButton(live_);
    group->addButton(rendered_);
    switchRow->addWidget(live_);
    switchRow->addWidget(rendered_);
    modeSwitch_->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 8px; font-size: 11px; }"
                                              "QPushButton:checked { background: %1; color: %2; }")
                                   .arg(theme::ACCENT.css(), theme::BLACK.css()));
    // Uses clicked and not toggled: refresh() calls setChecked() on these buttons, which emits
    // toggled, and that must not be taken for a choice of mode.
    connect(live_, &QPushButton::clicked, this, [this] { setMode(Mode::Live); });
    connect(rendered_, &QPushButton::clicked, this, [this] { setMode(Mode::Rendered); });
    row->addWidget(modeSwitch_);

    zoom_ = new QComboBox(header_);
    zoom_->setAccessibleName(QStringLiteral("canvas zoom"));
    zoom_->setToolTip(QStringLiteral("Canvas zoom"));
    for (const ZoomStep& step : ZOOM_LADDER) zoom_->addItem(QString::fromUtf8(step.label));
    // Connected after the items are added, because adding the first item moves the index from -1
    // to 0 and emits this signal while canvas_ has not been built yet. The range check also covers
    // the -1 a combo box reports when nothing is selected.
    connect(zoom_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < int(std::size(ZOOM_LADDER)))
            canvas_->setZoom(ZOOM_LADDER[index].zoom);
    });
    row->addWidget(zoom_);

    crop_ = headerButton(QStringLiteral("Crop"), QStringLiteral("crop mode"), header_);
    crop_->setToolTip(QStringLiteral("Crop (C)"));
    crop_->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 8px; font-size: 11px; }"
                                        "QPushButton:checked { color: %1; border-color: %1; }")
                             .arg(theme::AMBER.css()));
    // overlay_ is created later, in buildArea(); it is read when the button toggles, not when the
    // connection is made.
    connect(crop_, &QPushButton::toggled, this, [this](bool on) { overlay_->setCropMode(on); });
    row->addWidget(crop_);
}

// The canvas and the empty message share one column with equal stretch, and refresh() shows at
// most one of them. The processing label stays out of the layout and floats over the picture, so
// it has to be placed by hand.
void StagePanel::buildArea() {
    area_ = new QWidget(this);
    area_->setAccessibleName(QStringLiteral("preview area"));
    area_->setAutoFillBackground(true);
    QPalette palette = area_->palette();
    palette.setColor(QPalette::Window, Qt::black);
    area_->setPalette(palette);
    auto* column = new QVBoxLayout(area_);
    column->setContentsMargins(12, 12, 12, 12);

    canvas_ = new PreviewCanvas(deps_.preview, area_, deps_.thumbnailDelay);
    canvas_->setAccessibleName(QStringLiteral("live preview"));
    canvas_->setPalette(palette);
    // This is the gate the clock was constructed with, so a stall in the picture reaches the clock
    // through it.
    canvas_->setOnStalled([this](bool stalled) { gate_.setStarved(stalled); });
    overlay_ = new StageOverlay(canvas_->pictureBox());
    column->addWidget(canvas_, 1);

    empty_ = new QLabel(QStringLiteral("No timeline yet — ask the agent to build one."), area_);
    empty_->setTextFormat(Qt::PlainText);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::INK_DIM.css()));
    column->addWidget(empty_, 1);

    processing_ = new QLabel(QStringLiteral("Processing imported media…"), area_);
    processing_->setTextFormat(Qt::PlainText);
    // The label lies over the picture, and clicks on it should still reach what is underneath.
    processing_->setAttribute(Qt::WA_TransparentForMouseEvents);
    processing_->setStyleSheet(
        QStringLiteral("color: %1; background: rgba(0, 0, 0, 160); font-size: 11px; "
                       "padding: 2px 6px; border-radius: 4px;")
            .arg(theme::AMBER.css()));
    processing_->hide();
    // Installed last, since the filter moves processing_ and needs it to exist.
    area_->installEventFilter(this);
}

void StagePanel::buildTransport() {
    transport_ = new QWidget(this);
    transport_->setAccessibleName(QStringLiteral("transport"));
    auto* row = new QHBoxLayout(transport_);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);

    play_ = new QPushButton(transport_);
    play_->setFixedWidth(32);
    play_->setCursor(Qt::PointingHandCursor);
    connect(play_, &QPushButton::clicked, this, [this] { togglePlay(); });
    row->addWidget(play_);

    slider_ = new QSlider(Qt::Horizontal, transport_);
    slider_->setAccessibleName(QStringLiteral("preview time"));
    // Slider values count steps of SCRUB_STEP_SEC, not seconds. The range stays empty until
    // refresh() knows the duration.
    slider_->setRange(0, 0);
    slider_->setSingleStep(1);
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        // valueChanged also fires when the panel moves the slider itself; settingSlider_ keeps
        // those changes from being written back as a scrub.
        if (settingSlider_) return;
        // The maximum is rounded up to a whole step, so the last position can lie past the end.
        // With a step of 0.1 s and a duration of 2.55 s, step 26 would mean 2.6 s and is clamped
        // to 2.55.
        activeEditorStore()->setPlayhead(std::clamp(value * SCRUB_STEP_SEC, 0.0, duration_));
    });
    row->addWidget(slider_, 1);

    time_ = new QLabel(transport_);
    time_->setTextFormat(Qt::PlainText);
    time_->setAccessibleName(QStringLiteral("preview time label"));
    time_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    time_->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(theme::INK_DIM.css()));
    row->addWidget(time_);

    meter_ = new AudioMeter(std::string(MASTER), QStringLiteral("master level"), Qt::Horizontal,
                            transport_);
    meter_->setAccessibleName(QStringLiteral("master level"));
    meter_->setFixedWidth(METER_WIDTH_PX);
    row->addWidget(meter_);
}

// Asks whichever source is on show: the video player in rendered view, otherwise the clock.
bool StagePanel::playing() const {
    return renderedShown_ ? player_ && player_->playing() : clock_->playing();
}

// Shared by the play button, the toggle-play event and a click on the rendered video. The rendered
// branch returns before the preview audio is touched, because the player does its own playback.
void StagePanel::togglePlay() {
    if (renderedShown_) {
        if (player_) player_->togglePlay();
        return;
    }
    // Opened inside the user's gesture, as the first Play needs.
    audio_->prime();
    // While playing this always gives false, so a stop works whatever the duration; a start is
    // refused when there is nothing to play.
    clock_->setPlaying(!clock_->playing() && duration_ > 0);
}

// Stops both sources whichever is on show, so callers can use it before or after the view changes.
// The player may not exist yet.
void StagePanel::stopPlaying() {
    clock_->setPlaying(false);
    if (player_) player_->pause();
}

void StagePanel::setMode(Mode mode) {
    if (mode == mode_) {
        refresh();  // keeps the switch's highlight on the chosen button
        return;
    }
    stopPlaying();
    mode_ = mode;
    refresh();
}

// The differences are taken before view_ is overwritten, as later steps depend on them. A new
// project stops playback, returns to the live view and forgets the old video's length.
void StagePanel::onView(const View& view) {
    const bool projectChanged = view.projectId != view_.projectId;
    const bool storeChanged = view.store != view_.store;
    view_ = view;
    if (projectChanged) {
        stopPlaying();
        mode_ = Mode::Live;
        videoDuration_ = 0;
    }
    // The store first: the new timeline resolves against the new project.
    if (storeChanged) canvas_->setStore(view.store);
    canvas_->setTimeline(view.timeline);
    clock_->setStore(activeEditorStore());
    // Recounts the frames only when a different timeline arrives, not when just the importing flag
    // changes. For example, 90 frames at 30 fps give 3 seconds; no timeline gives 0.
    if (view.timeline != measured_) {
        measured_ = view.timeline;
        timelineSec_ = view.timeline ? totalFrames(*view.timeline) / rateOf(*view.timeline) : 0;
    }
    processing_->setVisible(view.importing);
    if (view.importing) {
        // The size must be settled before placing, because the position is worked out from the
        // label's width. Raising it keeps it above a player that was added to the area later.
        processing_->adjustSize();
        placeProcessingLabel();
        processing_->raise();
    }
    // The path is looked up through the project's store, so the same reference has to be resolved
    // again when either one changes.
    if (projectChanged || storeChanged) resolveRendered();
    refreshName();
    refresh();
}

// The old video's length is dropped with its reference, so refresh() falls back to the timeline's
// length until the player reports a new one.
void StagePanel::onRendered(std::optional<std::string> ref) {
    if (ref == renderedRef_) return;
    renderedRef_ = std::move(ref);
    stopPlaying();
    videoDuration_ = 0;
    resolveRendered();
    refresh();
}

// Each call takes a new ticket, even when there is nothing to resolve, which makes earlier lookups
// stale. If lookup 4 is still running when a project change starts number 5, the late answer to 4
// is ignored. The old path is cleared at once, so it is not shown for the new reference in the
// meantime.
void StagePanel::resolveRendered() {
    const std::uint64_t ticket = ++resolveTicket_;
    renderedPath_.reset();
    if (!renderedRef_ || !view_.store) return;
    std::weak_ptr<bool> alive = alive_;
    auto done = [this, alive, ticket](std::optional<std::string> path) {
        if (!alive.lock() || ticket != resolveTicket_) return;
        renderedPath_ = std::move(path);
        refresh();
    };
    fireAndForget(resolveRenderedFile(view_.store, *renderedRef_, std::move(done)));
}

// Recomputes the panel from its fields, so it can be called after any change and in any state. The
// order matters: which view is shown decides the duration, and both feed the clock, the audio
// binding and the widgets below.
void StagePanel::refresh() {
    const bool hasTimeline = view_.timeline != nullptr;
    const bool wasShown = renderedShown_;
    // Without a timeline the export is shown even in Live mode, as there is no live picture to
    // offer; without an export, Rendered mode falls back to the live side.
    renderedShown_ = renderedRef_.has_value() && (mode_ == Mode::Rendered || !hasTimeline);
    // Stopping the clock can emit playingChanged and re-enter this method. renderedShown_ already
    // holds the new value by then, so the inner call sees no change and the recursion ends.
    if (wasShown != renderedShown_) stopPlaying();
    // The video's own length wins once it is known. With a 3 s timeline and a 3.2 s export, the
    // transport covers 3 s until the player reports its duration, then 3.2 s.
    duration_ = renderedShown_ && videoDuration_ > 0 ? videoDuration_ : timelineSec_;

    clock_->setLive(!renderedShown_);
    clock_->setDuration(duration_);
    // refresh() runs on every play, pause and duration change; comparing with the last binding
    // keeps the audio from being bound again when none of these four inputs has changed.
    Bound bound{view_.projectId.value_or(std::string()), view_.store, view_.timeline,
                renderedShown_};
    if (bound_ != bound) {
        bound_ = bound;
        bindPreviewAudio(*audio_, bound.projectId, bound.store, bound.timeline, bound.rendered);
    }

    // The area: the rendered video, the live picture, or the empty state.
    if (renderedShown_ && !player_) {
        // Created the first time an export is shown and then kept, hidden in live view, so the
        // signals below are connected only once.
        player_ = new MediaPlayerView(area_);
        player_->setAccessibleName(QStringLiteral("rendered video"));
        static_cast<QVBoxLayout*>(area_->layout())->insertWidget(0, player_, 1);
        connect(player_, &MediaPlayerView::positionChanged, this, [this](double seconds) {
            // A hidden player may still report a position, which must not move the playhead in
            // live view.
            if (renderedShown_) activeEditorStore()->setPlayhead(seconds);
        });
        connect(player_, &MediaPlayerView::durationChanged, this, [this](double seconds) {
            // Zero stands for an unknown length, so a non-finite or negative report makes
            // refresh() use the timeline's length.
            videoDuration_ = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
            refresh();
        });
        connect(player_, &MediaPlayerView::playingChanged, this, [this] { refresh(); });
        connect(player_, &MediaPlayerView::clicked, this, [this] { togglePlay(); });
    }
    if (player_) {
        player_->setVisible(renderedShown_);
        // The path is empty while a lookup is running or after it failed, and the player is given
        // that too, so it does not stay on the previous file.
        if (renderedShown_) player_->setFile(renderedPath_);
    }
    canvas_->setVisible(!renderedShown_ && hasTimeline);
    empty_->setVisible(!renderedShown_ && !hasTimeline);

    // The header.
    const Json* width = hasTimeline ? canvasNumber(*view_.timeline, "width") : nullptr;
    const Json* height = hasTimeline ? canvasNumber(*view_.timeline, "height") : nullptr;
    canvasSize_->setVisible(width && height);
    if (width && height)
        canvasSize_->setText(qs(formatNumber(width->get<double>()) + "×" +
                                formatNumber(height->get<double>()) + " · " +
                                formatNumber(rateOf(*view_.timeline)) + "fps"));
    // The switch is offered only when there are two views to choose from.
    modeSwitch_->setVisible(renderedRef_.has_value() && hasTimeline);
    live_->setChecked(mode_ == Mode::Live);
    rendered_->setChecked(mode_ == Mode::Rendered);
    zoom_->setVisible(!renderedShown_ && hasTimeline);
    crop_->setVisible(!renderedShown_ && hasTimeline);

    // The transport.
    transport_->setVisible(duration_ > 0);
    const bool isPlaying = playing();
    play_->setText(isPlaying ? QStringLiteral("❚❚") : QStringLiteral("▶"));
    play_->setAccessibleName(isPlaying ? QStringLiteral("pause") : QStringLiteral("play"));
    // Lowering the maximum below the current value makes the slider move and emit valueChanged;
    // unguarded, that would write a new playhead to the store.
    settingSlider_ = true;
    // Rounds up so that the end of the timeline can be reached. The small subtraction absorbs
    // floating-point noise: a quotient of 30.0000000001 gives 30 steps, not 31.
    slider_->setMaximum(int(std::ceil(duration_ / SCRUB_STEP_SEC - 1e-9)));
    settingSlider_ = false;
    // Wide enough for any time of this length, so the label never re-lays out the row.
    const std::string widest = toFixed(duration_, 2);
    // Every digit becomes 0, so the width depends on the number of digits and not on their values:
    // a duration of 12.34 is measured as "00.00s / 00.00s", the same as 11.11.
    QString sample = qs(widest + "s / " + widest + "s");
    for (QChar& c : sample)
        if (c.isDigit()) c = QLatin1Char('0');
    time_->setFixedWidth(time_->fontMetrics().horizontalAdvance(sample) + 4);
    showTime();
}

// Handles playhead changes from any source, including the player's own position reports. The
// player is sought only when it is off by more than RENDERED_SYNC_SEC; otherwise each report would
// come back as a seek and disturb playback. The target is capped at the video's length once that
// is known, because the timeline may be longer.
void StagePanel::onPlayhead(double seconds) {
    playhead_ = seconds;
    canvas_->setTime(seconds);
    showTime();
    if (renderedShown_ && player_ && std::abs(player_->position() - seconds) > RENDERED_SYNC_SEC)
        player_->seek(videoDuration_ > 0 ? std::min(seconds, videoDuration_) : seconds);
}

// The slider shows the nearest step while the label shows the exact time. The guard keeps that
// rounding out of the store: with a step of 0.1 s, a playhead at 1.234 s puts the slider on 12,
// which would otherwise be written back as 1.2 s.
void StagePanel::showTime() {
    settingSlider_ = true;
    slider_->setValue(int(std::lround(playhead_ / SCRUB_STEP_SEC)));
    settingSlider_ = false;
    time_->setText(qs(toFixed(playhead_, 2) + "s / " + toFixed(duration_, 2) + "s"));
}

// Prefers the active project's name, then a matching list entry, and falls back to the id itself,
// so an open project has a label before its name is loaded. It runs on both view and project store
// changes, because either can arrive first.
void StagePanel::refreshName() {
    if (!view_.projectId) {
        name_->clear();
        return;
    }
    const std::string& id = *view_.projectId;
    const ProjectsState& projects = useProjects().state();
    std::string name = id;
    if (projects.active && projects.active->id == id) {
        name = projects.active->name;
    } else {
        for (const ProjectListEntry& entry : projects.projects)
            if (entry.id == id) name = entry.name;
    }
    name_->setText(qs(name));
}

// Keeps the label 12 pixels from the top and right edges. In an area narrower than the label it
// stops at x = 0, so the start of the text stays visible.
void StagePanel::placeProcessingLabel() {
    processing_->move(std::max(0, area_->width() - processing_->width() - 12), 12);
}

// The label is outside the layout, so it has to be moved when the area changes size. Qt sends the
// resize event after the new size is set, so area_->width() is already current. The event is
// passed on, not consumed.
bool StagePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_ && event->type() == QEvent::Resize) placeProcessingLabel();
    return QWidget::eventFilter(watched, event);
}

}  // namespace reelmint
