/*
 * Turns a pending tool call into a one-shot question bar. The constructor takes the call's name
 * and arguments, has describeApproval word them, and lays the text out in up to three elided lines
 * beside two buttons; a call with no wording falls back to its raw name. Both buttons lead to
 * answer(), which lets one callback through and locks the bar, so a further call needs a new bar.
 */
#include "ui/assistant/approval_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "agent/tool_summaries.h"
#include "brand/brand.h"
#include "ui/button.h"
#include "ui/elided_label.h"
#include "ui/theme.h"

namespace reelmint {
namespace {

// A string_view need not end in a zero byte, so the length goes along with the pointer.
QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Model text on one line: line breaks and runs of white space become one space.
QString lineOf(std::string_view text) {
    return QString::fromStdString(oneLine(text));
}

ElidedLabel* smallLine(QWidget* parent, const char* name, theme::Colour colour) {
    auto* label = new ElidedLabel({}, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(theme::uiFont(theme::TEXT_SMALL));
    label->setColour(colour.toQColor());
    return label;
}

}  // namespace

ApprovalBar::ApprovalBar(const Json& pending, std::function<void()> onApprove,
                         std::function<void()> onDeny, QWidget* parent)
    : QFrame(parent), onApprove_(std::move(onApprove)), onDeny_(std::move(onDeny)) {
    setObjectName(QStringLiteral("approvalBar"));
    // The object name in the selector keeps the background and border on the bar itself instead of
    // passing them down to its labels and buttons.
    setStyleSheet(QStringLiteral("#approvalBar { background: %1; border: none; border-top: 1px "
                                 "solid %2; }")
                      .arg(theme::AMBER.css(0.10), theme::AMBER.css(0.6)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    const std::string* nameField = stringMember(pending, "name");
    const std::string name = nameField ? *nameField : std::string();
    // Missing arguments, or arguments that are not an object, become an empty object, so
    // describeApproval is handed an object in either case.
    const Json* argsField = givenMember(pending, "arguments");
    const Json args = argsField && argsField->is_object() ? *argsField : Json::object();
    const std::optional<ApprovalCopy> copy = describeApproval(name, args);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(theme::SPACE_3, theme::SPACE_2, theme::SPACE_3, theme::SPACE_2);
    row->setSpacing(theme::SPACE_3);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    row->addLayout(column, 1);

    auto* lead = new QHBoxLayout();
    lead->setSpacing(0);
    auto* wants = new QLabel(fromUtf8(BRAND.displayName) + QStringLiteral(" wants to: "), this);
    wants->setObjectName(QStringLiteral("approvalLead"));
    wants->setTextFormat(Qt::PlainText);
    wants->setFont(theme::uiFont(theme::TEXT_SMALL));
    wants->setStyleSheet(QStringLiteral("color: %1;").arg(theme::AMBER_LIGHT.css()));
    lead->addWidget(wants);
    action_ = new ElidedLabel(lineOf(copy ? copy->action : name), this);
    action_->setObjectName(QStringLiteral("approvalAction"));
    action_->setFont(theme::uiFont(theme::TEXT_SMALL, QFont::Medium));
    action_->setColour(theme::INK.toQColor());
    lead->addWidget(action_, 1);
    column->addLayout(lead);

    // The subject the model named, else its reason for the call.
    std::string detail = copy && copy->subject ? *copy->subject : std::string();
    // The rationale is read only when the subject is missing or empty, so a named subject wins
    // over it.
    if (detail.empty())
        if (const std::string* rationale = stringMember(pending, "rationale"))
            detail = oneLine(*rationale);
    detail_ = smallLine(this, "approvalDetail", theme::GREY_300);
    // A hidden label takes no room in the column, so a call without detail gives a shorter bar
    // rather than an empty pair of quotes.
    if (const QString line = lineOf(detail); !line.isEmpty())
        detail_->setText(QStringLiteral("“") + line + QStringLiteral("”"));
    else
        detail_->hide();
    column->addWidget(detail_);

    because_ = smallLine(this, "approvalBecause", theme::INK_DIM);
    if (copy)
        because_->setText(lineOf(copy->because));
    else
        because_->hide();
    column->addWidget(because_);

    // The button carries the verb for this kind of call when there is one; "Allow" covers calls
    // known only by name.
    approve_ = new Button(copy ? fromUtf8(copy->approveLabel) : QStringLiteral("Allow"),
                          ButtonVariant::Primary, this);
    approve_->setObjectName(QStringLiteral("approvalApprove"));
    deny_ = new Button(QStringLiteral("Deny"), ButtonVariant::Danger, this);
    deny_->setObjectName(QStringLiteral("approvalDeny"));
    row->addWidget(approve_, 0, Qt::AlignVCenter);
    row->addWidget(deny_, 0, Qt::AlignVCenter);
    setAccessibleName(wants->text() + action_->text());

    connect(approve_, &QPushButton::clicked, this, [this] { answer(onApprove_); });
    connect(deny_, &QPushButton::clicked, this, [this] { answer(onDeny_); });
}

void ApprovalBar::answer(const std::function<void()>& callback) {
    if (answered_) return;
    // Set before the callback runs, so an answer that arrives while it is still running is dropped
    // by the check above.
    answered_ = true;
    approve_->setEnabled(false);
    deny_->setEnabled(false);
    // The answer may take this bar down: call a copy, and touch nothing after it.
    const std::function<void()> call = callback;
    if (call) call();
}

}  // namespace reelmint
