// One folded run of tool calls: a row with the run's summary and a status mark (a spinner
// while a call runs, then stopped, failed or done). Folded, a failure's message stays in
// view under the row; unfolded, each call with its arguments and its result or failure
// as indented JSON, built only on unfolding (a result can be megabytes).
#pragma once

#include <QPushButton>
#include <QWidget>
#include <vector>

#include "agent/tool_summaries.h"

class QLabel;
class QVBoxLayout;

namespace reelmint {

class ElidedLabel;
class Spinner;

// The row that folds and unfolds; screen readers hear whether it is unfolded.
class FoldToggle : public QPushButton {
    Q_OBJECT
public:
    explicit FoldToggle(QWidget* parent = nullptr);
};

class ToolCalls : public QWidget {
    Q_OBJECT
public:
    ToolCalls(std::vector<ToolCallView> calls, SummaryContext ctx, QWidget* parent = nullptr);

    // Takes the run as it stands now; nothing is rebuilt when it did not change.
    void setCalls(std::vector<ToolCallView> calls, SummaryContext ctx);

    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);

    FoldToggle* toggle() const { return toggle_; }
    ElidedLabel* summaryLabel() const { return summary_; }
    // "⊘", "✗", "✓", or empty while the spinner turns.
    QString mark() const;
    QLabel* failureLabel() const { return failure_; }
    QWidget* details() const { return details_; }

private:
    void sync();
    void buildDetails();

    std::vector<ToolCallView> calls_;
    SummaryContext ctx_;
    bool expanded_ = false;
    FoldToggle* toggle_ = nullptr;
    QLabel* arrow_ = nullptr;
    Spinner* spinner_ = nullptr;
    QLabel* mark_ = nullptr;
    ElidedLabel* summary_ = nullptr;
    QLabel* failure_ = nullptr;
    QWidget* details_ = nullptr;
};

}  // namespace reelmint
