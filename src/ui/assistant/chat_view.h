// The content of the "Assistant" pane (the shell's pane frame holds it): the frontmost project's
// conversation, the approval bars, and the composer with its attachments, mentions, controls and
// meter. It drives the active chat through useChat and is usable only while the AI is unlocked; the
// rest of the editor never depends on it. Every await resumes through a guard, since the shell may
// remove the pane while one is in flight.
#pragma once

#include <qcoro/qcorotask.h>

#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/subscription.h"
#include "media/library_tree.h"
#include "project/transcript_shaping.h"
#include "store/chat/chat_store.h"
#include "timeline/read/mention_options.h"
#include "ui/assistant/pane_text.h"

class QComboBox;
class QFrame;
class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace reelmint {

class ApprovalBar;
class Button;
class ComposerField;
class ElidedLabel;
class Halo;
class MentionList;
class ReportProblemDialog;
class TranscriptView;

struct ChatViewOptions {
    // The project's file tree for the mention picker; listProjectFiles unless a test scripts it.
    std::function<QCoro::Task<std::vector<FileNode>>(std::string projectId)> listFiles;
    // Links dropped or pasted files in place; importPaths unless a test scripts it.
    std::function<QCoro::Task<std::vector<Uploaded>>(std::string projectId,
                                                     std::vector<std::string> paths)>
        importPaths;
};

class ChatView : public QWidget {
    Q_OBJECT
public:
    explicit ChatView(ChatViewOptions options = {}, QWidget* parent = nullptr);
    ~ChatView() override;

    // Applies the chat's state now rather than at the next frame.
    void syncNow();

    // Pane-local state, for the tests.
    const std::vector<Attachment>& stagedAttachments() const { return attachments_; }
    const std::vector<MentionMedia>& media() const { return media_; }
    bool uploading() const { return uploading_; }
    bool dragOver() const { return dragOver_; }
    std::optional<std::string> pickerQuery() const;
    const std::vector<MentionOption>& pickerOptions() const { return mentionOptions_; }

    TranscriptView* transcript() const { return transcript_; }
    QScrollArea* transcriptScroll() const { return scroll_; }
    ComposerField* field() const { return field_; }
    Button* sendButton() const { return send_; }
    Button* attachButton() const { return attach_; }
    Button* atButton() const { return at_; }
    MentionList* pickerList() const { return picker_; }
    QWidget* composerArea() const { return composer_; }
    QWidget* noticeRow() const { return notice_; }
    QLabel* noticeLabel() const { return noticeText_; }
    Button* signInButton() const { return signIn_; }
    Button* retryButton() const { return retry_; }
    Button* mcpLink() const { return mcpLink_; }
    Button* undoButton() const { return undo_; }
    Button* redoButton() const { return redo_; }
    Button* mcpChip() const { return mcpChip_; }
    QComboBox* modelBox() const { return model_; }
    QComboBox* effortBox() const { return effort_; }
    QComboBox* modeBox() const { return mode_; }
    QLabel* meterLabel() const { return meterText_; }
    QWidget* meterBar() const { return meterBar_; }
    QLabel* creditsLabel() const { return credits_; }
    QLabel* errorStrip() const { return error_; }
    const std::vector<ApprovalBar*>& approvalBars() const { return bars_; }
    std::vector<QWidget*> attachmentChips() const;
    std::vector<QWidget*> mentionChips() const;
    ReportProblemDialog* reportDialog() const { return report_; }
    Halo* halo() const { return halo_; }

    // Sends what the composer holds.
    void submit();
    // Toggles the picker opened by the button.
    void togglePicker();
    void choose(int optionIndex);

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> listMedia(QPointer<ChatView> view, ListingGuard::Ticket ticket,
                                       ChatViewOptions options);
    static QCoro::Task<void> importAndAttach(QPointer<ChatView> view, std::string projectId,
                                             std::vector<std::string> paths,
                                             std::vector<BrowserFile> files, bool viaDialog,
                                             ChatViewOptions options);
    static QCoro::Task<void> sendFeedback(QPointer<ChatView> view, ChatStorePtr store,
                                          std::string turnId, FeedbackKind kind);
    static QCoro::Task<bool> sendReport(QPointer<ChatView> view, ChatStorePtr store,
                                        std::string turnId, std::string note);
    static QCoro::Task<void> restore(QPointer<ChatView> view, ChatStorePtr store,
                                     std::string turnId);

    void scheduleSync();
    void syncControls();
    void syncApprovals();
    void syncMeter();
    void syncChips();
    void reloadMedia();
    void onTextChanged();
    void openPicker(std::string query, bool fromAt);
    void closePicker();
    void stageAttachments(std::vector<Attachment> more);
    void setDragOver(bool over);
    bool unlocked() const;
    ChatStorePtr store() const;

    ChatViewOptions options_;
    TranscriptView* transcript_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* barsColumn_ = nullptr;
    std::vector<ApprovalBar*> bars_;
    std::vector<std::string> barIds_;
    QLabel* error_ = nullptr;
    QFrame* composer_ = nullptr;
    QWidget* chips_ = nullptr;
    MentionList* picker_ = nullptr;
    QWidget* notice_ = nullptr;
    QLabel* noticeText_ = nullptr;
    QLabel* noticeTail_ = nullptr;
    Button* mcpLink_ = nullptr;
    Button* signIn_ = nullptr;
    Button* retry_ = nullptr;
    Button* attach_ = nullptr;
    Button* at_ = nullptr;
    ComposerField* field_ = nullptr;
    Halo* halo_ = nullptr;
    Button* send_ = nullptr;
    QComboBox* model_ = nullptr;
    QComboBox* effort_ = nullptr;
    QComboBox* mode_ = nullptr;
    Button* undo_ = nullptr;
    Button* redo_ = nullptr;
    Button* mcpChip_ = nullptr;
    QLabel* mcpDot_ = nullptr;
    ElidedLabel* mcpLabel_ = nullptr;
    QWidget* meterBar_ = nullptr;
    QLabel* meterText_ = nullptr;
    QLabel* credits_ = nullptr;
    ReportProblemDialog* report_ = nullptr;
    QTimer* syncTimer_ = nullptr;

    std::optional<std::string> projectId_;
    std::vector<Attachment> attachments_;
    std::vector<MentionMedia> media_;
    ListingGuard listing_;
    bool uploading_ = false;
    bool dragOver_ = false;
    struct Picker {
        std::string query;
        bool fromAt = false;
    };
    std::optional<Picker> pickerState_;
    std::vector<MentionOption> mentionOptions_;
    std::optional<std::string> reportingTurn_;
    std::optional<double> lastCost_;
    std::map<std::string, std::string, std::less<>> trackLabels_;
    bool shownOnce_ = false;

    Subscription chat_;
    Subscription editor_;
    Subscription filesChanged_;
    Subscription drop_;
    Subscription dragOverSub_;
    Subscription usage_;
};

}  // namespace reelmint
