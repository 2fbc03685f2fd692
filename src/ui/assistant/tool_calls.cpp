/*
 * Shows a run of tool calls as a clickable summary row that unfolds into the details of each call.
 * Every change, from a click, setExpanded or setCalls, is stored in calls_ or expanded_ first, and
 * then sync works out the whole view from them. The details are built on the first unfolding and
 * then only hidden or shown, until changed calls discard them. Factories at the top give screen
 * readers the fold state of the row.
 */
#include "ui/assistant/tool_calls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ui/assistant/plain_label.h"
#include "ui/elided_label.h"
#include "ui/spinner.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

class FoldToggleAccessible : public QAccessibleWidget {
public:
    explicit FoldToggleAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Button) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        // The button's checked state stands for unfolded, so sync must keep it equal to expanded_.
        const bool open = static_cast<const QPushButton*>(widget())->isChecked();
        s.expanded = open;
        s.collapsed = !open;
        return s;
    }
};

// Matches the class name with its namespace, so renaming FoldToggle needs the same change here.
// Null leaves other objects to other factories.
QAccessibleInterface* foldToggleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("reelmint::FoldToggle") && object && object->isWidgetType())
        return new FoldToggleAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

// Decides whether setCalls redraws. A field that the view shows but this does not compare could
// change without the row following.
bool sameCall(const ToolCallView& a, const ToolCallView& b) {
    return a.name == b.name && a.text == b.text && a.running == b.running && a.ok == b.ok &&
           a.interrupted == b.interrupted && a.error == b.error && a.args == b.args &&
           a.result == b.result;
}

// Order counts: the same calls in another order are a change, as the details list them in order.
bool sameCalls(const std::vector<ToolCallView>& a, const std::vector<ToolCallView>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameCall(a[i], b[i])) return false;
    return true;
}

// The most of one value an unfolded call shows. A tool result can be megabytes; laying that
// out would hold the editor's thread for seconds.
constexpr qsizetype MAX_SHOWN_CHARS = 100000;

// Indents by two spaces and leaves non-ASCII text readable. Bytes that are not valid UTF-8 become
// replacement characters, where the default handler would throw, and tool output can hold such
// bytes.
QString jsonText(const Json& value) {
    QString text =
        QString::fromStdString(value.dump(2, ' ', false, Json::error_handler_t::replace));
    if (text.size() <= MAX_SHOWN_CHARS) return text;
    qsizetype cut = MAX_SHOWN_CHARS;
    // A character outside the basic plane takes two units. If the cut falls between them, the
    // first half is dropped too: 250000 units then keep 99999 and report 150001 as not shown.
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    // Must be counted before truncate shortens the text.
    const qsizetype rest = text.size() - cut;
    text.truncate(cut);
    text += QStringLiteral("\n… %1 more characters not shown").arg(rest);
    return text;
}

// Read-only, plain, scrolls inside itself past a few lines.
QPlainTextEdit* jsonView(const Json& value, QWidget* parent) {
    auto* view = new QPlainTextEdit(parent);
    view->setReadOnly(true);
    view->setUndoRedoEnabled(false);
    // Selection stays on so that the data can be copied, though it cannot be edited.
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setPlainText(jsonText(value));
    view->setMaximumHeight(14 * theme::REM_PX);
    view->setAccessibleName(QStringLiteral("tool data"));
    return view;
}

}  // namespace

FoldToggle::FoldToggle(QWidget* parent) : QPushButton(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(foldToggleFactory);
        return true;
    }();
    (void)installed;
    // Makes a click flip the checked state and emit toggled, which ToolCalls listens to.
    setCheckable(true);
    setFlat(true);
}

// Builds every widget of the row before calling sync, which uses them all without null checks.
// Only details_ may be null, and stays so until the first unfolding.
ToolCalls::ToolCalls(std::vector<ToolCallView> calls, SummaryContext ctx, QWidget* parent)
    : QWidget(parent), calls_(std::move(calls)), ctx_(std::move(ctx)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::SPACE_1);
    toggle_ = new FoldToggle(this);
    toggle_->setObjectName("toolCallsToggle");
    toggle_->setMinimumHeight(24);
    toggle_->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; border: none; "
                       "background: transparent; }"));
    auto* row = new QHBoxLayout(toggle_);
    row->setContentsMargins(theme::SPACE_1, 2, theme::SPACE_1, 2);
    row->setSpacing(theme::SPACE_2);
    arrow_ = new QLabel(toggle_);
    arrow_->setTextFormat(Qt::PlainText);
    spinner_ = new Spinner(toggle_);
    mark_ = new QLabel(toggle_);
    mark_->setTextFormat(Qt::PlainText);
    summary_ = new ElidedLabel(QString(), toggle_);
    summary_->setColour(theme::INK_DIM.toQColor());
    row->addWidget(arrow_);
    row->addWidget(spinner_);
    row->addWidget(mark_);
    row->addWidget(summary_, 1);
    // A click comes in here with the new checked state. setExpanded stores it and calls sync,
    // which writes the same state back to the button.
    connect(toggle_, &QPushButton::toggled, this, [this](bool on) { setExpanded(on); });
    column->addWidget(toggle_);
    failure_ = wrappedLabel(QString(), this);
    failure_->setObjectName("toolCallsFailure");
    failure_->setStyleSheet(
        QStringLiteral("color: %1; padding-left: 22px;").arg(theme::RED.toQColor().name()));
    column->addWidget(failure_);
    sync();
}

void ToolCalls::setCalls(std::vector<ToolCallView> calls, SummaryContext ctx) {
    ctx_ = std::move(ctx);
    // A streamed answer may hand over the same run many times. Stopping here keeps the details,
    // with their scroll position and selection, in place.
    if (sameCalls(calls, calls_)) return;
    calls_ = std::move(calls);
    // The details show the old calls, so they are thrown away. Deleting the widget also takes it
    // out of the layout, and clearing the pointer lets sync build new ones at once if the run is
    // unfolded.
    if (details_) {
        delete details_;
        details_ = nullptr;
    }
    sync();
}

QString ToolCalls::mark() const {
    return spinner_->isVisible() ? QString() : mark_->text();
}

void ToolCalls::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    sync();
}

// Can be called at any time after construction, as it derives everything from calls_, ctx_ and
// expanded_. An empty run hides the whole widget.
void ToolCalls::sync() {
    setVisible(!calls_.empty());
    bool running = false, failed = false, interrupted = false;
    const ToolCallView* firstFailure = nullptr;
    for (const ToolCallView& call : calls_) {
        running = running || call.running;
        interrupted = interrupted || call.interrupted;
        // A call that is running or was stopped is not ok either, so both are ruled out before it
        // counts as failed.
        if (!call.ok && !call.interrupted && !call.running) {
            failed = true;
            // Points into calls_, so it is good only within this pass, during which calls_ does
            // not change.
            if (!firstFailure) firstFailure = &call;
        }
    }
    spinner_->setVisible(running);
    mark_->setVisible(!running);
    // Cleared first because only the stopped case sets a tooltip, and an earlier one would
    // otherwise linger.
    mark_->setToolTip({});
    // A failure outranks a stop: a run with one failed and one interrupted call shows "✗". The
    // mark is also set while a call runs, but stays hidden behind the spinner.
    if (!failed && interrupted) {
        mark_->setText(QString::fromUtf8("⊘"));
        mark_->setToolTip(QStringLiteral("stopped before it finished"));
        mark_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::INK_DIM.toQColor().name()));
    } else if (failed) {
        mark_->setText(QString::fromUtf8("✗"));
        mark_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::RED.toQColor().name()));
    } else {
        mark_->setText(QString::fromUtf8("✓"));
        mark_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::GREEN.toQColor().name()));
    }
    const QString summary = QString::fromStdString(rowSummary(calls_, ctx_));
    summary_->setText(summary);
    arrow_->setText(QString::fromUtf8(expanded_ ? "▾" : "▸"));
    toggle_->setAccessibleName(summary);
    // Tooltips are rich text unless escaped.
    toggle_->setToolTip(summary.toHtmlEscaped());
    {
        // Keeps toggled quiet while the button is brought in line, for example after setExpanded
        // is called from code, so this does not lead back into setExpanded.
        const QSignalBlocker block(toggle_);
        toggle_->setChecked(expanded_);
    }
    // Only the first failure is shown under the folded row. Unfolded, each call carries its own
    // message, so this line would repeat one.
    const bool showFailure = !expanded_ && firstFailure;
    if (showFailure)
        failure_->setText(QString::fromStdString(firstFailure->error.value_or(firstFailure->text)));
    failure_->setVisible(showFailure);
    // Comes after expanded_ is settled, so a run that is not unfolded pays nothing for its data.
    // Folding again keeps the built widgets for next time.
    if (expanded_ && !details_) buildDetails();
    if (details_) details_->setVisible(expanded_);
}

// Expects details_ to be null, since it overwrites the pointer. Everything made here is a child of
// details_, so deleting that one widget clears it all.
void ToolCalls::buildDetails() {
    details_ = new QWidget(this);
    details_->setObjectName("toolCallsDetails");
    auto* column = new QVBoxLayout(details_);
    column->setContentsMargins(22, 0, 0, theme::SPACE_1);
    column->setSpacing(theme::SPACE_1);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const ToolCallView& call : calls_) {
        auto* head = new QWidget(details_);
        auto* row = new QHBoxLayout(head);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(theme::SPACE_2);
        auto* name = wrappedLabel(QString::fromStdString(call.name), head);
        // Undoes the wrapping that wrappedLabel turns on, so the tool's name stays on one line and
        // the text beside it takes the remaining width.
        name->setWordWrap(false);
        name->setFont(fixed);
        name->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px; padding: 0 4px;")
                                .arg(theme::RAISED.toQColor().name()));
        row->addWidget(name);
        row->addWidget(wrappedLabel(QString::fromStdString(call.text), head), 1);
        column->addWidget(head);
        // Null, {} and [] say nothing and get no box. Other values, such as 0 or false, are shown.
        const bool hasArgs = !call.args.is_null() &&
                             !(call.args.is_object() && call.args.empty()) &&
                             !(call.args.is_array() && call.args.empty());
        if (hasArgs) column->addWidget(jsonView(call.args, details_));
        // The error takes the place of the result. A failed call without an error message still
        // shows its result if it has one, and a call with neither shows just its name, text and
        // arguments.
        if (!call.ok && call.error) {
            auto* error = wrappedLabel(QString::fromStdString(*call.error), details_);
            error->setStyleSheet(QStringLiteral("color: %1;").arg(theme::RED.toQColor().name()));
            column->addWidget(error);
        } else if (call.result) {
            column->addWidget(jsonView(*call.result, details_));
        }
    }
    // The constructor installed a QVBoxLayout, so the cast holds. Adding at the end puts the
    // details below the row and the failure line.
    static_cast<QVBoxLayout*>(layout())->addWidget(details_);
}

}  // namespace reelmint
