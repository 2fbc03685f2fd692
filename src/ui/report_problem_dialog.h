// The problem report: the user's own words on what went wrong, collected before anything is
// uploaded. The upload itself is the caller's (the chat's feedback of kind "report"), which
// adds the conversation and the timeline. Above the sign-in dialog, below the failed-close
// one; a press on the backdrop does nothing, so a stray click never loses the note.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>

#include "ui/overlay.h"

class QLabel;
class QPlainTextEdit;

namespace reelmint {

class Button;

// The longest note in UTF-16 code units; the server cuts a longer one, so the two agree.
inline constexpr int NOTE_MAX = 2000;
inline constexpr int REPORT_PROBLEM_BOX_WIDTH = 28 * theme::REM_PX;
inline constexpr double REPORT_PROBLEM_SCRIM_OPACITY = 0.6;
// Above the sign-in dialog, below the failed-close dialog.
inline constexpr int REPORT_PROBLEM_LAYER = 2;

class ReportProblemDialog : public Overlay {
    Q_OBJECT
public:
    // Uploads the trimmed note; true when the report was stored. A throw counts as false.
    using Submit = std::function<QCoro::Task<bool>(std::string note)>;

    // Hidden until open(). Cancel (the button or Escape, never while sending) hides it and
    // calls `onCancel`; a stored report hides it; a failed one keeps it open with the note.
    ReportProblemDialog(QWidget* host, std::function<void()> onCancel, Submit onSubmit);
    ~ReportProblemDialog() override;

    // Shows the dialog with an empty note, no alert and the keyboard in the text area; does
    // nothing while it is open.
    void open();
    // Hides it; an answer still on its way is then dropped.
    void close();

    QString note() const;
    bool busy() const { return busy_; }
    bool failed() const { return failed_; }

    // Sends the trimmed note; nothing when it is blank or a send runs.
    void send();
    // Cancels, unless a send runs.
    void cancel();

    QPlainTextEdit* noteEdit() const { return note_; }
    Button* cancelButton() const { return cancel_; }
    Button* sendButton() const { return send_; }
    QLabel* alertLabel() const { return alert_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> runSubmission(QPointer<ReportProblemDialog> dialog,
                                           std::uint64_t generation, Submit submit,
                                           std::string note);
    void finish(std::uint64_t generation, bool stored);
    void sync();

    std::function<void()> onCancel_;
    Submit onSubmit_;
    bool busy_ = false;
    bool failed_ = false;
    // Raised at every opening and closing: an answer carries the one it was sent under.
    std::uint64_t generation_ = 0;
    QPlainTextEdit* note_ = nullptr;
    QLabel* alert_ = nullptr;
    Button* cancel_ = nullptr;
    Button* send_ = nullptr;
};

}  // namespace reelmint
