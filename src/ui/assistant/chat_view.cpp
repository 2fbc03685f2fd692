/*
 * Builds the assistant pane and keeps it in step with the active chat, the sign-in state, the MCP
 * panel and the account's usage. User actions go to the chat store; its changes come back through
 * a short timer to syncNow(), which refreshes the transcript, the approval bars and the controls.
 * The view itself holds the staged attachments, the mention picker, the media list and the upload
 * flag. Slow work runs in coroutines that take a QPointer to the view and test it after waiting,
 * since the pane may be gone by then.
 */
#include "ui/assistant/chat_view.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "api/usage.h"
#include "lib/async.h"
#include "lib/events.h"
#include "lib/text.h"
#include "store/auth_store.h"
#include "store/editor/editor_store.h"
#include "store/editor/upload.h"
#include "store/mcp_panel.h"
#include "store/project_notice.h"
#include "timeline/model/time_units.h"
#include "timeline/read/at_query.h"
#include "timeline/view/view_math.h"
#include "ui/assistant/approval_bar.h"
#include "ui/assistant/composer.h"
#include "ui/assistant/plain_label.h"
#include "ui/assistant/transcript_view.h"
#include "ui/button.h"
#include "ui/elided_label.h"
#include "ui/halo.h"
#include "ui/os_drop.h"
#include "ui/report_problem_dialog.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

// The wait before a store change is drawn. At 16 ms a fast stream of changes costs at most about
// 62 timed syncs a second (1000 / 16).
constexpr int SYNC_FRAME_MS = 16;
// Each string is used both as the visible text and as the item data, and the data is what goes to
// the store and what syncControls() searches for.
const char* const MODELS[] = {"gpt-5.4-mini", "gpt-5.4"};
const char* const EFFORTS[] = {"none", "low", "medium", "high", "xhigh"};

QString mcpTooltip(bool running) {
    return running ? QStringLiteral(
                         "MCP server is running — Claude, Cursor or Codex can edit this project")
                   : QStringLiteral("Let Claude, Cursor or Codex edit this project");
}

// The context meter's bar: 64 × 6 px, filled to the share used.
class MeterBar : public QWidget {
public:
    explicit MeterBar(QWidget* parent) : QWidget(parent) { setFixedSize(64, 6); }
    void set(int percent, QColor colour) {
        percent_ = percent;
        colour_ = colour;
        update();
    }
    QColor colour() const { return colour_; }
    int percent() const { return percent_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The full track is painted first and the filled part over it.
        painter.setBrush(theme::EDGE.toQColor());
        painter.drawRoundedRect(rect(), 3, 3);
        painter.setBrush(colour_);
        // The width follows the percentage: at 25 it is 64 * 25 / 100.0 = 16 px. Dividing by 100.0
        // keeps fractions of a pixel, which antialiasing can show.
        painter.drawRoundedRect(QRectF(0, 0, width() * percent_ / 100.0, height()), 3, 3);
    }

private:
    int percent_ = 0;
    QColor colour_;
};

// The fill is written with its alpha, so a see-through accent stays see-through; the ink is
// written without alpha.
QString chipStyle(const QColor& fill, const QColor& ink) {
    return QStringLiteral("background: %1; color: %2; border-radius: 10px;")
        .arg(fill.name(QColor::HexArgb), ink.name());
}

}  // namespace

ChatView::ChatView(ChatViewOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    setObjectName("chatView");
    // Both hooks are filled in here when the caller left them empty, so the coroutines that get a
    // copy of the options can call them without a check.
    if (!options_.listFiles)
        options_.listFiles = [](std::string projectId) { return listProjectFiles(projectId); };
    if (!options_.importPaths)
        options_.importPaths = [](std::string projectId, std::vector<std::string> paths) {
            return importPaths(std::move(projectId), std::move(paths));
        };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    TranscriptActions actions;
    // The store is looked up at the click and handed over, so the coroutine goes on with the chat
    // it began with even if another becomes active meanwhile.
    actions.restore = [this](std::string turnId) {
        fireAndForget(restore(QPointer<ChatView>(this), store(), std::move(turnId)));
    };
    actions.feedback = [this](std::string turnId, FeedbackKind kind) {
        // The mark shows at once, before the store has answered; sendFeedback() takes it off again
        // if the feedback was not stored.
        transcript_->setMark(turnId, kind == FeedbackKind::Up ? "up" : "down");
        fireAndForget(sendFeedback(QPointer<ChatView>(this), store(), std::move(turnId), kind));
    };
    actions.report = [this](std::string turnId) {
        // The dialog hands back only the note, so the turn it is about is remembered here until
        // the report is stored or the dialog's other callback clears it.
        reportingTurn_ = std::move(turnId);
        report_->open();
    };
    actions.continueRun = [this] { fireAndForget(store()->continueRun()); };
    // A starter only fills the field and puts the cursor at its end; the user can still edit it
    // and has to send it.
    actions.starter = [this](std::string text) {
        field_->setPlainText(QString::fromStdString(text));
        field_->moveCursor(QTextCursor::End);
        field_->setFocus(Qt::OtherFocusReason);
    };
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("transcript");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    transcript_ = new TranscriptView(std::move(actions), scroll_);
    scroll_->setWidget(transcript_);
    // New content keeps the view at the bottom once the layout has grown.
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int max) { scroll_->verticalScrollBar()->setValue(max); });
    column->addWidget(scroll_, 1);

    // Holds the approval bars that syncApprovals() makes, between the transcript and the error
    // line.
    auto* bars = new QWidget(this);
    barsColumn_ = new QVBoxLayout(bars);
    barsColumn_->setContentsMargins(theme::SPACE_2, 0, theme::SPACE_2, 0);
    barsColumn_->setSpacing(theme::SPACE_1);
    column->addWidget(bars);

    error_ = plainLabel(QString(), this);
    error_->setObjectName("chatError");
    error_->setWordWrap(true);
    error_->setStyleSheet(
        QStringLiteral("background: %1; color: %2; padding: 6px 10px;")
            .arg(theme::RED.toQColor(0.15).name(QColor::HexArgb), theme::RED.toQColor().name()));
    error_->hide();
    column->addWidget(error_);

    composer_ = new QFrame(this);
    composer_->setObjectName("composerArea");
    // This name ties the area to the drop handling further down, which listens for "chat" and
    // compares the drag target with the same word.
    composer_->setProperty(TOVEL_DROP_PROPERTY, QStringLiteral("chat"));
    auto* area = new QVBoxLayout(composer_);
    area->setContentsMargins(theme::SPACE_2, theme::SPACE_2, theme::SPACE_2, theme::SPACE_2);
    area->setSpacing(theme::SPACE_2);

    chips_ = new QWidget(composer_);
    auto* chipRow = new QHBoxLayout(chips_);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(theme::SPACE_1);
    // The stretch stays the last item of the row and pushes the chips to the left; syncChips()
    // relies on it when it works out where to insert.
    chipRow->addStretch(1);
    chips_->hide();
    area->addWidget(chips_);

    picker_ = new MentionList(composer_);
    picker_->setObjectName("mentionPicker");
    picker_->hide();
    connect(picker_, &MentionList::chosen, this, &ChatView::choose);
    area->addWidget(picker_);

    notice_ = new QWidget(composer_);
    notice_->setObjectName("aiNotice");
    auto* noticeRow = new QHBoxLayout(notice_);
    noticeRow->setContentsMargins(0, 0, 0, 0);
    noticeRow->setSpacing(0);
    noticeText_ = plainLabel(QString(), notice_);
    noticeText_->setWordWrap(true);
    noticeText_->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;")
                                   .arg(theme::INK_DIM.toQColor().name())
                                   .arg(theme::TEXT_SMALL));
    // The sentence is split into text, button and tail so that the link can sit inside it as a
    // word. Offline, the button and the tail are hidden and the first label carries the whole
    // message.
    mcpLink_ = new Button(QStringLiteral("MCP"), ButtonVariant::Ghost, notice_);
    mcpLink_->setObjectName("mcpLink");
    mcpLink_->setStyleSheet(QStringLiteral("text-decoration: underline; padding: 0; color: %1;")
                                .arg(theme::ACCENT.toQColor().name()));
    connect(mcpLink_, &QPushButton::clicked, this, [] { useMcpPanel().open(); });
    noticeTail_ = plainLabel(QStringLiteral(". Editing works without it."), notice_);
    noticeTail_->setStyleSheet(noticeText_->styleSheet());
    signIn_ = new Button(QStringLiteral("Sign in"), ButtonVariant::Primary, notice_);
    connect(signIn_, &QPushButton::clicked, this, [] { useAuth().openSignIn(); });
    retry_ = new Button(QStringLiteral("Retry"), ButtonVariant::Default, notice_);
    connect(retry_, &QPushButton::clicked, this, [] { useAuth().verify(); });
    noticeRow->addWidget(noticeText_, 1);
    noticeRow->addWidget(mcpLink_);
    noticeRow->addWidget(noticeTail_);
    noticeRow->addSpacing(theme::SPACE_2);
    noticeRow->addWidget(signIn_);
    noticeRow->addWidget(retry_);
    area->addWidget(notice_);

    auto* input = new QHBoxLayout;
    input->setSpacing(theme::SPACE_2);
    attach_ = new Button(QString::fromUtf8("📎"), ButtonVariant::Ghost, composer_);
    attach_->setObjectName("attachButton");
    attach_->setToolTip(QStringLiteral("Attach images, video, or audio"));
    attach_->setAccessibleName(QStringLiteral("Attach media"));
    // Both lists are empty because the dialog, asked for by the true flag, supplies the files.
    connect(attach_, &QPushButton::clicked, this, [this] {
        if (!projectId_) return;
        fireAndForget(
            importAndAttach(QPointer<ChatView>(this), *projectId_, {}, {}, true, options_));
    });
    at_ = new Button(QStringLiteral("@"), ButtonVariant::Ghost, composer_);
    at_->setObjectName("mentionButton");
    at_->setToolTip(QStringLiteral("Add editor context — playhead, range, clip, gap, or media"));
    at_->setAccessibleName(QStringLiteral("Add editor context"));
    connect(at_, &QPushButton::clicked, this, &ChatView::togglePicker);
    auto* fieldHolder = new QWidget(composer_);
    auto* holderLayout = new QVBoxLayout(fieldHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    field_ = new ComposerField(fieldHolder);
    holderLayout->addWidget(field_);
    halo_ = new Halo(field_, theme::RADIUS_MEDIUM);
    connect(field_, &ComposerField::submitted, this, &ChatView::submit);
    connect(field_, &QTextEdit::textChanged, this, &ChatView::onTextChanged);
    // Returns true only when an import was started. Without a project, when locked, or when the
    // clipboard holds no media it returns false, which tells the field that the paste was not
    // taken.
    field_->takePaste = [this](const QMimeData& data) {
        if (!projectId_ || !unlocked()) return false;
        MimeMedia media = mediaFromMimeData(data);
        std::vector<BrowserFile> files = filesFromItems(std::move(media.items));
        if (media.paths.empty() && files.empty()) return false;
        fireAndForget(importAndAttach(QPointer<ChatView>(this), *projectId_, std::move(media.paths),
                                      std::move(files), false, options_));
        return true;
    };
    send_ = new Button(QStringLiteral("Send"), ButtonVariant::Primary, composer_);
    send_->setObjectName("sendButton");
    // One button serves two actions. The state is read at the click rather than from the label,
    // which can lag behind the store by one timer wait.
    connect(send_, &QPushButton::clicked, this, [this] {
        const ChatStorePtr chat = store();
        if (chat->state().streaming)
            chat->stop();
        else
            submit();
    });
    input->addWidget(attach_, 0, Qt::AlignBottom);
    input->addWidget(at_, 0, Qt::AlignBottom);
    input->addWidget(fieldHolder, 1);
    input->addWidget(send_, 0, Qt::AlignBottom);
    area->addLayout(input);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(theme::SPACE_1);
    model_ = new QComboBox(composer_);
    model_->setAccessibleName(QStringLiteral("Model"));
    for (const char* model : MODELS)
        model_->addItem(QString::fromUtf8(model), QString::fromUtf8(model));
    effort_ = new QComboBox(composer_);
    effort_->setAccessibleName(QStringLiteral("Effort"));
    for (const char* effort : EFFORTS)
        effort_->addItem(QString::fromUtf8(effort), QString::fromUtf8(effort));
    mode_ = new QComboBox(composer_);
    mode_->setAccessibleName(QStringLiteral("Approval mode"));
    mode_->addItem(QStringLiteral("Default permissions"), QStringLiteral("default"));
    mode_->addItem(QStringLiteral("Autopilot"), QStringLiteral("autopilot"));
    mode_->setToolTip(
        QStringLiteral("Default permissions asks before anything paid, downloaded or "
                       "deleted. Autopilot runs them."));
    // QComboBox emits activated only for a choice by the user, so the index changes made by
    // syncControls() do not come back here as new settings. Each of the three handlers fills in
    // just the field it changes.
    connect(model_, &QComboBox::activated, this, [this](int index) {
        ChatControls change;
        change.model = model_->itemData(index).toString().toStdString();
        store()->setControls(change);
    });
    connect(effort_, &QComboBox::activated, this, [this](int index) {
        ChatControls change;
        change.effort = effort_->itemData(index).toString().toStdString();
        store()->setControls(change);
    });
    connect(mode_, &QComboBox::activated, this, [this](int index) {
        ChatControls change;
        // Depends on the order in which the two modes were added: index 1 is Autopilot.
        // syncControls() maps back with the same number, so a new mode has to be handled in both
        // places.
        change.mode = index == 1 ? ApprovalMode::Autopilot : ApprovalMode::Default;
        store()->setControls(change);
    });
    undo_ = new Button(QString::fromUtf8("↶"), ButtonVariant::Ghost, composer_);
    undo_->setToolTip(QStringLiteral("Undo"));
    undo_->setAccessibleName(QStringLiteral("Undo"));
    connect(undo_, &QPushButton::clicked, this, [this] { fireAndForget(store()->undo()); });
    redo_ = new Button(QString::fromUtf8("↷"), ButtonVariant::Ghost, composer_);
    redo_->setToolTip(QStringLiteral("Redo"));
    redo_->setAccessibleName(QStringLiteral("Redo"));
    connect(redo_, &QPushButton::clicked, this, [this] { fireAndForget(store()->redo()); });
    // The chip's label gives way first when the pane is narrow.
    mcpChip_ = new Button(QString(), ButtonVariant::Ghost, composer_);
    mcpChip_->setObjectName("mcpChip");
    mcpChip_->setAccessibleName(QStringLiteral("Connect your own agent/MCP"));
    {
        auto* chipRow = new QHBoxLayout(mcpChip_);
        chipRow->setContentsMargins(6, 0, 6, 0);
        chipRow->setSpacing(4);
        mcpDot_ = new QLabel(mcpChip_);
        mcpDot_->setFixedSize(6, 6);
        mcpLabel_ = new ElidedLabel(QStringLiteral("Connect your own agent/MCP"), mcpChip_);
        mcpLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        chipRow->addWidget(mcpDot_);
        chipRow->addWidget(mcpLabel_, 1);
        // The small minimum lets the chip shrink below the length of its text, and the label then
        // elides.
        mcpChip_->setMinimumWidth(48);
    }
    connect(mcpChip_, &QPushButton::clicked, this, [] { useMcpPanel().open(); });
    connect(&useMcpPanel(), &McpPanelStore::changed, this, &ChatView::syncControls);
    auto* bar = new MeterBar(composer_);
    // MeterBar is local to this file, so the member holds the bar as a plain widget and
    // syncMeter() casts it back. No other kind of widget may be stored here.
    meterBar_ = bar;
    meterText_ = plainLabel(QString(), composer_);
    meterText_->setObjectName("contextMeter");
    meterText_->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;")
                                  .arg(theme::INK_DIM.toQColor().name())
                                  .arg(theme::TEXT_CAPTION));
    credits_ = plainLabel(QString(), composer_);
    credits_->setObjectName("credits");
    // Two rows: the pane is often narrower than the whole set.
    for (QComboBox* box : {model_, effort_, mode_}) {
        // The boxes are sized from a minimum of four characters instead of their longest entry, so
        // a narrow pane can squeeze them; the equal stretch shares out the width.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(4);
        controls->addWidget(box, 1);
    }
    area->addLayout(controls);
    auto* lower = new QHBoxLayout;
    lower->setSpacing(theme::SPACE_1);
    lower->addWidget(undo_);
    lower->addWidget(redo_);
    lower->addWidget(mcpChip_, 1);
    lower->addStretch(0);
    lower->addWidget(bar, 0, Qt::AlignVCenter);
    lower->addWidget(meterText_);
    lower->addWidget(credits_);
    area->addLayout(lower);
    column->addWidget(composer_);
    // Gives the composer its normal border through the same code that later swaps it for the drag
    // highlight.
    setDragOver(false);

    // The first callback forgets the turn. The second sends the note for the turn remembered when
    // the dialog was opened, or for an empty id when there is none, in which case no turn gets
    // marked.
    report_ = new ReportProblemDialog(
        this, [this] { reportingTurn_.reset(); },
        [this](std::string note) -> QCoro::Task<bool> {
            return sendReport(QPointer<ChatView>(this), store(), reportingTurn_.value_or(""),
                              std::move(note));
        });

    syncTimer_ = new QTimer(this);
    // Single shot: each burst of store changes starts it once, and it stays quiet until the next
    // change.
    syncTimer_->setSingleShot(true);
    syncTimer_->setInterval(SYNC_FRAME_MS);
    connect(syncTimer_, &QTimer::timeout, this, &ChatView::syncNow);
    // Changes only ask for a sync. Drawing inside the callback would redo the whole pane for every
    // small step of a streamed answer.
    chat_ = useChat([this](const ChatStore&) { scheduleSync(); });
    connect(&useAuth(), &AuthStore::statusChanged, this, &ChatView::syncControls);
    // The first function picks the timeline out of the editor state, the second reacts to it by
    // rebuilding the map from track id to label for the transcript's summaries.
    editor_ = useEditor<TimelinePtr>(
        [](const EditorState& state) { return state.timeline; },
        [this](const TimelinePtr& timeline) {
            auto labels = timeline ? trackLabelById(timeline->tracks())
                                   : std::map<std::string, std::string, std::less<>>{};
            // Edits that leave the track labels as they were stop here, so moving a clip does not
            // reset the transcript's summary context.
            if (labels == trackLabels_) return;
            trackLabels_ = std::move(labels);
            SummaryContext ctx;
            // The lookup owns a copy of the map, so it does not depend on this view's member. An
            // id with no label, such as that of a deleted track, is shown as it stands.
            ctx.trackLabel = [labels = trackLabels_](std::string_view id) {
                const auto found = labels.find(id);
                return found == labels.end() ? std::string(id) : found->second;
            };
            transcript_->setSummaryContext(std::move(ctx));
        });
    filesChanged_ =
        EventHub::instance().on(EVENT_FILES_CHANGED, [this](const Json&) { reloadMedia(); });
    drop_ = onOsDrop("chat", [this](const OsDrop& drop) {
        // The highlight goes first, so it is cleared even when the drop is turned away below.
        setDragOver(false);
        std::vector<std::string> media;
        for (const std::string& path : drop.paths)
            if (MEDIA_RE.match(QString::fromStdString(path)).hasMatch()) media.push_back(path);
        // A mixed drop keeps its media and ignores the rest; a drop with no media, no open project
        // or no unlocked account does nothing.
        if (media.empty() || !projectId_ || !unlocked()) return;
        fireAndForget(importAndAttach(QPointer<ChatView>(this), *projectId_, std::move(media), {},
                                      false, options_));
    });
    // An empty value means that nothing is being dragged over a target, so the highlight goes off
    // then as well as over other targets.
    dragOverSub_ = onOsDragOver([this](const std::optional<OsDragOver>& over) {
        setDragOver(over && over->target == "chat");
    });
    usage_ = subscribeUsage([this] { syncMeter(); });

    // A prompt typed in the project picker before the project existed.
    if (auto first = takeFirstPrompt()) field_->setPlainText(QString::fromStdString(*first));
    // Fills the widgets from the present state; without it they would stay blank until the first
    // change.
    syncNow();
}

ChatView::~ChatView() = default;

// Looked up afresh on each call, so a handler acts on the chat that is active at that moment, not
// the one from when the view was built.
ChatStorePtr ChatView::store() const {
    return activeChatStore();
}

bool ChatView::unlocked() const {
    return useAuth().status() == AuthStatus::Unlocked;
}

void ChatView::scheduleSync() {
    // A running timer is left alone. Restarting it on each change would push the sync back for as
    // long as changes kept coming less than 16 ms apart.
    if (!syncTimer_->isActive()) syncTimer_->start();
}

void ChatView::syncNow() {
    // A direct call does the work of a pending one, so the pending one is dropped.
    syncTimer_->stop();
    const ChatStorePtr chat = store();
    const ChatState& state = chat->state();
    // On a change of project the view drops what belonged to the old one: media list, picker and
    // staged attachments. The new id is stored first because reloadMedia() lists whatever
    // projectId_ names. Text already typed in the field is kept.
    if (state.projectId != projectId_) {
        projectId_ = state.projectId;
        media_.clear();
        closePicker();
        attachments_.clear();
        reloadMedia();
    }
    transcript_->setTurns(state.turns, state.streaming, state.canContinue);
    syncApprovals();
    error_->setVisible(state.error.has_value());
    if (state.error) error_->setText(QString::fromStdString(*state.error));
    // A session that has not loaded, or has no cost yet, counts as zero.
    const double cost = state.session.is_object() ? state.session.value("cost_usd", 0.0) : 0.0;
    // The balance belongs to a signed-in account; a locked pane has none to show.
    if (lastCost_ && *lastCost_ != cost && unlocked()) fireAndForget(refreshUsage());
    // Recorded even when no refresh was made. The first sync only sets the base, since lastCost_
    // is empty then; a later step from 0.10 to 0.12 asks for the balance once, and equal costs ask
    // for nothing.
    lastCost_ = cost;
    syncControls();
}

// Matches the stack of bars to the pending calls. The call ids are compared in order, and any
// difference rebuilds the whole stack.
void ChatView::syncApprovals() {
    const ChatState& state = store()->state();
    std::vector<std::string> ids;
    for (const Json& pending : state.pending)
        ids.push_back(pending.value("call_id", std::string()));
    // Leaving an unchanged list alone matters: a bar that was just answered keeps its buttons
    // disabled through the syncs that run before the store drops its call.
    if (ids == barIds_) return;
    // Deleting a widget also takes it out of its layout, so the column needs no clearing of its
    // own.
    for (ApprovalBar* bar : bars_) delete bar;
    bars_.clear();
    barIds_ = ids;
    for (const Json& pending : state.pending) {
        // The callbacks run long after this loop, so they capture a copy of the id rather than a
        // reference into the chat state.
        const std::string id = pending.value("call_id", std::string());
        auto* bar = new ApprovalBar(
            pending, [this, id] { fireAndForget(store()->approve(id)); },
            [this, id] { fireAndForget(store()->deny(std::string(USER_DENIED), id)); }, this);
        barsColumn_->addWidget(bar);
        bars_.push_back(bar);
    }
}

// Sets each control from the current state instead of applying a change to it, so it can be called
// at any time and repeated without harm. Sign-in changes, MCP changes, typing and uploads all come
// straight here without waiting for the timer.
void ChatView::syncControls() {
    const ChatState& state = store()->state();
    const bool on = unlocked();
    const bool streaming = state.streaming;
    const bool hasProject = projectId_.has_value();
    transcript_->setUnlocked(on);
    const AuthStatus status = useAuth().status();
    notice_->setVisible(!on);
    const bool offline = status == AuthStatus::Offline;
    noticeText_->setText(
        offline ? QString::fromUtf8(
                      "Can't reach the server — editing works offline; reconnect to use AI.")
                : QStringLiteral("Sign in to use AI, or connect your own agent via "));
    // Offline leaves the message and Retry; the other locked states offer signing in or the MCP
    // link instead.
    mcpLink_->setVisible(!offline);
    noticeTail_->setVisible(!offline);
    signIn_->setVisible(!offline);
    retry_->setVisible(offline);

    attach_->setText(uploading_ ? QString::fromUtf8("…") : QString::fromUtf8("📎"));
    attach_->setEnabled(hasProject && !streaming && !uploading_ && on);
    at_->setEnabled(hasProject && !streaming && on);
    // The field stays open while an answer streams, so the next prompt can be written ahead;
    // submit() refuses to send it until the stream has ended.
    field_->setEnabled(on);
    halo_->setOn(streaming);
    // A prompt of nothing but white space counts as blank, by the same test as in submit().
    const bool blank = jsTrim(field_->text().toStdString()).empty();
    if (streaming) {
        send_->setText(QString::fromUtf8("⏹ Stop"));
        send_->setVariant(ButtonVariant::Danger);
        // Stop works whatever the sign-in state or the field's content, so a running answer can be
        // halted even after the account locks.
        send_->setEnabled(true);
    } else {
        send_->setText(QStringLiteral("Send"));
        send_->setVariant(ButtonVariant::Primary);
        send_->setEnabled(!uploading_ && !blank && on);
    }
    send_->setAccessibleName(send_->text());

    // Hold back the boxes' signals until the function returns, so that setting an index here is
    // not reported as a change.
    const QSignalBlocker blockModel(model_), blockEffort(effort_), blockMode(mode_);
    // findData gives -1 for a value that is not in the list, and max turns that into 0, so an
    // unknown model shows the first entry instead of an empty box. The effort box works the same
    // way.
    model_->setCurrentIndex(std::max(0, model_->findData(QString::fromStdString(state.model))));
    effort_->setCurrentIndex(std::max(0, effort_->findData(QString::fromStdString(state.effort))));
    mode_->setCurrentIndex(state.mode == ApprovalMode::Autopilot ? 1 : 0);
    const bool canUndo = state.session.is_object() && state.session.value("can_undo", false);
    const bool canRedo = state.session.is_object() && state.session.value("can_redo", false);
    undo_->setEnabled(!streaming && canUndo);
    redo_->setEnabled(!streaming && canRedo);

    const bool running = useMcpPanel().running();
    const QColor dot = running ? theme::BRAND.toQColor() : theme::GREY_500.toQColor();
    mcpDot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(dot.name()));
    mcpLabel_->setColour(running ? theme::BRAND.toQColor() : theme::INK_DIM.toQColor());
    // Qt shows a tooltip as rich text when it looks like markup; escaping makes such characters
    // appear as typed.
    mcpChip_->setToolTip(mcpTooltip(running).toHtmlEscaped());
    syncMeter();
    syncChips();
}

// Kept apart from syncControls() because usage news arrives by its own subscription and touches
// only the meter and the credits.
void ChatView::syncMeter() {
    const ChatState& state = store()->state();
    // No session means no tokens used, so a new chat starts with the meter at zero tokens.
    const double used =
        state.session.is_object() ? state.session.value("context_tokens", 0.0) : 0.0;
    const ContextMeter meter = contextMeter(used, state.model);
    const QColor colour = meter.level == MeterLevel::Critical ? theme::RED.toQColor()
                          : meter.level == MeterLevel::Warn   ? theme::AMBER.toQColor()
                                                              : theme::ACCENT.toQColor();
    static_cast<MeterBar*>(meterBar_)->set(meter.percent, colour);
    meterText_->setText(QString::fromStdString(meter.text));
    meterText_->setToolTip(QString::fromStdString(meter.tooltip).toHtmlEscaped());
    meterBar_->setToolTip(meterText_->toolTip());
    const auto usage = getUsage();
    // An account that is not metered has no balance to show, so the label is hidden and its old
    // text is left alone.
    credits_->setVisible(usage->metered);
    if (usage->metered) {
        const CreditLine line =
            creditLine(usage->used, usage->limit, usage->remaining, usage->over);
        credits_->setText(QString::fromStdString(line.text));
        credits_->setToolTip(QString::fromStdString(line.tooltip).toHtmlEscaped());
        credits_->setStyleSheet(
            line.over ? QStringLiteral("color: %1; font-weight: 500; font-size: %2px;")
                            .arg(theme::RED.toQColor().name())
                            .arg(theme::TEXT_CAPTION)
                      : QStringLiteral("color: %1; font-size: %2px;")
                            .arg(theme::INK_DIM.toQColor().name())
                            .arg(theme::TEXT_CAPTION));
    }
}

std::vector<QWidget*> ChatView::attachmentChips() const {
    std::vector<QWidget*> out;
    // Only direct children of the row are searched, so the labels and buttons inside a chip do not
    // turn up in the result.
    for (QWidget* chip : chips_->findChildren<QWidget*>(QStringLiteral("attachmentChip"),
                                                        Qt::FindDirectChildrenOnly))
        out.push_back(chip);
    return out;
}

std::vector<QWidget*> ChatView::mentionChips() const {
    std::vector<QWidget*> out;
    for (QWidget* chip :
         chips_->findChildren<QWidget*>(QStringLiteral("mentionChip"), Qt::FindDirectChildrenOnly))
        out.push_back(chip);
    return out;
}

void ChatView::syncChips() {
    const std::vector<Mention>& mentions = store()->state().pendingMentions;
    // Rebuilt whole: a handful of chips at most.
    std::string signature;
    // The signature lists what is on show, one entry to a line. One attachment a.png and one
    // mention with key k give "a.png", a line break, the 0x1f separator, "k" and a line break. The
    // separator keeps a path from passing for a mention key.
    for (const Attachment& a : attachments_) signature += a.path + '\n';
    signature += '\x1f';
    for (const Mention& m : mentions) signature += mentionKey(m) + '\n';
    // The last signature is kept as a property on the row itself. This makes the call cheap for
    // syncControls(), which runs on every keystroke, and spares the chips from being rebuilt under
    // the mouse.
    if (chips_->property("signature").toString().toStdString() == signature) return;
    chips_->setProperty("signature", QString::fromStdString(signature));
    auto* row = static_cast<QHBoxLayout*>(chips_->layout());
    // Only widgets are deleted. The stretch is a layout item and not a widget, so it stays and the
    // count below never starts from zero.
    for (QWidget* chip : chips_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete chip;
    const auto addChip = [&](const QString& objectName, const QString& icon, const QString& text,
                             int maxWidth, const QString& removeName, const QString& style,
                             std::function<void()> onRemove) {
        auto* chip = new QFrame(chips_);
        chip->setObjectName(objectName);
        chip->setStyleSheet(style);
        auto* layout = new QHBoxLayout(chip);
        layout->setContentsMargins(8, 2, 4, 2);
        layout->setSpacing(4);
        if (!icon.isEmpty()) layout->addWidget(plainLabel(icon, chip));
        auto* label = new ElidedLabel(text, chip);
        label->setColour(theme::INK.toQColor());
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        label->setMaximumWidth(maxWidth);
        chip->setAccessibleName(text);
        layout->addWidget(label);
        auto* remove = new QToolButton(chip);
        remove->setText(QString::fromUtf8("×"));
        remove->setAutoRaise(true);
        remove->setAccessibleName(removeName);
        connect(remove, &QToolButton::clicked, this, std::move(onRemove));
        layout->addWidget(remove);
        // Inserts just before the closing stretch: with two chips present the count is 3, so the
        // new one goes in at index 2 and the order of adding is kept.
        row->insertWidget(row->count() - 1, chip);
    };
    for (std::size_t i = 0; i < attachments_.size(); ++i) {
        const Attachment& a = attachments_[i];
        const QString icon = a.kind == "video"   ? QString::fromUtf8("🎬")
                             : a.kind == "audio" ? QString::fromUtf8("🎵")
                                                 : QString::fromUtf8("🖼");
        // The handler needs its own copy, since the reference points into a list that removals
        // change.
        const std::string path = a.path;
        addChip(QStringLiteral("attachmentChip"), icon,
                QString::fromStdString(a.caption.value_or(a.path)), 160,
                QStringLiteral("remove attachment"),
                chipStyle(theme::RAISED.toQColor(), theme::INK.toQColor()), [this, path] {
                    // Removal goes by path, so two attachments with the same path leave together.
                    std::erase_if(attachments_,
                                  [&](const Attachment& x) { return x.path == path; });
                    syncChips();
                });
    }
    // Mentions belong to the chat store, so their remove button goes there, while attachments are
    // taken from the view's own list.
    for (const Mention& m : mentions) {
        const std::string key = mentionKey(m);
        addChip(QStringLiteral("mentionChip"), QString(),
                QStringLiteral("@") + QString::fromStdString(mentionLabel(m)), 180,
                QStringLiteral("remove mention"),
                chipStyle(theme::ACCENT.toQColor(0.2), theme::ACCENT.toQColor()),
                [this, key] { store()->removeMention(key); });
    }
    chips_->setVisible(!attachments_.empty() || !mentions.empty());
}

void ChatView::submit() {
    const ChatStorePtr chat = store();
    const std::string text = field_->text().toStdString();
    // The same conditions as for the Send button, tested again because the field's submitted
    // signal gets here without passing through it.
    if (jsTrim(text).empty() || chat->state().streaming || uploading_ || !unlocked()) return;
    // Moving hands the list to the chat without copying. A moved-from vector has no promised
    // content, so the clear that follows is what makes it empty.
    std::vector<Attachment> attachments = std::move(attachments_);
    attachments_.clear();
    // Clearing fires textChanged and with it onTextChanged(), which is why the text was copied out
    // first.
    field_->clear();
    closePicker();
    fireAndForget(chat->send(text, std::move(attachments)));
    syncControls();
}

// Runs on every change of the text, typed or set by code. An @ query opens the picker or narrows
// it; once the query is gone, only a picker that typing opened is closed, and one opened with the
// button stays.
void ChatView::onTextChanged() {
    const std::string text = field_->text().toStdString();
    if (const auto query = detectAtQuery(text))
        openPicker(*query, true);
    else if (pickerState_ && pickerState_->fromAt)
        closePicker();
    syncControls();
}

std::optional<std::string> ChatView::pickerQuery() const {
    if (!pickerState_) return std::nullopt;
    return pickerState_->query;
}

void ChatView::togglePicker() {
    // The button closes only a picker it opened itself. One that came from typing is replaced by
    // the full list with an empty query.
    if (pickerState_ && !pickerState_->fromAt) {
        closePicker();
        return;
    }
    openPicker({}, false);
}

void ChatView::openPicker(std::string query, bool fromAt) {
    // The editor's state at this moment: a subscription would redraw on every scrub.
    const EditorState& editor = getState();
    // Without a timeline the playhead is left unset, since turning it into a frame number needs
    // the timeline's frame rate.
    MentionSource source;
    source.timeline = editor.timeline;
    if (editor.timeline) {
        const double fps = canvasFps(*editor.timeline);
        source.playheadFrame = playheadFrame(editor.playhead, fps);
    }
    source.selectedRange = editor.selectedRange;
    source.selectedGap = editor.selectedGap;
    source.media = media_;
    mentionOptions_ = buildMentionOptions(source, query);
    // The query is moved only here, after the options have been built from it.
    pickerState_ = Picker{std::move(query), fromAt};
    picker_->clear();
    for (const MentionOption& option : mentionOptions_)
        picker_->addOption(QString::fromStdString(option.group),
                           QString::fromStdString(option.label));
    // With no match the list is hidden but pickerState_ remains, so the picker still counts as
    // open to the button and to pickerQuery().
    picker_->setVisible(!mentionOptions_.empty());
}

void ChatView::closePicker() {
    pickerState_.reset();
    mentionOptions_.clear();
    picker_->clear();
    picker_->hide();
}

void ChatView::choose(int optionIndex) {
    // The index comes from the list widget, so it is checked against the options held now; a
    // choice that arrives after closing is ignored.
    if (!pickerState_ || optionIndex < 0 || optionIndex >= int(mentionOptions_.size())) return;
    // Both the option and the flag are copied out because closePicker() empties the list and
    // resets the state they live in.
    const MentionOption option = mentionOptions_[std::size_t(optionIndex)];
    const bool fromAt = pickerState_->fromAt;
    closePicker();
    store()->addMention(option.mention);
    // Picking from a typed query also takes the @ text out of the prompt, as the mention now
    // stands as a chip. Opened from the button, there is nothing to take out and the text is left
    // as it is.
    if (fromAt) {
        field_->setPlainText(QString::fromStdString(stripAtQuery(field_->text().toStdString())));
        field_->moveCursor(QTextCursor::End);
    }
    syncChips();
}

void ChatView::stageAttachments(std::vector<Attachment> more) {
    // Adds to what is already staged, so several imports in a row build up one message.
    for (Attachment& a : more) attachments_.push_back(std::move(a));
    syncChips();
}

void ChatView::setDragOver(bool over) {
    dragOver_ = over;
    composer_->setStyleSheet(
        over ? QStringLiteral("#composerArea { border: 2px solid %1; border-radius: 8px; }")
                   .arg(theme::ACCENT.toQColor().name())
             : QStringLiteral("#composerArea { border-top: 1px solid %1; }")
                   .arg(theme::EDGE.toQColor().name()));
}

void ChatView::reloadMedia() {
    // listMedia() reads the project id out of its ticket without a check, so it must not be
    // started without a project.
    if (!projectId_) return;
    fireAndForget(listMedia(QPointer<ChatView>(this), listing_.begin(projectId_), options_));
}

// The arguments are taken by value: they live in the coroutine's frame and so outlast the caller
// during the wait.
QCoro::Task<void> ChatView::listMedia(QPointer<ChatView> view, ListingGuard::Ticket ticket,
                                      ChatViewOptions options) {
    std::vector<FileNode> tree;
    try {
        auto listing = options.listFiles(*ticket.projectId);
        tree = co_await std::move(listing);
    } catch (const std::exception&) {
        co_return;  // the list stays as it was
    }
    // The view may have closed or moved to another project during the wait; a listing that is no
    // longer current is thrown away instead of replacing a newer one.
    if (!view || !view->listing_.current(ticket, view->projectId_)) co_return;
    view->media_ = mediaListFrom(tree);
}

// Brings files into the project, by dialog or from given paths and clipboard files, and stages
// them as attachments. The button shows the upload from the first line until the work ends,
// whether it succeeds or throws.
QCoro::Task<void> ChatView::importAndAttach(QPointer<ChatView> view, std::string projectId,
                                            std::vector<std::string> paths,
                                            std::vector<BrowserFile> files, bool viaDialog,
                                            ChatViewOptions options) {
    if (!view) co_return;
    view->uploading_ = true;
    view->syncControls();
    // Declared outside the try so that files which landed before a failure survive it: if two
    // paths are imported and the clipboard upload then throws, those two are still attached and
    // the failure is reported as well.
    std::vector<Uploaded> landed;
    std::optional<std::string> failure;
    try {
        if (viaDialog) {
            auto picking = importViaDialog(projectId, "Attach media");
            auto picked = co_await std::move(picking);
            // An empty result from the dialog adds nothing and is not treated as a failure.
            if (picked) landed = std::move(*picked);
        } else {
            if (!paths.empty()) {
                auto importing = options.importPaths(projectId, std::move(paths));
                landed = co_await std::move(importing);
            }
            if (!files.empty()) {
                auto uploading = uploadFiles(projectId, std::move(files));
                std::vector<Uploaded> more = co_await std::move(uploading);
                for (Uploaded& file : more) landed.push_back(std::move(file));
            }
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Comes before the check of the view, so the user hears of the failure even when the pane was
    // closed in the meantime.
    if (failure) useProjectNotice().notify("Couldn't attach: " + *failure);
    if (!view) co_return;
    view->uploading_ = false;
    // The upload flag is cleared in any case, but the files are staged only if the project they
    // went into is still the one on show.
    if (view->projectId_ == projectId) view->stageAttachments(attachmentsFrom(landed));
    view->syncControls();
}

QCoro::Task<void> ChatView::sendFeedback(QPointer<ChatView> view, ChatStorePtr store,
                                         std::string turnId, FeedbackKind kind) {
    bool stored = false;
    try {
        auto sending = store->sendFeedback(kind);
        stored = co_await std::move(sending);
    } catch (const std::exception&) {
        stored = false;
    }
    // A refusal and an exception end alike: the early mark is taken back, provided the view still
    // exists.
    if (!stored && view) view->transcript_->setMark(turnId, std::nullopt);
}

// Unlike sendFeedback() it catches nothing, so an exception passes on to whoever awaits the task.
// The turn is marked only after the report has been stored.
QCoro::Task<bool> ChatView::sendReport(QPointer<ChatView> view, ChatStorePtr store,
                                       std::string turnId, std::string note) {
    auto sending = store->sendFeedback(FeedbackKind::Report, note);
    const bool stored = co_await std::move(sending);
    if (stored && view && !turnId.empty()) {
        view->transcript_->setMark(turnId, "report");
        // Forgotten only on success; after a failed send the turn is kept, so another try from the
        // same dialog still belongs to it.
        view->reportingTurn_.reset();
    }
    co_return stored;
}

QCoro::Task<void> ChatView::restore(QPointer<ChatView> view, ChatStorePtr store,
                                    std::string turnId) {
    auto restoring = store->restoreTo(turnId);
    std::optional<RestoredPrompt> prompt = co_await std::move(restoring);
    // With no prompt to give back, the field and the attachments stay as they are.
    if (!prompt || !view) co_return;
    view->field_->setPlainText(QString::fromStdString(prompt->text));
    view->field_->moveCursor(QTextCursor::End);
    // The restored attachments replace the staged ones instead of joining them, as the restored
    // text does with the field, so the composer shows that prompt alone.
    view->attachments_ = std::move(prompt->attachments);
    view->syncChips();
    view->field_->setFocus(Qt::OtherFocusReason);
}

void ChatView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first refresh waits until the pane is really shown, and later shows skip it, since
    // subscriptions keep the view up to date from then on.
    if (shownOnce_) return;
    shownOnce_ = true;
    useMcpPanel().refresh();
    if (unlocked()) fireAndForget(refreshUsage());
}

}  // namespace reelmint
