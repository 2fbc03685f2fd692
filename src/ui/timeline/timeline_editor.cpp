/*
 * Builds the timeline panel and keeps it in step with the active editor store. Buttons and sliders
 * do not change the lanes themselves: they send a command or a value to the store, and the
 * subscriptions made in bindStore bring the new state back. Each callback first updates the shared
 * layout or the paint state and then tells the view, ruler, strips or zoom bar to refresh, so the
 * layout has to be current before anything is placed or painted from it. The tool and the snapping
 * switch are held by the panel itself. Pointer events on the lanes arrive through a hook that sees
 * them before the scroll area does.
 */
#include "ui/timeline/timeline_editor.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>
#include <utility>

#include "lib/async.h"
#include "lib/numbers.h"
#include "platform/confirm_destructive.h"
#include "store/editor/editor_commands.h"
#include "store/editor/editor_store.h"
#include "timeline/model/gaps.h"
#include "timeline/model/track_flags.h"
#include "ui/theme.h"
#include "ui/timeline/gesture_state.h"
#include "ui/timeline/lanes_view.h"
#include "ui/timeline/ruler.h"
#include "ui/timeline/track_strip.h"
#include "ui/timeline/vzoom.h"
#include "ui/timeline/zoom_bar.h"

namespace reelmint {

namespace {

// Also the right margin of the zoom row, so that the zoom bar ends at the same x as the lanes.
constexpr int SIDE_W = 36;
constexpr double ZOOM_STEP = 1.3;
// "Fit" leaves this much room at the right end.
constexpr double FIT_MARGIN_PX = 24;

// The id is what setTool stores and what each button carries as its "tool" property; the name is
// for screen readers. The first entry of TOOLS is the button that starts checked.
struct ToolSpec {
    const char* id;
    const char* glyph;
    const char* name;
    const char* tip;
};
constexpr ToolSpec TOOLS[] = {
    {"pointer", "⭠", "pointer tool", "Pointer (V)"},
    {"razor", "✂", "razor tool", "Razor (C) — click a clip to cut it there"},
    {"slip", "⇹", "slip tool", "Slip (Y) — drag the body to move the CONTENT, not the clip"},
    {"slide", "⇥", "slide tool", "Slide (U) — drag the body; the neighbours absorb the move"},
    {"roll", "⇎", "roll tool", "Roll (N) — drag a cut to move it between two clips"},
};

// One sheet serves the header and the track strips, since the strips are descendants of this panel
// and inherit it. The selectors depend on the object names and on the "tone" property, so renaming
// either side silently drops the colours.
QString panelStyleSheet() {
    const QString accent = theme::ACCENT.toQColor().name();
    return QStringLiteral(
               "#timelineHeader QToolButton { color: %1; border: none; border-radius: 3px;"
               "  padding: 1px 5px; }"
               "#timelineHeader QToolButton:hover { background: %2; }"
               "#timelineHeader QToolButton:checked { background: %3; color: white; }"
               "#trackStrip QToolButton { color: %1; border: none; padding: 0; }"
               "#trackStrip QToolButton:hover { background: %2; }"
               "#trackStrip QToolButton[tone=\"red\"] { color: %4; }"
               "#trackStrip QToolButton[tone=\"amber\"] { color: %5; }")
        .arg(theme::INK_DIM.toQColor().name(), theme::RAISED.toQColor().name(), accent,
             theme::RED.toQColor().name(), theme::AMBER.toQColor().name());
}

// The tip is escaped because Qt tooltips may treat text as rich text.
QToolButton* headerButton(const QString& text, const QString& tip, const QString& name,
                          QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip.toHtmlEscaped());
    b->setAccessibleName(name);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(theme::uiFont(theme::TEXT_CAPTION));
    return b;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedSize(1, 14);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(theme::EDGE.toQColor().name()));
    return line;
}

// The arguments are taken by value because the coroutine outlives its caller while the question is
// open; references would dangle by the time the user answers. An empty question skips the dialog.
QCoro::Task<void> removeTrackAfterAsking(EditorStorePtr store, std::uint64_t binding,
                                         std::string trackId, std::string question) {
    if (!question.empty()) {
        auto asking = confirmDestructive(std::move(question));
        const bool yes = co_await std::move(asking);
        if (!yes) co_return;
    }
    // A project switch while the question was open leaves the new project alone.
    if (store->binding() != binding) co_return;
    auto removing = store->commands().removeTrack(std::move(trackId));
    co_await std::move(removing);
}

}  // namespace

// Page 0 is the empty message and page 1 the editor; onTimeline picks between them by index, so
// the two must be added in this order. The store is bound last, when every widget that the
// callbacks touch exists.
TimelineEditor::TimelineEditor(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timelineEditor"));
    setAccessibleName(QStringLiteral("Timeline"));
    setStyleSheet(panelStyleSheet());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_);

    auto* none = new QLabel(QStringLiteral("No timeline yet — ask the agent or import media."));
    none->setObjectName(QStringLiteral("timelineNone"));
    none->setTextFormat(Qt::PlainText);
    none->setAlignment(Qt::AlignCenter);
    none->setFont(theme::uiFont(theme::TEXT_SMALL));
    none->setStyleSheet(QStringLiteral("color: %1;").arg(theme::INK_DIM.toQColor().name()));
    pages_->addWidget(none);

    auto* page = new QWidget;
    pages_->addWidget(page);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header bar.
    auto* header = new QWidget(page);
    header->setObjectName(QStringLiteral("timelineHeader"));
    auto* bar = new QHBoxLayout(header);
    bar->setContentsMargins(8, 2, 6, 2);
    bar->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Timeline"), header);
    QFont titleFont = theme::uiFont(theme::TEXT_CAPTION, QFont::DemiBold);
    titleFont.setCapitalization(QFont::AllUppercase);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(theme::INK_DIM.toQColor().name()));
    counts_ = new QLabel(header);
    counts_->setObjectName(QStringLiteral("timelineCounts"));
    counts_->setTextFormat(Qt::PlainText);
    counts_->setFont(theme::uiFont(theme::TEXT_CAPTION));
    counts_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::INK_DIM.toQColor().name()));
    bar->addWidget(title);
    bar->addSpacing(8);
    bar->addWidget(counts_);
    bar->addStretch(1);
    for (const auto& [kind, text, tip] : {std::tuple{"video", "+V", "Add video track"},
                                          std::tuple{"audio", "+A", "Add audio track"},
                                          std::tuple{"text", "+T", "Add text track"}}) {
        auto* b = headerButton(QString::fromUtf8(text), QString::fromUtf8(tip),
                               QString::fromUtf8(tip), header);
        // The lambda keeps its own copy of the kind, and it looks up the store on each click, so
        // the track goes to the project that is active then.
        const std::string k = kind;
        connect(b, &QToolButton::clicked, this,
                [k] { fireAndForget(activeEditorStore()->commands().addTrack(k)); });
        bar->addWidget(b);
    }
    bar->addWidget(divider(header));
    auto* toolGroup = new QButtonGroup(this);
    toolGroup->setExclusive(true);
    for (const ToolSpec& tool : TOOLS) {
        auto* b = headerButton(QString::fromUtf8(tool.glyph), QString::fromUtf8(tool.tip),
                               QString::fromUtf8(tool.name), header);
        b->setObjectName(QStringLiteral("timelineTool"));
        b->setProperty("tool", QString::fromLatin1(tool.id));
        b->setCheckable(true);
        // True only for the first button, as tools_ is still empty at that point.
        b->setChecked(tools_.empty());
        const std::string id = tool.id;
        connect(b, &QToolButton::clicked, this, [this, id] { setTool(id); });
        toolGroup->addButton(b);
        tools_.push_back(b);
        bar->addWidget(b);
    }
    snapButton_ =
        headerButton(QStringLiteral("⇥|"),
                     QStringLiteral("Snapping (S) — align edges to clips and the playhead"),
                     QStringLiteral("snapping"), header);
    snapButton_->setCheckable(true);
    snapButton_->setChecked(true);
    connect(snapButton_, &QToolButton::clicked, this, [this](bool on) { setSnapping(on); });
    bar->addWidget(snapButton_);
    bar->addWidget(divider(header));
    auto* zoomOut = headerButton(QStringLiteral("−"), QStringLiteral("Zoom out"),
                                 QStringLiteral("Zoom out"), header);
    auto* fitButton = headerButton(QStringLiteral("Fit"), QString(), QStringLiteral("Fit"), header);
    auto* zoomIn = headerButton(QStringLiteral("+"), QStringLiteral("Zoom in"),
                                QStringLiteral("Zoom in"), header);
    // The inverse factor makes one step out undo one step in: 40 px/s goes to 52 and back to 40,
    // limits in the store aside.
    connect(zoomOut, &QToolButton::clicked, this, [this] { zoomBy(1 / ZOOM_STEP); });
    connect(fitButton, &QToolButton::clicked, this, [this] { fit(); });
    connect(zoomIn, &QToolButton::clicked, this, [this] { zoomBy(ZOOM_STEP); });
    for (QToolButton* b : {zoomOut, fitButton, zoomIn}) bar->addWidget(b);
    column->addWidget(header);

    // Lanes and the row-height column.
    auto* main = new QHBoxLayout;
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    // The view keeps a reference to layout_, so a change to the layout reaches it without copying,
    // but it must still be told through relayout to adjust its scroll ranges and repaint.
    view_ = new LanesView(layout_, page);
    main->addWidget(view_, 1);
    auto* side = new QWidget(page);
    side->setObjectName(QStringLiteral("trackHeights"));
    side->setFixedWidth(SIDE_W);
    side->setToolTip(QStringLiteral("Track height (video / audio)"));
    side->setAccessibleName(QStringLiteral("Track height (video / audio)"));
    auto* sliders = new QVBoxLayout(side);
    // The top margin equals the ruler height, so the sliders start level with the first lane area
    // and not beside the ruler.
    sliders->setContentsMargins(0, static_cast<int>(RULER_H), 0, 4);
    sliders->setSpacing(6);
    videoZoom_ = new VZoom(QStringLiteral("🎬"), QStringLiteral("video"), side);
    audioZoom_ = new VZoom(QStringLiteral("🎵"), QStringLiteral("audio"), side);
    sliders->addWidget(videoZoom_, 1, Qt::AlignHCenter);
    sliders->addWidget(audioZoom_, 1, Qt::AlignHCenter);
    // The slider writes only to the store; the track scale subscription then updates the layout
    // and sets both sliders, which keeps them right when the scale changes from elsewhere.
    connect(videoZoom_, &VZoom::valueChanged, this,
            [](double v) { activeEditorStore()->setTrackScale("video", v); });
    connect(audioZoom_, &VZoom::valueChanged, this,
            [](double v) { activeEditorStore()->setTrackScale("audio", v); });
    main->addWidget(side);
    column->addLayout(main, 1);

    // Zoom bar row.
    auto* zoomRow = new QHBoxLayout;
    zoomRow->setContentsMargins(8, 3, SIDE_W, 4);
    zoomRow->setSpacing(8);
    auto* zoomLabel = new QLabel(QStringLiteral("Zoom"), page);
    zoomLabel->setFont(theme::uiFont(theme::TEXT_MICRO));
    zoomLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::INK_DIM.toQColor().name()));
    zoomBar_ = new ZoomBar(page);
    zoomRow->addWidget(zoomLabel);
    zoomRow->addWidget(zoomBar_, 1);
    column->addLayout(zoomRow);
    connect(zoomBar_, &ZoomBar::panRequested, this, [this](double left) { setScrollX(left); });
    // The zoom goes first, since the zoom subscription lays the lanes out again and with them the
    // scroll ranges that the new left edge has to fit.
    connect(zoomBar_, &ZoomBar::resizeRequested, this, [this](double zoom, double left) {
        activeEditorStore()->setZoom(zoom);
        setScrollX(left);
    });
    // The ruler and the zoom bar hold their own copies of the scroll position, so both need the
    // new value after each scroll.
    connect(view_, &LanesView::scrolled, this, [this] {
        syncZoomBar();
        view_->ruler()->setScale(layout_.fps(), layout_.zoom(), view_->scrollX());
    });

    view_->setEventHook([this](QEvent* e) { return laneEvent(e); });
    view_->ruler()->setMouseHandler([this](QMouseEvent& e) { rulerMouse(e); });
    pan_ = new QTimer(this);
    // About 60 steps a second while the timer runs.
    pan_->setInterval(16);
    connect(pan_, &QTimer::timeout, this, [this] { panStep(); });
    // A project switch ends whatever the pointer was doing in the old project.
    connect(&activeEditor(), &ActiveEditor::activeChanged, this, [this] { cancelGesture(); });
    bindStore();
}

// Qt refuses to uncheck the checked button of an exclusive group, so the old button is released by
// the new one being checked. The loop therefore works whichever of the two comes first. Calling
// this from outside a click keeps the buttons in step as well.
void TimelineEditor::setTool(const std::string& tool) {
    tool_ = tool;
    for (QToolButton* b : tools_)
        b->setChecked(b->property("tool").toString().toStdString() == tool);
}

void TimelineEditor::setSnapping(bool on) {
    snapping_ = on;
    // setChecked does not emit clicked, so this cannot call setSnapping again.
    snapButton_->setChecked(on);
}

// The gesture is cancelled first, while the view, the layout and the subscriptions are all still
// usable. Only then are the paths back into this object cut.
TimelineEditor::~TimelineEditor() {
    cancelGesture();
    // The children outlive this object's members while QWidget tears them down.
    subscriptions_.clear();
    // The hook captures this, and the view is destroyed later by the QWidget base; an event
    // delivered in between would otherwise run laneEvent on members that are gone.
    view_->setEventHook({});
    disconnect(view_, nullptr, this, nullptr);
}

// Nothing here deletes the painter, so the caller must keep it alive for as long as the lanes can
// paint with it.
void TimelineEditor::setClipFacePainter(ClipFacePainter* faces) {
    view_->paintState().faces = faces;
    view_->lanes()->update();
}

LanesViewport* TimelineEditor::lanes() const {
    return view_->lanes();
}

Ruler* TimelineEditor::ruler() const {
    return view_->ruler();
}

double TimelineEditor::scrollX() const {
    return view_->scrollX();
}

void TimelineEditor::setScrollX(double x) {
    view_->setScrollX(x);
}

// Only the height of the point matters. With scrollY at 120, a point at y 50 looks up the row at
// content height 170. Between or below the rows the result is empty.
std::optional<TrackTarget> TimelineEditor::trackAt(QPoint lanesPoint) const {
    const auto row = layout_.rowAt(lanesPoint.y() + view_->scrollY());
    if (!row) return std::nullopt;
    const LayoutRow& r = layout_.rows()[*row];
    return TrackTarget{r.id, r.kind};
}

// Each subscription pairs a selector, which picks one part of the state, with a callback that
// receives it. The handles are kept in subscriptions_, and clearing that list in the destructor is
// what ends them, since the callbacks capture this.
void TimelineEditor::bindStore() {
    subscriptions_.push_back(
        useEditor<TimelinePtr>([](const EditorState& s) { return s.timeline; },
                               [this](const TimelinePtr& t) { onTimeline(t); }));
    subscriptions_.push_back(
        useEditor<SharedIds>([](const EditorState& s) { return s.selectedIds; },
                             [this](const SharedIds& ids) { onSelection(ids); }));
    subscriptions_.push_back(
        useEditor<std::optional<GapPoint>>([](const EditorState& s) { return s.selectedGap; },
                                           [this](const std::optional<GapPoint>& gap) {
                                               // Only the clicked point is kept. onGap works out
                                               // the gap itself, so it can do so again whenever the
                                               // timeline changes.
                                               gapPoint_ = gap;
                                               onGap();
                                           }));
    subscriptions_.push_back(
        useEditor<std::optional<FrameRange>>([](const EditorState& s) { return s.selectedRange; },
                                             [this](const std::optional<FrameRange>& range) {
                                                 view_->paintState().range = range;
                                                 view_->ruler()->setRange(range);
                                                 view_->lanes()->update();
                                             }));
    subscriptions_.push_back(
        useEditor<double>([](const EditorState& s) { return s.playhead; },
                          [this](const double& seconds) {
                              const double from = view_->paintState().playheadFrame;
                              // The lanes place the playhead on a whole frame, the ruler at the
                              // exact second: 1.26 s at 30 fps is 37.8, so the lanes show frame
                              // 38.
                              view_->movePlayhead(from, jsRound(seconds * layout_.fps()));
                              view_->ruler()->setPlayhead(seconds);
                          }));
    subscriptions_.push_back(useEditor<double>([](const EditorState& s) { return s.zoom; },
                                               [this](const double& zoom) {
                                                   // The layout takes the zoom before relayout, which
                                                   // would otherwise compute its ranges from the old
                                                   // width.
                                                   layout_.setZoom(zoom);
                                                   view_->relayout();
                                                   syncZoomBar();
                                               }));
    subscriptions_.push_back(
        useEditor<TrackScale>([](const EditorState& s) { return s.trackScale; },
                              [this](const TrackScale& scale) {
                                  layout_.setTrackScale(scale.video, scale.audio);
                                  videoZoom_->setValue(scale.video);
                                  audioZoom_->setValue(scale.audio);
                                  view_->relayout();
                              }));
    subscriptions_.push_back(useEditor<std::pair<MediaMap, MediaMap>>(
        [](const EditorState& s) {
            // Names and statuses are selected as one pair, so one callback replaces both and the
            // lanes never paint new names with old statuses.
            return std::pair{s.mediaNames, s.mediaStatus};
        },
        [this](const std::pair<MediaMap, MediaMap>& media) {
            // The maps are copied into members because the paint state holds only pointers to
            // them. A null map leaves its member empty. The cached accessible items are marked
            // stale too, so the next request builds them afresh.
            names_.clear();
            if (media.first) names_.insert(media.first->begin(), media.first->end());
            status_.clear();
            if (media.second) status_.insert(media.second->begin(), media.second->end());
            view_->paintState().names = &names_;
            view_->paintState().status = &status_;
            view_->lanes()->invalidateItems();
            view_->lanes()->update();
        }));
}

// The layout comes first, because every later step reads rows, rate or length from it. A null
// timeline shows the empty page, but the other steps still run, so that strips, counts and gap of
// the old timeline are cleared.
void TimelineEditor::onTimeline(const TimelinePtr& timeline) {
    layout_.setTimeline(timeline);
    pages_->setCurrentIndex(timeline ? 1 : 0);
    // The playhead's frame follows the canvas rate.
    view_->paintState().playheadFrame = jsRound(getState().playhead * layout_.fps());
    syncStrips();
    syncCounts();
    onGap();
    view_->relayout();
    syncZoomBar();
}

// Collects the selected clips on screen before and after the change. Going from clip A to clip B,
// the first pass finds A, which loses its highlight, and the second finds B, which gains it.
// Leaving out the first pass would keep A looking selected.
void TimelineEditor::onSelection(const SharedIds& ids) {
    // Only the clips whose look changes are repainted.
    const QRectF shown = view_->visibleContent();
    std::vector<QRectF> dirty;
    const auto collect = [&] {
        for (const ClipGeometry& g : layout_.visibleClips(shown))
            if (g.selected) dirty.push_back(clipPaintRect(g, view_->scrollX(), view_->scrollY()));
    };
    collect();
    layout_.setSelection(ids);
    collect();
    view_->repaintRects(dirty);
}

// Turns the stored point into a gap of the current timeline and repaints where the highlight was
// and where it is now. It runs when the selection changes and again when the timeline does, since
// an edit can move, resize or close the gap.
void TimelineEditor::onGap() {
    std::optional<TrackGap> gap;
    if (gapPoint_ && layout_.timeline())
        gap = gapAt(layout_.timeline().get(), gapPoint_->trackId, gapPoint_->atFrame);
    // A reference into the paint state, so the assignment below is what the next paint sees.
    auto& current = view_->paintState().gap;
    // Gives an empty rectangle for no gap or for a track that has no row. The width is at least 2
    // px, so a gap of a few frames still shows when zoomed out.
    const auto rectOf = [&](const std::optional<TrackGap>& g) -> QRectF {
        if (!g) return {};
        const auto row = layout_.rowOfTrack(g->trackId);
        if (!row) return {};
        const LayoutRow& r = layout_.rows()[*row];
        const double x0 = layout_.frameX(g->start);
        const double w = std::max(2.0, layout_.frameX(g->end) - x0);
        return view_->toView(QRectF(x0, r.laneTop(), w, r.laneHeight()));
    };
    // Must be taken before current is overwritten, or the old highlight would not be repainted.
    const QRectF before = rectOf(current);
    current = gap;
    view_->repaintRects({before, rectOf(current)});
}

// Keeps one strip per row, in row order. The shape lists each track's id and kind: muting a track
// leaves it equal and the strips are updated in place, so a button keeps its focus and pressed
// state, while adding, removing or reordering tracks rebuilds them all.
void TimelineEditor::syncStrips() {
    const auto& rows = layout_.rows();
    std::vector<std::string> shape;
    shape.reserve(rows.size());
    for (const LayoutRow& row : rows) shape.push_back(row.id + '\n' + row.kind);
    if (shape != stripShape_) {
        // Deleted later and not at once, because the change may have been started by a signal of
        // one of these strips, which would still be running.
        for (TrackStrip* strip : strips_) strip->deleteLater();
        strips_.clear();
        for (const LayoutRow& row : rows) {
            auto* strip = new TrackStrip(*row.track, row.label, view_->lanes());
            // The handlers keep the id and not the row, as rows are replaced with the next
            // timeline.
            const std::string id = row.id;
            connect(strip, &TrackStrip::toggled, this,
                    [this, id](TrackToggle which) { toggleTrack(id, which); });
            connect(strip, &TrackStrip::deleteRequested, this, [this, id] { deleteTrack(id); });
            strips_.push_back(strip);
        }
        stripShape_ = std::move(shape);
    } else {
        // Equal shapes mean equal length and order, so strip i belongs to row i.
        for (std::size_t i = 0; i < rows.size(); ++i)
            strips_[i]->setTrack(*rows[i].track, rows[i].label);
    }
    view_->setStrips(std::vector<QWidget*>(strips_.begin(), strips_.end()));
}

void TimelineEditor::syncCounts() {
    const TimelinePtr& t = layout_.timeline();
    std::size_t tracks = 0;
    std::size_t clips = 0;
    if (t) {
        tracks = t->tracks().size();
        for (const TrackPtr& track : t->tracks()) clips += track->clips().size();
    }
    counts_->setText(QStringLiteral("%1 tracks · %2 clips").arg(tracks).arg(clips));
}

void TimelineEditor::syncZoomBar() {
    ZoomView view;
    view.scrollLeft = view_->scrollX();
    view.clientWidth = view_->lanes()->width();
    view.zoom = layout_.zoom();
    // The bar works in seconds: 900 frames at 30 fps are 30 s.
    view.totalSec = layout_.totalFrames() / layout_.fps();
    zoomBar_->setView(view);
}

// Sends a patch with just the one flag that flips, worked out from the track in the layout and not
// from the look of the button. The strip changes when the edited timeline comes back through
// onTimeline. A track that has no row any more is ignored.
void TimelineEditor::toggleTrack(const std::string& trackId, TrackToggle which) {
    const TimelinePtr& t = layout_.timeline();
    if (!t) return;
    const auto row = layout_.rowOfTrack(trackId);
    if (!row) return;
    const Track& track = *layout_.rows()[*row].track;
    TrackPatch patch;
    switch (which) {
        case TrackToggle::MuteOrHide:
            // The same button mutes an audio track and hides a track of any other kind.
            if (track.kind() == "audio")
                patch.mute = !trackFlag(track, "mute");
            else
                patch.hidden = !trackFlag(track, "hidden");
            break;
        case TrackToggle::SyncLock:
            patch.syncLocked = !trackSyncLocked(track);
            break;
        case TrackToggle::Lock:
            patch.locked = !trackFlag(track, "locked");
            break;
        case TrackToggle::Solo:
            patch.solo = !trackFlag(track, "solo");
            break;
    }
    fireAndForget(activeEditorStore()->commands().setTrack(trackId, patch));
}

// A track with clips is deleted only after a question, such as "Delete V2 and its 3 clip(s)?" for
// a track labelled V2; an empty one goes without asking. The store and its binding are read now,
// so that the coroutine can tell after the answer whether the project has changed.
void TimelineEditor::deleteTrack(const std::string& trackId) {
    const auto row = layout_.rowOfTrack(trackId);
    if (!row) return;
    const LayoutRow& r = layout_.rows()[*row];
    const std::size_t n = r.track->clips().size();
    std::string question;
    if (n > 0) question = "Delete " + r.label + " and its " + std::to_string(n) + " clip(s)?";
    const EditorStorePtr store = activeEditorStore();
    fireAndForget(removeTrackAfterAsking(store, store->binding(), trackId, std::move(question)));
}

void TimelineEditor::zoomBy(double factor) {
    activeEditorStore()->setZoom(getState().zoom * factor);
}

void TimelineEditor::fit() {
    const double total = layout_.totalFrames();
    // Stops for an empty timeline, which would divide by zero; written this way it also stops for
    // NaN.
    if (!(total > 0)) return;
    // Pixels over seconds: a viewport of 1224 px leaves 1200, and 900 frames at 30 fps are 30 s,
    // which gives 40 px/s.
    activeEditorStore()->setZoom((view_->lanes()->width() - FIT_MARGIN_PX) /
                                 (total / layout_.fps()));
}

// Returns viewport rectangles, and an empty list for an empty id or a clip the layout does not
// have, so callers can pass on a hover whose clip has just been removed.
std::vector<QRectF> TimelineEditor::clipRects(const std::string& clipId) const {
    if (clipId.empty()) return {};
    const auto g = layout_.clipGeometry(clipId);
    if (!g) return {};
    return {clipPaintRect(*g, view_->scrollX(), view_->scrollY())};
}

// Repaints the clip the pointer left and the one it entered. Moving from the body of a clip to its
// fade knob is also a change, as the part is compared too; an equal hover returns early, so plain
// moves cost no repaint.
void TimelineEditor::setHover(std::optional<LaneHover> hover) {
    auto& current = view_->paintState().hover;
    if (current == hover) return;
    std::vector<QRectF> dirty;
    if (current) dirty = clipRects(current->clipId);
    current = std::move(hover);
    if (current)
        for (const QRectF& r : clipRects(current->clipId)) dirty.push_back(r);
    view_->repaintRects(dirty);
}

// Returning true consumes the event, and false lets the scroll area handle it as usual. Positions
// arrive in viewport coordinates and go through toContent before each hit test, because the layout
// knows nothing of scrolling.
bool TimelineEditor::laneEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::ToolTip: {
            auto* help = static_cast<QHelpEvent*>(event);
            const Hit hit = layout_.hitTest(view_->toContent(help->pos()));
            QString text;
            if (hit.clip) {
                switch (hit.part) {
                    // Reads the transition without a check, so it relies on hitTest reporting
                    // these parts only for a clip that has one.
                    case HitPart::TransitionStart:
                    case HitPart::TransitionEnd:
                        text =
                            QString::fromStdString(hit.clip->transition->kind) +
                            QStringLiteral(" · ") +
                            QString::fromStdString(formatNumber(hit.clip->transition->duration)) +
                            QStringLiteral("f — drag either edge");
                        break;
                    case HitPart::FadeIn:
                        text = QStringLiteral("Drag right for a fade in");
                        break;
                    case HitPart::FadeOut:
                        text = QStringLiteral("Drag left for a fade out");
                        break;
                    // Marks are stored relative to the start of the clip: with in at 100 and t at
                    // 20 the tip says frame 120. For this part, item is the index of the mark.
                    case HitPart::Keyframe:
                        text = QStringLiteral("Keyframe @ frame ") +
                               QString::fromStdString(
                                   formatNumber(hit.clip->in + hit.clip->marks[hit.item].t));
                        break;
                    default:
                        text = QString::fromStdString(clipLabel(*hit.clip->clip, &names_));
                }
            }
            // Tooltips render rich text; names come from the project.
            if (text.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), text.toHtmlEscaped(), view_->lanes());
            return true;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // While a gesture or a pressed mark is active, moves belong to it and the hover stays
            // as it was.
            if (gesture_ || markPress_) return laneMove(e);
            // With a button held but no gesture, the hover is left alone as well.
            if (e->buttons() == Qt::NoButton) {
                const Hit hit = layout_.hitTest(view_->toContent(e->position()));
                if (hit.clip)
                    setHover(LaneHover{hit.clip->id(), hit.part, hit.item});
                else
                    setHover(std::nullopt);
            }
            return false;
        }
        case QEvent::Leave:
            setHover(std::nullopt);
            return false;
        case QEvent::MouseButtonPress:
        // Qt sends a double click in place of the second press, so without this case the second of
        // two quick clicks would do nothing.
        case QEvent::MouseButtonDblClick:
            return lanePress(static_cast<QMouseEvent*>(event));
        case QEvent::MouseButtonRelease:
            return laneRelease(static_cast<QMouseEvent*>(event));
        case QEvent::Wheel:
            laneWheel(static_cast<QWheelEvent*>(event));
            // Consumed in every case, so the scroll area does not scroll a second time on its own.
            return true;
        default:
            return false;
    }
}

}  // namespace reelmint
