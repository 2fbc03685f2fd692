// One part of an answer: a reasoning block (folded, held open while it streams), the text,
// or an error box. Tool calls and their results show in ToolCalls, so they render nothing
// here. Every text is plain.
#pragma once

#include <QWidget>

#include "lib/json.h"

class QLabel;
class QToolButton;

namespace reelmint {

class TextBlock;

class MessagePart : public QWidget {
    Q_OBJECT
public:
    explicit MessagePart(const Json& part, QWidget* parent = nullptr);

    // Takes the part as it stands now; a streamed text grows in place.
    void setPart(const Json& part);

    bool reasoningOpen() const { return open_; }
    void setReasoningOpen(bool open);
    QToolButton* reasoningToggle() const { return toggle_; }
    TextBlock* textBlock() const { return text_; }
    QLabel* errorLabel() const { return error_; }

private:
    void syncReasoning();

    std::string kind_;
    bool partial_ = false;
    bool open_ = false;
    QToolButton* toggle_ = nullptr;
    QWidget* rule_ = nullptr;
    TextBlock* text_ = nullptr;
    QLabel* error_ = nullptr;
};

}  // namespace reelmint
