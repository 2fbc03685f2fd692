/*
 * Draws a conversation as a column of turn widgets and keeps it in step with the list given to
 * setTurns. TranscriptView matches turns to widgets by id from the front, updates those that
 * match, and deletes or creates the rest; each TurnView does the same for its answer rows, by row
 * key. Turn views read the callbacks, summary context and feedback marks from their owner, so
 * clicks leave through TranscriptActions and marks live outside the turn widgets. The answer,
 * thumbs and report button are shown or hidden from status, mark and hover, which must be stored
 * before syncMark runs.
 */
#include "ui/assistant/transcript_view.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "brand/brand.h"
#include "ui/assistant/message_part.h"
#include "ui/assistant/pane_text.h"
#include "ui/assistant/plain_label.h"
#include "ui/assistant/text_block.h"
#include "ui/assistant/tool_calls.h"
#include "ui/button.h"
#include "ui/shimmer_label.h"
#include "ui/spinner.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

constexpr int AVATAR_PX = 26;
constexpr int THUMB_PX = 15;

// The length is passed along because a string_view need not end in a null byte.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The application's icon, 26 px with rounded corners.
class Avatar : public QWidget {
public:
    explicit Avatar(QWidget* parent) : QWidget(parent) { setFixedSize(AVATAR_PX, AVATAR_PX); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(rect(), 7, 7);
        painter.setClipPath(clip);
        // The icon is read at each paint, so a window icon set after this widget was built appears
        // at the next repaint. With no icon set, the rounded square is filled with the accent
        // colour.
        const QIcon icon = QApplication::windowIcon();
        if (icon.isNull())
            painter.fillRect(rect(), theme::ACCENT.toQColor());
        else
            painter.drawPixmap(rect(), icon.pixmap(size(), devicePixelRatioF()));
    }
};

// A thumb outline (or filled) pointing up or down.
QIcon thumbIcon(bool down, bool filled, const QColor& colour) {
    // The picture has twice THUMB_PX on each side, 30 by 30, and the painter is scaled by 2 to
    // match, so the shapes below are written in units of the 15 px icon.
    QPixmap pixmap(THUMB_PX * 2, THUMB_PX * 2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(2, 2);
    if (down) {
        painter.translate(THUMB_PX, THUMB_PX);
        painter.rotate(180);
        painter.translate(-THUMB_PX, -THUMB_PX);
    }
    QPainterPath hand;
    hand.addRoundedRect(QRectF(5, 6, 8.5, 7.5), 1.5, 1.5);
    QPainterPath thumb;
    thumb.moveTo(5.5, 6.5);
    thumb.lineTo(7.5, 1.5);
    thumb.cubicTo(9.5, 1.2, 9.8, 3.0, 9.2, 6.2);
    // Joining the two paths gives one outline; drawn apart, their edges would cross where the
    // thumb overlaps the hand.
    hand = hand.united(thumb);
    QPainterPath cuff;
    cuff.addRoundedRect(QRectF(1.5, 6.5, 2.5, 7), 0.8, 0.8);
    painter.setPen(QPen(colour, 1.2));
    painter.setBrush(filled ? QBrush(colour) : Qt::NoBrush);
    painter.drawPath(hand);
    painter.drawPath(cuff);
    // Painting ends before the pixmap is handed to the icon, so the icon takes a finished picture
    // with no painter still active on it.
    painter.end();
    return QIcon(pixmap);
}

// Awaiting counts as live as well as Streaming. This decides how rows are built; the working line
// is stricter and shows for Streaming alone.
bool isLive(TurnStatus status) {
    return status == TurnStatus::Streaming || status == TurnStatus::Awaiting;
}

}  // namespace

// ---- TranscriptView ----

TranscriptView::TranscriptView(TranscriptActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(theme::SPACE_3, theme::SPACE_3, theme::SPACE_3, theme::SPACE_3);
    column->setSpacing(theme::SPACE_4);

    starters_ = new QWidget(this);
    starters_->setObjectName("starterPrompts");
    auto* starterColumn = new QVBoxLayout(starters_);
    starterColumn->setContentsMargins(0, 0, 0, 0);
    starterColumn->setSpacing(theme::SPACE_1);
    auto* intro = plainLabel(QStringLiteral("Ask anything, or start with:"), starters_);
    intro->setStyleSheet(QStringLiteral("color: %1;").arg(theme::INK_DIM.toQColor().name()));
    starterColumn->addWidget(intro);
    for (const StarterPrompt& prompt : STARTER_PROMPTS) {
        auto* button = new Button(QString::fromUtf8("›  ") + qs(prompt.label),
                                  ButtonVariant::Default, starters_);
        button->setStyleSheet(QStringLiteral("text-align: left;"));
        button->setAccessibleName(qs(prompt.label));
        button->setToolTip(qs(prompt.text).toHtmlEscaped());
        // The click handler captures its own copy of the text, so it does not depend on the prompt
        // table or the loop variable.
        const std::string text(prompt.text);
        connect(button, &QPushButton::clicked, this, [this, text] {
            // Each callback in TranscriptActions may be left empty, and calling an empty
            // std::function throws, so every click handler tests it first.
            if (actions_.starter) actions_.starter(text);
        });
        starterColumn->addWidget(button);
        starterButtons_.push_back(button);
    }
    column->addWidget(starters_);

    // Turns get a layout of their own between the starters and the pause box. New turn widgets can
    // then simply be appended and still land above the pause box.
    turnsColumn_ = new QVBoxLayout;
    turnsColumn_->setSpacing(theme::SPACE_4);
    column->addLayout(turnsColumn_);

    pause_ = new QFrame(this);
    pause_->setObjectName("stepLimitBox");
    // The selector names this one box; a bare border rule would also reach the label and button
    // inside it.
    pause_->setStyleSheet(
        QStringLiteral("#stepLimitBox { border: 1px solid %1; border-radius: 8px; }")
            .arg(theme::EDGE.toQColor().name()));
    auto* pauseColumn = new QVBoxLayout(pause_);
    auto* pauseText = plainLabel(
        qs(BRAND.displayName) +
            QString::fromUtf8(" has been running for a long time — continue to iterate?"),
        pause_);
    pauseText->setWordWrap(true);
    pauseText->setAlignment(Qt::AlignCenter);
    pauseColumn->addWidget(pauseText);
    auto* continueButton =
        new Button(QString::fromUtf8("▶ Continue"), ButtonVariant::Primary, pause_);
    continueButton->setObjectName("continueButton");
    connect(continueButton, &QPushButton::clicked, this, [this] {
        if (actions_.continueRun) actions_.continueRun();
    });
    pauseColumn->addWidget(continueButton, 0, Qt::AlignCenter);
    pause_->hide();
    column->addWidget(pause_);
    // The stretch takes up spare height, so a short conversation stays at the top.
    column->addStretch(1);
    // With no turns yet and unlocked_ still false, this first call leaves the starters showing but
    // their buttons disabled.
    syncChrome();
}

// Turn views are child widgets and Qt deletes them with this one; views_ holds plain pointers to
// them and owns nothing.
TranscriptView::~TranscriptView() = default;

// Keeps the longest run of leading turns whose ids match. With views a, b, c and turns a, b, d,
// the loop stops at 2: a and b are updated, c is deleted, and d gets a new view.
void TranscriptView::setTurns(const std::vector<Turn>& turns, bool streaming, bool canContinue) {
    // Compared before streaming_ is overwritten. The result is passed on as force, so when
    // streaming starts or stops every matched turn refreshes even if its own data is the same.
    const bool streamingChanged = streaming != streaming_;
    streaming_ = streaming;
    std::size_t i = 0;
    for (; i < turns.size() && i < views_.size(); ++i) {
        // Only the id is compared. The message, attachments and checkpoint are read once in the
        // TurnView constructor, so they are taken as fixed for a given id.
        if (views_[i]->id() != turns[i].id) break;
        views_[i]->update(turns[i], streaming, streamingChanged);
    }
    // Turns are only appended or cut from the end; anything else rebuilds from where the
    // two lists part.
    for (std::size_t j = i; j < views_.size(); ++j) delete views_[j];
    // The deleted pointers must leave views_ before anything walks it again. Qt takes a deleted
    // widget out of its layout by itself.
    views_.resize(i);
    for (; i < turns.size(); ++i) {
        auto* view = new TurnView(this, turns[i], streaming);
        turnsColumn_->addWidget(view);
        views_.push_back(view);
    }
    pause_->setVisible(canContinue);
    // Runs last because it reads the undone flags that the updates above have just set.
    syncChrome();
}

void TranscriptView::setSummaryContext(SummaryContext ctx) {
    // Stored first, since rebuildRows reads the context through the owner. The rows are rebuilt
    // directly because update would find the parts unchanged and skip them.
    ctx_ = std::move(ctx);
    for (TurnView* view : views_)
        view->rebuildRows(view->status_ == TurnStatus::Streaming ||
                          view->status_ == TurnStatus::Awaiting);
}

void TranscriptView::setUnlocked(bool unlocked) {
    unlocked_ = unlocked;
    syncChrome();
}

// Marks are kept by turn id here and not in the turn view. A mark can therefore be set before its
// turn exists, and it still applies when a view is deleted and created again for the same id.
void TranscriptView::setMark(const std::string& turnId, std::optional<std::string> mark) {
    if (mark)
        marks_[turnId] = *mark;
    else
        marks_.erase(turnId);
    if (TurnView* view = turnView(turnId)) view->syncMark();
}

std::optional<std::string> TranscriptView::mark(const std::string& turnId) const {
    const auto found = marks_.find(turnId);
    if (found == marks_.end()) return std::nullopt;
    return found->second;
}

// Returns null for an unknown id. The pointer is good only until a setTurns call removes that
// turn.
TurnView* TranscriptView::turnView(const std::string& turnId) const {
    for (TurnView* view : views_)
        if (view->id() == turnId) return view;
    return nullptr;
}

std::vector<TurnView*> TranscriptView::visibleTurns() const {
    std::vector<TurnView*> out;
    for (TurnView* view : views_)
        if (!view->isHidden()) out.push_back(view);
    return out;
}

// Reads undone_ and not widget visibility, so the result does not depend on the pane being on
// screen. If all turns are undone, the starters come back.
void TranscriptView::syncChrome() {
    bool anyVisible = false;
    for (TurnView* view : views_) anyVisible = anyVisible || !view->undone_;
    starters_->setVisible(!anyVisible);
    for (Button* button : starterButtons_) button->setEnabled(unlocked_);
}

// ---- TurnView ----

TurnView::TurnView(TranscriptView* owner, const Turn& turn, bool streaming)
    : QWidget(owner),
      owner_(owner),
      id_(turn.id),
      userText_(turn.userText),
      system_(turn.system),
      hasCheckpoint_(static_cast<bool>(turn.checkpoint)) {
    setObjectName("turn");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::SPACE_2);

    // Without a checkpoint restore_ stays null, so the later code that enables or dims it has to
    // test it.
    if (hasCheckpoint_) {
        restore_ =
            new Button(QString::fromUtf8("⟲ Restore Checkpoint"), ButtonVariant::Ghost, this);
        restore_->setObjectName("restoreCheckpoint");
        restore_->setToolTip(
            QStringLiteral("Undo back to before this message and put it back in the composer"));
        // The button takes ownership of the effect. No member keeps it; syncHover finds it again
        // through graphicsEffect().
        auto* dim = new QGraphicsOpacityEffect(restore_);
        dim->setOpacity(0.6);
        restore_->setGraphicsEffect(dim);
        connect(restore_, &QPushButton::clicked, this, [this] {
            if (owner_->actions_.restore) owner_->actions_.restore(id_);
        });
        column->addWidget(restore_, 0, Qt::AlignHCenter);
    }

    // A system turn has a centred note in place of the bubble, so exactly one of note_ and bubble_
    // is set.
    if (system_) {
        note_ = plainLabel(QString::fromStdString(jobNoteSummary(userText_)), this);
        note_->setObjectName("jobNote");
        note_->setWordWrap(true);
        note_->setAlignment(Qt::AlignCenter);
        note_->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;")
                                 .arg(theme::INK_DIM.toQColor().name())
                                 .arg(theme::TEXT_SMALL));
        column->addWidget(note_);
    } else {
        auto* row = new QHBoxLayout;
        // The leading stretch pushes the bubble to the right edge.
        row->addStretch(1);
        auto* frame = new QFrame(this);
        frame->setObjectName("userBubble");
        frame->setStyleSheet(QStringLiteral("#userBubble { background: %1; border-radius: 10px; }")
                                 .arg(theme::RAISED.toQColor().name()));
        auto* inside = new QVBoxLayout(frame);
        inside->setContentsMargins(10, 6, 10, 6);
        auto* text = new TextBlock(frame);
        text->setHugsText(true);
        text->setText(userText_);
        inside->addWidget(text);
        row->addWidget(frame);
        bubble_ = frame;
        column->addLayout(row);
    }

    for (const Attachment& attachment : turn.attachments) {
        const std::string& caption = attachment.caption ? *attachment.caption : attachment.path;
        auto* chip = plainLabel(QString::fromUtf8("📎 ") + QString::fromStdString(caption), this);
        chip->setObjectName("attachmentChip");
        chip->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;")
                                .arg(theme::INK_DIM.toQColor().name())
                                .arg(theme::TEXT_SMALL));
        column->addWidget(chip, 0, Qt::AlignRight);
        chips_.push_back(chip);
    }

    // One container holds the avatar, rows, working line and feedback controls, so hiding it hides
    // them together.
    answer_ = new QWidget(this);
    auto* answerRow = new QHBoxLayout(answer_);
    answerRow->setContentsMargins(0, 0, 0, 0);
    answerRow->setSpacing(theme::SPACE_2);
    answerRow->addWidget(new Avatar(answer_), 0, Qt::AlignTop);
    auto* answerColumn = new QVBoxLayout;
    answerColumn->setSpacing(theme::SPACE_2);
    // Rows have a layout of their own, so a row appended later stays above the working line and
    // the feedback controls.
    rowsColumn_ = new QVBoxLayout;
    rowsColumn_->setSpacing(theme::SPACE_2);
    answerColumn->addLayout(rowsColumn_);
    working_ = new QWidget(answer_);
    auto* workingRow = new QHBoxLayout(working_);
    workingRow->setContentsMargins(0, 0, 0, 0);
    workingRow->addWidget(new Spinner(working_));
    workingRow->addWidget(new ShimmerLabel(QString::fromUtf8("working…"), working_));
    workingRow->addStretch(1);
    answerColumn->addWidget(working_);

    feedback_ = new QWidget(answer_);
    auto* feedbackRow = new QHBoxLayout(feedback_);
    feedbackRow->setContentsMargins(0, 0, 0, 0);
    feedbackRow->setSpacing(theme::SPACE_1);
    up_ = new Button(QString(), ButtonVariant::Ghost, feedback_);
    up_->setObjectName("thumbsUp");
    up_->setToolTip(QStringLiteral("Good response"));
    up_->setAccessibleName(QStringLiteral("Good response"));
    down_ = new Button(QString(), ButtonVariant::Ghost, feedback_);
    down_->setObjectName("thumbsDown");
    down_->setToolTip(
        QString::fromUtf8("Bad response — sends the transcript + timeline to help us fix it"));
    down_->setAccessibleName(QStringLiteral("Bad response"));
    for (Button* thumb : {up_, down_}) {
        // The icon size brings the double-size thumb picture back to 15 px on a standard display.
        thumb->setIconSize(QSize(THUMB_PX, THUMB_PX));
        feedbackRow->addWidget(thumb);
    }
    feedbackRow->addStretch(1);
    connect(up_, &QPushButton::clicked, this, [this] {
        if (owner_->actions_.feedback) owner_->actions_.feedback(id_, FeedbackKind::Up);
    });
    connect(down_, &QPushButton::clicked, this, [this] {
        if (owner_->actions_.feedback) owner_->actions_.feedback(id_, FeedbackKind::Down);
    });
    // The hidden thumbs keep their space. Without this, hovering over a finished turn would change
    // its height and shift the turns below it.
    QSizePolicy keep = feedback_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    feedback_->setSizePolicy(keep);
    answerColumn->addWidget(feedback_);

    report_ = new Button(QStringLiteral("Report this problem"), ButtonVariant::Ghost, answer_);
    report_->setObjectName("reportProblem");
    report_->setStyleSheet(
        QStringLiteral("text-decoration: underline; font-size: %1px;").arg(theme::TEXT_SMALL));
    connect(report_, &QPushButton::clicked, this, [this] {
        if (owner_->actions_.report) owner_->actions_.report(id_);
    });
    answerColumn->addWidget(report_, 0, Qt::AlignLeft);
    answerRow->addLayout(answerColumn, 1);
    column->addWidget(answer_);

    // Has to come last, as it uses the widgets made above. It is forced because a Streaming turn
    // with no parts, given streaming false, equals the members' default values and would otherwise
    // return early with nothing set up.
    update(turn, streaming, true);
}

// Returns false, touching nothing, when status, parts, undone and streaming all equal the stored
// values. With force the comparison is skipped and the rows are gone through again.
bool TurnView::update(const Turn& turn, bool streaming, bool force) {
    const bool statusChanged = turn.status != status_ || force;
    const bool partsChanged = force || turn.parts != parts_;
    if (!statusChanged && !partsChanged && turn.undone == undone_ && streaming == streaming_)
        return false;
    // Taken before status_ is overwritten. Going from Streaming to Done rebuilds the rows even
    // with equal parts, because their live form ends; going from Streaming to Awaiting alone does
    // not.
    const bool wasLive = isLive(status_);
    status_ = turn.status;
    streaming_ = streaming;
    undone_ = turn.undone;
    setVisible(!undone_);
    if (partsChanged || wasLive != isLive(status_)) {
        // Has to be stored first, as rebuildRows works from parts_ and not from the turn.
        parts_ = turn.parts;
        rebuildRows(isLive(status_));
    }
    // Follows the streaming flag of the whole conversation, so older turns cannot be restored
    // while a newer one is running.
    if (restore_) restore_->setEnabled(!streaming_);
    answer_->setVisible(!parts_.empty() || status_ == TurnStatus::Streaming);
    working_->setVisible(status_ == TurnStatus::Streaming);
    syncMark();
    return true;
}

// Reuses the leading rows whose key and widget type still fit, updating them in place, and
// replaces everything after the first mismatch. Keys a, b, c becoming a, b, d, e keep two widgets,
// delete one and create two.
void TurnView::rebuildRows(bool live) {
    const std::vector<TranscriptRow> rows = buildRows(parts_, owner_->ctx_, live);
    std::size_t i = 0;
    for (; i < rows.size() && i < rowKeys_.size(); ++i) {
        const TranscriptRow& row = rows[i];
        if (rowKeys_[i] != row.key) break;
        if (row.kind == TranscriptRow::Kind::Tools) {
            // The cast gives null when the widget under this key is of the other type; the loop
            // then stops and the row is created anew.
            auto* calls = qobject_cast<ToolCalls*>(rowWidgets_[i]);
            if (!calls) break;
            calls->setCalls(row.calls, owner_->ctx_);
        } else {
            auto* part = qobject_cast<MessagePart*>(rowWidgets_[i]);
            const Json& json = parts_[row.partIndex];
            // A MessagePart is reused only for the kind it was built with, even when the key is
            // the same. That kind is read from the property set at creation.
            if (!part || part->property("partKind").toString().toStdString() !=
                             json.value("kind", std::string()))
                break;
            part->setPart(json);
        }
    }
    for (std::size_t j = i; j < rowWidgets_.size(); ++j) delete rowWidgets_[j];
    // rowWidgets_ and rowKeys_ run in parallel: index i means the same row in both, so they are
    // cut and extended together.
    rowWidgets_.resize(i);
    rowKeys_.resize(i);
    for (; i < rows.size(); ++i) {
        const TranscriptRow& row = rows[i];
        QWidget* widget = nullptr;
        if (row.kind == TranscriptRow::Kind::Tools) {
            widget = new ToolCalls(row.calls, owner_->ctx_, answer_);
        } else {
            const Json& json = parts_[row.partIndex];
            widget = new MessagePart(json, answer_);
            // Recorded for the kind check at the next rebuild; without it no message row would
            // match and each would be recreated.
            widget->setProperty("partKind",
                                QString::fromStdString(json.value("kind", std::string())));
        }
        rowsColumn_->addWidget(widget);
        rowWidgets_.push_back(widget);
        rowKeys_.push_back(row.key);
    }
}

void TurnView::syncMark() {
    // An empty optional compared with a string gives false, so an unmarked turn needs no branch of
    // its own below.
    const auto mark = owner_->mark(id_);
    const bool done = status_ == TurnStatus::Done;
    const QColor idle = theme::INK_DIM.toQColor();
    const QColor chosen = theme::ACCENT.toQColor();
    up_->setIcon(thumbIcon(false, mark == "up", mark == "up" ? chosen : idle));
    down_->setIcon(thumbIcon(true, mark == "down", mark == "down" ? chosen : idle));
    // Any mark locks both thumbs, "report" included, since a turn has a single mark.
    up_->setEnabled(!mark);
    down_->setEnabled(!mark);
    // On a finished turn the thumbs show while hovered and stay once a mark exists. On a turn in
    // any other status they are hidden.
    feedback_->setVisible(done && (mark || hovered_));
    report_->setVisible(status_ == TurnStatus::Error);
    const bool reported = mark == "report";
    report_->setText(reported ? QString::fromUtf8("Report sent — thanks")
                              : QStringLiteral("Report this problem"));
    report_->setEnabled(!reported);
}

void TurnView::syncHover() {
    if (restore_)
        if (auto* dim = qobject_cast<QGraphicsOpacityEffect*>(restore_->graphicsEffect()))
            dim->setOpacity(hovered_ ? 1.0 : 0.6);
    // The thumbs' visibility depends on hovered_, so it is worked out again here.
    syncMark();
}

void TurnView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered_ = true;
    syncHover();
}

// Moving the pointer onto a child widget sends the parent no leave event, so the turn still counts
// as hovered while its buttons are used.
void TurnView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = false;
    syncHover();
}

void TurnView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Limits the bubble to four fifths of the turn, 400 px of 500. Multiplying first matters: 4 /
    // 5 in integers is 0.
    if (bubble_) bubble_->setMaximumWidth(width() * 4 / 5);
}

}  // namespace reelmint
