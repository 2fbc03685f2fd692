// The conversation as the pane shows it. A change rebuilds only the turns that changed, and
// inside a turn only the rows that changed; a streamed piece grows its text in place.
// Undone turns are hidden; with no visible turn the starter prompts show instead.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/tool_summaries.h"
#include "api/route_bodies.h"
#include "project/transcript_shaping.h"

class QLabel;
class QVBoxLayout;

namespace reelmint {

class Button;
class TurnView;

struct TranscriptActions {
    std::function<void(std::string turnId)> restore;
    std::function<void(std::string turnId, FeedbackKind kind)> feedback;
    std::function<void(std::string turnId)> report;
    std::function<void()> continueRun;
    // A starter prompt was chosen: fill the composer, never send.
    std::function<void(std::string text)> starter;
};

class TranscriptView : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptView(TranscriptActions actions, QWidget* parent = nullptr);
    ~TranscriptView() override;

    void setTurns(const std::vector<Turn>& turns, bool streaming, bool canContinue);
    // Shows every row again with these track labels.
    void setSummaryContext(SummaryContext ctx);
    void setUnlocked(bool unlocked);
    // The feedback mark of a turn ("up", "down", "report"), or none.
    void setMark(const std::string& turnId, std::optional<std::string> mark);
    std::optional<std::string> mark(const std::string& turnId) const;

    QWidget* starters() const { return starters_; }
    const std::vector<Button*>& starterButtons() const { return starterButtons_; }
    QWidget* pauseBox() const { return pause_; }
    TurnView* turnView(const std::string& turnId) const;
    // The turns shown (not hidden as undone), in order.
    std::vector<TurnView*> visibleTurns() const;

private:
    friend class TurnView;
    void syncChrome();

    TranscriptActions actions_;
    SummaryContext ctx_;
    bool unlocked_ = false;
    bool streaming_ = false;
    std::map<std::string, std::string> marks_;
    std::vector<TurnView*> views_;
    QVBoxLayout* turnsColumn_ = nullptr;
    QWidget* starters_ = nullptr;
    std::vector<Button*> starterButtons_;
    QWidget* pause_ = nullptr;
};

// One turn: the restore pill, the user's message (or the application's note), the
// attachments, the answer's rows beside the avatar, and the feedback controls.
class TurnView : public QWidget {
    Q_OBJECT
public:
    TurnView(TranscriptView* owner, const Turn& turn, bool streaming);

    const std::string& id() const { return id_; }
    // Whether anything shown changed.
    bool update(const Turn& turn, bool streaming, bool force);
    void syncMark();

    Button* restoreButton() const { return restore_; }
    QWidget* bubble() const { return bubble_; }
    QLabel* note() const { return note_; }
    const std::vector<QWidget*>& attachmentChips() const { return chips_; }
    // The answer's rows in order: MessagePart or ToolCalls.
    const std::vector<QWidget*>& rows() const { return rowWidgets_; }
    QWidget* working() const { return working_; }
    Button* upButton() const { return up_; }
    Button* downButton() const { return down_; }
    QWidget* feedbackRow() const { return feedback_; }
    Button* reportButton() const { return report_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TranscriptView;
    void rebuildRows(bool live);
    void syncHover();

    TranscriptView* owner_ = nullptr;
    std::string id_;
    std::string userText_;
    bool system_ = false;
    bool hasCheckpoint_ = false;
    TurnStatus status_ = TurnStatus::Streaming;
    bool undone_ = false;
    bool streaming_ = false;
    std::vector<Json> parts_;
    bool hovered_ = false;

    Button* restore_ = nullptr;
    QWidget* bubble_ = nullptr;
    QLabel* note_ = nullptr;
    std::vector<QWidget*> chips_;
    QWidget* answer_ = nullptr;
    QVBoxLayout* rowsColumn_ = nullptr;
    std::vector<std::string> rowKeys_;
    std::vector<QWidget*> rowWidgets_;
    QWidget* working_ = nullptr;
    QWidget* feedback_ = nullptr;
    Button* up_ = nullptr;
    Button* down_ = nullptr;
    Button* report_ = nullptr;
};

}  // namespace reelmint
