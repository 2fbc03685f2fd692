/*
 * Collects a note about a problem, hands it to the caller's submit function and shows how that
 * ended. send() starts runSubmission(), which awaits the answer and reports to finish(); that
 * closes the dialog on success or shows the alert and keeps the note on failure. busy_ and failed_
 * hold the state, and sync() derives the widgets from them and the note, so it must run after
 * either changes. generation_ ties an answer to the opening it was sent from.
 */
#include "ui/report_problem_dialog.h"

#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "lib/async.h"
#include "lib/text.h"
#include "ui/button.h"
#include "ui/theme.h"

namespace reelmint {
namespace {

constexpr int NOTE_ROWS = 5;
constexpr int NOTE_MIN_ROWS = 2;
constexpr int NOTE_MAX_ROWS = 16;

// The first `units` UTF-16 code units of `text`, never half a surrogate pair.
QString unitPrefix(const QString& text, qsizetype units) {
    if (text.size() <= units) return text;
    const std::string utf8 = text.toStdString();
    // The clamp matters because a negative count would turn into a huge unsigned one.
    const std::string_view cut =
        utf16Prefix(utf8, static_cast<std::size_t>(std::max<qsizetype>(0, units)));
    return QString::fromUtf8(cut.data(), static_cast<qsizetype>(cut.size()));
}

// A text area that holds at most NOTE_MAX code units, however the text arrives: typed,
// pasted, dropped or composed. A paste keeps what fits.
class NoteEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

    // Code units that may still be added in place of the selection.
    qsizetype room() const {
        const QTextCursor cursor = textCursor();
        const qsizetype selected = cursor.selectionEnd() - cursor.selectionStart();
        // The selection counts as free, since new text replaces it: 1990 units with 30 of them
        // selected leave 2000 - 1960 = 40.
        return std::max<qsizetype>(0, NOTE_MAX - (toPlainText().size() - selected));
    }

protected:
    void insertFromMimeData(const QMimeData* source) override {
        if (!source || !source->hasText()) return;
        const QString kept = unitPrefix(source->text(), room());
        // Inserting an empty string still removes the selection, so the call is made even when
        // nothing is kept.
        if (!kept.isEmpty() || textCursor().hasSelection()) textCursor().insertText(kept);
        ensureCursorVisible();
    }

    void keyPressEvent(QKeyEvent* event) override {
        const QString typed = event->text();
        // Keys such as Backspace also carry text, but not printable text; they must reach the base
        // class even when the note is full.
        const bool inserts = !typed.isEmpty() && (typed.at(0).isPrint() || typed == u"\r" ||
                                                  typed == u"\n" || typed == u"\t");
        if (inserts && typed.size() > room()) {
            const QString kept = unitPrefix(typed == u"\r" ? QStringLiteral("\n") : typed, room());
            if (!kept.isEmpty()) textCursor().insertText(kept);
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    void inputMethodEvent(QInputMethodEvent* event) override {
        // Only the committed text counts against the limit, not the preedit text still being
        // composed. The event is rebuilt with a shorter commit string, keeping the preedit, its
        // attributes and the replacement range.
        if (event->commitString().size() > room()) {
            QInputMethodEvent kept(event->preeditString(), event->attributes());
            kept.setCommitString(unitPrefix(event->commitString(), room()),
                                 event->replacementStart(), event->replacementLength());
            QPlainTextEdit::inputMethodEvent(&kept);
            return;
        }
        QPlainTextEdit::inputMethodEvent(event);
    }
};

// The handle under the text area that drags its height, and only its height.
class HeightGrip : public QWidget {
public:
    HeightGrip(QPlainTextEdit* target, QWidget* parent) : QWidget(parent), target_(target) {
        setObjectName(QStringLiteral("reportNoteGrip"));
        setAccessibleName(QStringLiteral("Resize the note"));
        setCursor(Qt::SizeVerCursor);
        setFixedHeight(10);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::GREY_500.toQColor(), 1));
        // Two short rules at the middle, the look of a handle.
        const double mid = width() / 2.0;
        const double y = height() / 2.0;
        p.drawLine(QPointF(mid - 10, y - 1.5), QPointF(mid + 10, y - 1.5));
        p.drawLine(QPointF(mid - 10, y + 1.5), QPointF(mid + 10, y + 1.5));
    }
    void mousePressEvent(QMouseEvent* event) override {
        // Global coordinates, because the grip itself moves as the text area grows and local ones
        // would shift under the pointer. Each move is measured from the press, so clamped moves
        // leave no drift.
        pressY_ = event->globalPosition().y();
        startHeight_ = target_->height();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton)) return;
        const int line = target_->fontMetrics().lineSpacing();
        const int chrome = target_->height() - target_->viewport()->height();
        const int wanted = startHeight_ + static_cast<int>(event->globalPosition().y() - pressY_);
        // With a line of 20 and 10 of chrome the height stays between 2 * 20 + 10 = 50 and 16 * 20
        // + 10 = 330.
        target_->setFixedHeight(
            std::clamp(wanted, NOTE_MIN_ROWS * line + chrome, NOTE_MAX_ROWS * line + chrome));
        event->accept();
    }

private:
    QPlainTextEdit* target_;
    double pressY_ = 0;
    int startHeight_ = 0;
};

QLabel* paragraph(const QString& text, const char* name, theme::Colour colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(theme::uiFont(theme::TEXT_SMALL));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.css()));
    return label;
}

// Ctrl with either the main Return key or the keypad's Enter; further modifiers do not prevent it.
bool sendsTheReport(const QKeyEvent* key) {
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & Qt::ControlModifier);
}

}  // namespace

// The base class receives a lambda that calls cancel(), which uses members initialised after the
// base, so it must not run before construction ends.
ReportProblemDialog::ReportProblemDialog(QWidget* host, std::function<void()> onCancel,
                                         Submit onSubmit)
    : Overlay(
          host, QStringLiteral("Report a problem"), [this] { cancel(); },
          OverlayOptions{.scrimOpacity = REPORT_PROBLEM_SCRIM_OPACITY,
                         .boxWidth = REPORT_PROBLEM_BOX_WIDTH,
                         .layer = REPORT_PROBLEM_LAYER,
                         .scrimCloses = false}),
      onCancel_(std::move(onCancel)),
      onSubmit_(std::move(onSubmit)) {
    setObjectName(QStringLiteral("reportProblemDialog"));
    QWidget* content = box();

    addWidget(paragraph(QStringLiteral("Tell us what went wrong. We'll include this chat's "
                                       "transcript and your timeline (no media files) so we "
                                       "can reproduce it."),
                        "reportIntro", theme::INK_DIM, content));

    auto* noteColumn = new QVBoxLayout();
    noteColumn->setSpacing(0);
    note_ = new NoteEdit(content);
    note_->setObjectName(QStringLiteral("reportNote"));
    note_->setAccessibleName(QStringLiteral("What went wrong?"));
    note_->setPlaceholderText(QStringLiteral("What did you expect, and what happened instead?"));
    // Tab moves on to the buttons instead of entering a tab character, so the keyboard can leave
    // the note.
    note_->setTabChangesFocus(true);
    note_->setFont(theme::uiFont(theme::TEXT_BODY));
    // Computed from the frame and the document margin, as the viewport has no laid-out size yet. A
    // frame of 1, a margin of 4 and a line of 20 give 5 * 20 + 10 = 110.
    const int chrome =
        note_->frameWidth() * 2 + static_cast<int>(note_->document()->documentMargin() * 2);
    note_->setFixedHeight(NOTE_ROWS * note_->fontMetrics().lineSpacing() + chrome);
    noteColumn->addWidget(note_);
    noteColumn->addWidget(new HeightGrip(note_, content));
    contentLayout()->addLayout(noteColumn);

    alert_ =
        paragraph(QStringLiteral("Couldn't reach the server. Your note is still here — try again."),
                  "reportAlert", theme::RED, content);
    alert_->setAccessibleName(alert_->text());
    addWidget(alert_);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(theme::SPACE_2);
    buttons->addStretch(1);
    cancel_ = new Button(QStringLiteral("Cancel"), ButtonVariant::Ghost, content);
    cancel_->setObjectName(QStringLiteral("reportCancel"));
    send_ = new Button(QStringLiteral("Send report"), ButtonVariant::Primary, content);
    send_->setObjectName(QStringLiteral("reportSend"));
    buttons->addWidget(cancel_);
    buttons->addWidget(send_);
    contentLayout()->addLayout(buttons);

    connect(note_, &QPlainTextEdit::textChanged, this, [this] {
        // Whatever got past the edit's own limits (a program setting the text) is cut here.
        const QString text = note_->toPlainText();
        if (text.size() > NOTE_MAX) {
            // Setting the text emits textChanged again; that nested call finds a note within the
            // limit and runs sync(), so this one just returns.
            note_->setPlainText(unitPrefix(text, NOTE_MAX));
            note_->moveCursor(QTextCursor::End);
            return;
        }
        sync();
    });
    connect(cancel_, &QPushButton::clicked, this, &ReportProblemDialog::cancel);
    connect(send_, &QPushButton::clicked, this, &ReportProblemDialog::send);
    note_->installEventFilter(this);
    // The box receives key presses its children leave unhandled, so the shortcut is not tied to
    // focus in the note.
    content->installEventFilter(this);

    sync();
    hide();
}

ReportProblemDialog::~ReportProblemDialog() = default;

QString ReportProblemDialog::note() const {
    return note_->toPlainText();
}

void ReportProblemDialog::open() {
    if (isVisible()) return;
    // Done only for a real opening: a second open() returns above and leaves the note being
    // written alone.
    ++generation_;
    busy_ = false;
    failed_ = false;
    note_->clear();
    sync();
    show();
    raise();
    note_->setFocus(Qt::OtherFocusReason);
}

void ReportProblemDialog::close() {
    // The running submission is not stopped; its answer merely no longer matches. The note text
    // stays readable through note() until the next open() clears it.
    ++generation_;
    busy_ = false;
    hide();
    sync();
}

void ReportProblemDialog::send() {
    const std::string trimmed(jsTrim(note_->toPlainText().toStdString()));
    if (busy_ || trimmed.empty()) return;
    // Set before the submission starts, so an answer that comes at once is not overwritten by the
    // busy state.
    busy_ = true;
    failed_ = false;
    sync();
    fireAndForget(
        runSubmission(QPointer<ReportProblemDialog>(this), generation_, onSubmit_, trimmed));
}

void ReportProblemDialog::cancel() {
    // Escape arrives here as well as the button, so disabling the button alone would not be
    // enough.
    if (busy_) return;
    close();
    // The handler may take the dialog down: call a copy, and touch nothing after it.
    const std::function<void()> cancelled = onCancel_;
    if (cancelled) cancelled();
}

QCoro::Task<void> ReportProblemDialog::runSubmission(QPointer<ReportProblemDialog> dialog,
                                                     std::uint64_t generation, Submit submit,
                                                     std::string note) {
    bool stored = false;
    try {
        // An empty submit function counts as a failed send, so the alert appears.
        if (submit) {
            auto submitting = submit(std::move(note));
            stored = co_await std::move(submitting);
        }
    } catch (...) {
        // A throw is a report that was not stored: the dialog must not stay busy for good.
        stored = false;
    }
    if (dialog) dialog->finish(generation, stored);
}

// For example, a report sent under generation 1, then close() and open(), leaves generation_ at 3;
// the late answer carrying 1 must not close the new dialog or show its alert.
void ReportProblemDialog::finish(std::uint64_t generation, bool stored) {
    // An answer to a report of an earlier opening changes nothing now.
    if (generation != generation_) return;
    busy_ = false;
    if (stored) {
        // Success closes without calling onCancel_, which is for cancelling only.
        close();
        return;
    }
    failed_ = true;
    sync();
}

void ReportProblemDialog::sync() {
    // The same test as in send(), so the button is enabled exactly when send() would act.
    const bool blank = jsTrim(note_->toPlainText().toStdString()).empty();
    note_->setEnabled(!busy_);
    cancel_->setEnabled(!busy_);
    send_->setText(busy_ ? QStringLiteral("Sending…") : QStringLiteral("Send report"));
    send_->setEnabled(!busy_ && !blank);
    // Only a blank note is the reason; while sending the label says what happens.
    send_->setToolTip(!busy_ && blank ? QStringLiteral("Describe the problem first") : QString());
    alert_->setVisible(failed_);
}

bool ReportProblemDialog::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees the key before the note does, so the shortcut adds no line break. It is
    // swallowed even when send() declines because the note is blank or a send runs.
    if ((watched == note_ || watched == box()) && event->type() == QEvent::KeyPress &&
        sendsTheReport(static_cast<QKeyEvent*>(event))) {
        send();
        return true;
    }
    return Overlay::eventFilter(watched, event);
}

}  // namespace reelmint
