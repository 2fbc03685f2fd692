// One pending tool call that needs the user's answer, as a bar stacked between the
// transcript and the composer: what the assistant wants to do, about what, why it asks,
// and the two answers. It leads with the action, so it reads well for someone who has
// never heard a tool name.
#pragma once

#include <QFrame>
#include <functional>

#include "lib/json.h"

namespace reelmint {

class Button;
class ElidedLabel;

class ApprovalBar : public QFrame {
    Q_OBJECT
public:
    // `pending` is the call as the chat holds it: {call_id, name, arguments, rationale, ...}.
    // Each answer is given once: the first click on either button disables both.
    ApprovalBar(const Json& pending, std::function<void()> onApprove, std::function<void()> onDeny,
                QWidget* parent = nullptr);

    Button* approveButton() const { return approve_; }
    Button* denyButton() const { return deny_; }
    ElidedLabel* actionLabel() const { return action_; }
    // Hidden when there is nothing to show.
    ElidedLabel* detailLabel() const { return detail_; }
    ElidedLabel* becauseLabel() const { return because_; }
    bool answered() const { return answered_; }

private:
    void answer(const std::function<void()>& callback);

    std::function<void()> onApprove_;
    std::function<void()> onDeny_;
    bool answered_ = false;
    ElidedLabel* action_ = nullptr;
    ElidedLabel* detail_ = nullptr;
    ElidedLabel* because_ = nullptr;
    Button* approve_ = nullptr;
    Button* deny_ = nullptr;
};

}  // namespace reelmint
