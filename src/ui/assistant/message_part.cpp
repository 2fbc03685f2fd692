/*
 * Shows one part of an answer in a widget whose contents are picked once, in the constructor, from
 * the part's kind: a foldable block, a bare text, an error box, or nothing at all. The constructor
 * ends in setPart, so the first fill and later streamed updates take the same path. setPart goes
 * by the stored kind and the child widgets built for it, so a part of another kind needs a new
 * widget. For reasoning, partial_ and open_ hold the fold, and syncReasoning copies them to the
 * button and the body.
 */
#include "ui/assistant/message_part.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/assistant/text_block.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

// A missing key and a value that is not a string both give an empty string, so callers test only
// for empty.
std::string stringField(const Json& part, const char* key) {
    const auto found = part.find(key);
    return found != part.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

MessagePart::MessagePart(const Json& part, QWidget* parent) : QWidget(parent) {
    kind_ = part.is_object() ? stringField(part, "kind") : std::string();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::SPACE_1);
    if (kind_ == "reasoning") {
        toggle_ = new QToolButton(this);
        toggle_->setObjectName("reasoningToggle");
        toggle_->setAutoRaise(true);
        toggle_->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;")
                                   .arg(theme::INK_DIM.toQColor().name())
                                   .arg(theme::TEXT_SMALL));
        // The click asks for the opposite of open_, and setReasoningOpen may refuse, so the fold
        // state changes there and not in the button.
        connect(toggle_, &QToolButton::clicked, this, [this] { setReasoningOpen(!open_); });
        column->addWidget(toggle_, 0, Qt::AlignLeft);
        auto* body = new QWidget(this);
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(theme::SPACE_1, 0, 0, 0);
        row->setSpacing(theme::SPACE_2);
        auto* line = new QWidget(body);
        line->setFixedWidth(2);
        line->setAttribute(Qt::WA_StyledBackground);
        line->setStyleSheet(QStringLiteral("background: %1;").arg(theme::EDGE.toQColor().name()));
        row->addWidget(line);
        text_ = new TextBlock(body);
        text_->setColour(theme::INK_DIM.toQColor());
        row->addWidget(text_, 1);
        // rule_ is the whole body, the vertical line and the text together, so hiding it folds
        // both.
        rule_ = body;
        column->addWidget(body);
    } else if (kind_ == "text" || kind_ == "final") {
        text_ = new TextBlock(this);
        column->addWidget(text_);
    } else if (kind_ == "error") {
        error_ = new QLabel(this);
        error_->setObjectName("errorPart");
        error_->setTextFormat(Qt::PlainText);
        error_->setWordWrap(true);
        error_->setTextInteractionFlags(Qt::NoTextInteraction);
        // The background is named in HexArgb form because the plain name() drops the alpha.
        error_->setStyleSheet(
            QStringLiteral("color: %1; background: %2; border: 1px solid %1; border-radius: 6px;"
                           " padding: 6px 8px;")
                .arg(theme::RED.toQColor().name(),
                     theme::RED.toQColor(0.12).name(QColor::HexArgb)));
        column->addWidget(error_);
    } else {
        hide();
    }
    setPart(part);
}

// Reasoning is tested first because it has a text_ too, and the plain text branch would otherwise
// take it. Anything but an object leaves the last contents standing.
void MessagePart::setPart(const Json& part) {
    if (!part.is_object()) return;
    if (kind_ == "reasoning") {
        const bool wasPartial = partial_;
        partial_ = part.value("partial", false) == true;
        text_->setText(stringField(part, "text"));
        // A streamed block stays open while it grows and folds once the whole one lands.
        if (partial_)
            open_ = true;
        else if (wasPartial)
            open_ = false;
        syncReasoning();
    } else if (text_) {
        const std::string text = stringField(part, "text");
        text_->setText(text);
        // An empty text hides the widget, so it takes no room in the layout until words arrive.
        setVisible(!text.empty());
    } else if (error_) {
        std::string message = stringField(part, "error");
        if (message.empty()) message = "error";
        error_->setText(QStringLiteral("⚠ ") + QString::fromStdString(message));
    }
}

void MessagePart::setReasoningOpen(bool open) {
    // Other kinds have no toggle_ or rule_, which syncReasoning uses unchecked. While the block
    // streams, the request is ignored and it stays open.
    if (!toggle_ || partial_) return;
    open_ = open;
    syncReasoning();
}

void MessagePart::syncReasoning() {
    toggle_->setText(QString::fromUtf8(open_ ? "▾ " : "▸ ") +
                     QString::fromUtf8(partial_ ? "💭 thinking…" : "💭 reasoning"));
    toggle_->setAccessibleName(toggle_->text());
    rule_->setVisible(open_);
}

}  // namespace reelmint
