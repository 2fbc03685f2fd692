/*
 * Builds the start screen: a prompt that creates a project, a button for the New Project dialog,
 * and the list of existing projects. Enter and the Start button both go to start, which marks the
 * picker busy and launches runStart to create the project and switch to it. The list runs
 * separately: the store's changed signal reaches syncList, which sorts, compares with shown_ and
 * calls rebuildRows. Switching can destroy the picker, so asynchronous work uses copies of
 * switchTo_ and checks a weak pointer before touching the picker again.
 */
#include "ui/picker/project_picker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>
#include <exception>
#include <utility>

#include "brand/brand.h"
#include "lib/async.h"
#include "lib/text.h"
#include "store/chat/chat_store.h"
#include "ui/button.h"
#include "ui/elided_label.h"
#include "ui/picker/new_project_dialog.h"
#include "ui/picker/picker_text.h"
#include "ui/picker/project_thumb.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

constexpr int PICKER_SIDE_PADDING = 32;
constexpr int PICKER_END_PADDING = 40;
constexpr int PICKER_GAP = 24;
constexpr int PICKER_ICON_RADIUS = 13;
constexpr int PICKER_TITLE_SIZE = 24;
// Lines of prompt text visible at once; the constructor turns this into a fixed height.
constexpr int PICKER_PROMPT_LINES = 3;
constexpr int PICKER_ROW_HEIGHT = 56;

QString fromStd(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The colour sits in the label's style sheet, so a caller that sets another sheet has to repeat
// it, as the empty-list label does.
QLabel* pickerLabel(const QString& text, int size, theme::Colour colour, QWidget* parent,
                    QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::uiFont(size, weight));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.css()));
    return label;
}

// Enter starts; Shift+Enter is a new line.
class PickerPromptEdit : public QPlainTextEdit {
public:
    PickerPromptEdit(std::function<void()> onSubmit, QWidget* parent)
        : QPlainTextEdit(parent), onSubmit_(std::move(onSubmit)) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // Tested before the plain Enter case, which would otherwise take Shift+Enter as well. Main
        // and keypad Enter are treated alike.
        if (enter && (event->modifiers() & Qt::ShiftModifier)) {
            insertPlainText(QStringLiteral("\n"));
            event->accept();
            return;
        }
        if (enter) {
            event->accept();
            onSubmit_();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

private:
    std::function<void()> onSubmit_;
};

// The application icon with rounded corners.
class PickerAppIcon : public QWidget {
public:
    explicit PickerAppIcon(QWidget* parent) : QWidget(parent) {
        setFixedSize(PICKER_ICON_SIZE, PICKER_ICON_SIZE);
        setAccessibleName(fromStd(BRAND.displayName));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QIcon icon = QApplication::windowIcon();
        if (icon.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), PICKER_ICON_RADIUS, PICKER_ICON_RADIUS);
        painter.setClipPath(clip);
        // Asks for a pixmap matching the screen's pixel ratio, so the icon stays sharp on
        // high-density displays.
        painter.drawPixmap(rect(), icon.pixmap(size(), devicePixelRatioF()));
    }
};

// One recent project: its thumbnail, name and relative time; a click enters it.
class PickerRow : public QAbstractButton {
public:
    PickerRow(const ProjectListEntry& project, const QString& when, bool first, QThreadPool* pool,
              QWidget* parent)
        : QAbstractButton(parent), first_(first) {
        const QString name = fromStd(project.name);
        setObjectName(QStringLiteral("pickerRow"));
        setAccessibleName(name);
        setAccessibleDescription(when);
        setToolTip(name.toHtmlEscaped());
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(PICKER_ROW_HEIGHT);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(theme::SPACE_3, 0, theme::SPACE_4, 0);
        row->setSpacing(theme::SPACE_3);
        auto* thumb = new ProjectThumb(fromStd(project.path), PICKER_THUMB_SIZE, this, pool);
        row->addWidget(thumb);
        auto* title = new ElidedLabel(name, this);
        title->setObjectName(QStringLiteral("pickerRowName"));
        title->setFont(theme::uiFont(theme::TEXT_BODY, QFont::Medium));
        title->setColour(theme::INK.toQColor());
        row->addWidget(title, 1);
        auto* time = pickerLabel(when, theme::TEXT_SMALL, theme::INK_DIM, this);
        time->setObjectName(QStringLiteral("pickerRowTime"));
        row->addWidget(time);
        // The parts let the mouse through, so a click or hover anywhere on them reaches the row
        // itself.
        for (QWidget* part : std::initializer_list<QWidget*>{thumb, title, time})
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (underMouse() || isDown()) painter.fillRect(rect(), theme::RAISED.toQColor());
        // The dividing line belongs to the top of a row, and the first row has none: three rows
        // show two lines.
        if (!first_) painter.fillRect(QRect(0, 0, width(), 1), theme::EDGE.toQColor());
        if (hasFocus()) {
            painter.setPen(QPen(theme::ACCENT.toQColor(), 1));
            // Moved in by half a pixel so that the one-pixel pen lies on whole pixels and within
            // the widget, where it is not cut off.
            painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }

private:
    bool first_;
};

}  // namespace

// Builds the fixed parts once from top to bottom; only the project list is rebuilt later. The
// store is held by reference and has to outlive the picker.
ProjectPicker::ProjectPicker(ProjectsStore& store, ProjectSwitch switchTo, QWidget* parent,
                             PickerOptions options)
    : QWidget(parent), store_(store), switchTo_(std::move(switchTo)), options_(std::move(options)) {
    setObjectName(QStringLiteral("projectPicker"));
    setAccessibleName(QStringLiteral("Project picker"));
    // A plain QWidget does not paint its own background; this makes it fill with the Window colour
    // set below.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, theme::BG.toQColor());
    setPalette(palette);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(this);
    column->setMaximumWidth(PICKER_COLUMN_MAX_WIDTH);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    outer->addStretch(1);
    // With stretches of 1, 100 and 1 the column takes almost the whole width until it reaches its
    // maximum; what is left then goes equally to both sides and centres it.
    outer->addWidget(column, 100);
    outer->addStretch(1);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(PICKER_SIDE_PADDING, PICKER_END_PADDING, PICKER_SIDE_PADDING,
                               PICKER_END_PADDING);
    layout->setSpacing(PICKER_GAP);

    // Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(theme::SPACE_4);
    header->addWidget(new PickerAppIcon(column));
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    titles->addStretch(1);
    auto* product = pickerLabel(fromStd(BRAND.displayName), PICKER_TITLE_SIZE, theme::INK, column,
                                QFont::DemiBold);
    product->setObjectName(QStringLiteral("pickerProduct"));
    titles->addWidget(product);
    auto* tagline = pickerLabel(fromStd(BRAND.tagline), theme::TEXT_BODY, theme::INK_DIM, column);
    tagline->setObjectName(QStringLiteral("pickerTagline"));
    titles->addWidget(tagline);
    titles->addStretch(1);
    header->addLayout(titles, 1);
    layout->addLayout(header);

    // The prompt box, with the error line under it.
    auto* box = new QFrame(column);
    box->setObjectName(QStringLiteral("pickerPromptBox"));
    box->setStyleSheet(QStringLiteral("#pickerPromptBox { background: %1; border: 1px solid %2; "
                                      "border-radius: %3px; }")
                           .arg(theme::SURFACE.css(), theme::EDGE.css())
                           .arg(theme::RADIUS_LARGE));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(theme::SPACE_4, theme::SPACE_4, theme::SPACE_4, theme::SPACE_4);
    boxLayout->setSpacing(theme::SPACE_3);
    const QString describe = QStringLiteral("Describe what you want to make");
    boxLayout->addWidget(pickerLabel(describe, theme::TEXT_BODY, theme::INK, box, QFont::Medium));
    prompt_ = new PickerPromptEdit([this] { start(); }, box);
    prompt_->setObjectName(QStringLiteral("pickerPrompt"));
    prompt_->setAccessibleName(describe);
    prompt_->setPlaceholderText(
        QStringLiteral("A 30-second vertical cut of my podcast with captions…"));
    // Tab moves on to the next control instead of typing a tab into the prompt.
    prompt_->setTabChangesFocus(true);
    prompt_->setFont(theme::uiFont(theme::TEXT_BODY));
    {
        const QFontMetrics metrics(prompt_->font());
        // Frame and document margin apply at the top and the bottom, hence twice. With a line
        // spacing of 18, a frame of 1 and a margin of 4, the height is 3 * 18 + 10 + 8 = 72.
        const int frame = 2 * (prompt_->frameWidth() + int(prompt_->document()->documentMargin()));
        prompt_->setFixedHeight(metrics.lineSpacing() * PICKER_PROMPT_LINES + frame + 8);
    }
    boxLayout->addWidget(prompt_);
    auto* controls = new QHBoxLayout();
    controls->setSpacing(theme::SPACE_2);
    controls->addWidget(
        pickerLabel(QStringLiteral("Aspect"), theme::TEXT_SMALL, theme::INK_DIM, box));
    aspect_ = new QComboBox(box);
    aspect_->setObjectName(QStringLiteral("pickerAspect"));
    aspect_->setAccessibleName(QStringLiteral("Aspect"));
    // Adding the first item to an empty combo box also selects it, so the first aspect is the
    // default.
    for (const char* choice : PROJECT_ASPECTS) aspect_->addItem(QString::fromLatin1(choice));
    controls->addWidget(aspect_);
    controls->addStretch(1);
    newProjectButton_ = new Button(QStringLiteral("New project…"), ButtonVariant::Default, box);
    newProjectButton_->setObjectName(QStringLiteral("pickerNewProject"));
    newProjectButton_->setAccessibleName(QStringLiteral("New project…"));
    connect(newProjectButton_, &QPushButton::clicked, this, [this] { openNewProjectDialog(); });
    controls->addWidget(newProjectButton_);
    start_ = new Button(QStringLiteral("Start"), ButtonVariant::Primary, box);
    start_->setObjectName(QStringLiteral("pickerStart"));
    start_->setAccessibleName(QStringLiteral("Start"));
    connect(start_, &QPushButton::clicked, this, [this] { start(); });
    controls->addWidget(start_);
    boxLayout->addLayout(controls);
    auto* boxAndError = new QVBoxLayout();
    boxAndError->setSpacing(theme::SPACE_2);
    boxAndError->addWidget(box);
    error_ = pickerLabel({}, theme::TEXT_SMALL, theme::RED, column);
    error_->setObjectName(QStringLiteral("pickerError"));
    error_->setAccessibleName(QStringLiteral("error"));
    error_->setWordWrap(true);
    // Hidden rather than left empty, so it takes no space until showError has something to say.
    error_->hide();
    boxAndError->addWidget(error_);
    layout->addLayout(boxAndError);

    // The projects; only this part scrolls.
    auto* projects = new QVBoxLayout();
    projects->setSpacing(theme::SPACE_2);
    QFont caps = theme::uiFont(theme::TEXT_CAPTION, QFont::DemiBold);
    caps.setCapitalization(QFont::AllUppercase);
    caps.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    auto* heading =
        pickerLabel(QStringLiteral("Your projects"), theme::TEXT_CAPTION, theme::INK_DIM, column);
    // Replaces the font pickerLabel has set; the capitals come from the font, and the text itself
    // stays in normal case.
    heading->setFont(caps);
    projects->addWidget(heading);
    scroller_ = new QScrollArea(column);
    scroller_->setObjectName(QStringLiteral("pickerProjects"));
    scroller_->setAccessibleName(QStringLiteral("Your projects"));
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setWidgetResizable(true);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    listHolder_ = new QWidget();
    listHolder_->setObjectName(QStringLiteral("pickerListHolder"));
    listHolder_->setStyleSheet(QStringLiteral("#pickerListHolder { background: transparent; }"));
    listLayout_ = new QVBoxLayout(listHolder_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(theme::SPACE_2);
    scroller_->setWidget(listHolder_);
    // The viewport would otherwise paint its own background behind the transparent list and cover
    // the picker's colour.
    scroller_->viewport()->setAutoFillBackground(false);
    // The list alone gets the spare height, here and in the column, so the header, prompt and
    // footer keep their sizes.
    projects->addWidget(scroller_, 1);
    layout->addLayout(projects, 1);

    // The footer stays on screen whatever the list holds.
    auto* footer = new QHBoxLayout();
    footer->setSpacing(0);
    footer->addStretch(1);
    footer->addWidget(pickerLabel(QStringLiteral("Prefer your own agent? "), theme::TEXT_SMALL,
                                  theme::INK_DIM, column));
    const QString linkText = QStringLiteral("Connect Claude, Cursor or Codex over MCP");
    auto* link = new QPushButton(linkText, column);
    link->setObjectName(QStringLiteral("pickerMcpLink"));
    link->setAccessibleName(linkText);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(theme::uiFont(theme::TEXT_SMALL, QFont::Medium));
    link->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; padding: 0; border: "
                       "none; } QPushButton:hover, QPushButton:focus { text-decoration: "
                       "underline; }")
            .arg(theme::BRAND.css()));
    connect(link, &QPushButton::clicked, this, &ProjectPicker::mcpRequested);
    footer->addWidget(link);
    footer->addWidget(pickerLabel(QStringLiteral("."), theme::TEXT_SMALL, theme::INK_DIM, column));
    footer->addStretch(1);
    layout->addLayout(footer);

    connect(prompt_, &QPlainTextEdit::textChanged, this, [this] { syncStart(); });
    // Connected before the refresh at the end is started, so a change it signals reaches the list.
    connect(&store_, &ProjectsStore::changed, this, [this] { syncList(); });
    // The prompt is still empty and textChanged has not fired, so the Start button has to be
    // disabled here.
    syncStart();
    rebuildRows();
    fireAndForget(store_.refresh());
}

// While the New Project dialog is open the focus is left alone, so showing the picker does not
// take it from the dialog.
void ProjectPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A new user types at once.
    if (!newProject_) prompt_->setFocus(Qt::OtherFocusReason);
}

// An empty message clears the line and hides it.
void ProjectPicker::showError(const QString& message) {
    error_->setText(message);
    error_->setVisible(!message.isEmpty());
}

// Asks whether the line would be visible if the picker were, so an error is reported even while
// the picker itself is hidden. The cast is needed because isVisibleTo takes a non-const pointer
// and does not change anything.
QString ProjectPicker::errorText() const {
    return error_->isVisibleTo(const_cast<ProjectPicker*>(this)) ? error_->text() : QString();
}

// The clock can be supplied through the options, which lets a caller fix the relative times;
// otherwise it is the system's.
std::int64_t ProjectPicker::now() const {
    return options_.now ? options_.now() : QDateTime::currentMSecsSinceEpoch();
}

// Derives the button's state and text from busy_ and the prompt, so it is called after either
// changes. A prompt of only blanks counts as empty.
void ProjectPicker::syncStart() {
    const bool blank = jsTrim(prompt_->toPlainText().toStdString()).empty();
    start_->setEnabled(!busy_ && !blank);
    start_->setText(busy_ ? QStringLiteral("Creating…") : QStringLiteral("Start"));
}

// Locks the prompt and aspect while a project is being created. busy_ is set first because
// syncStart reads it.
void ProjectPicker::setBusy(bool busy) {
    busy_ = busy;
    prompt_->setEnabled(!busy);
    aspect_->setEnabled(!busy);
    syncStart();
    // The prompt keeps the focus it lost while disabled.
    if (!busy && isVisible() && !newProject_) prompt_->setFocus(Qt::OtherFocusReason);
}

void ProjectPicker::start() {
    const std::string prompt = prompt_->toPlainText().toStdString();
    // Enter in the prompt comes here even when the button is disabled, so both conditions are
    // checked again.
    if (busy_ || jsTrim(prompt).empty()) return;
    // Set before the work is launched, so a second Enter during creation is turned away by the
    // check above.
    setBusy(true);
    showError({});
    fireAndForget(
        runStart(QPointer<ProjectPicker>(this), prompt, aspect_->currentText().toStdString()));
}

// Needs a live picker on entry, since it reads the store and the switch function through self
// before its first wait. After that self may be null at any time, and only the tail looks at it
// again. One try covers both creating and switching, so a failure in either ends up in the error
// line.
QCoro::Task<void> ProjectPicker::runStart(QPointer<ProjectPicker> self, std::string prompt,
                                          std::string aspect) {
    // Taken out before the first wait, so the steps after it do not need the picker.
    ProjectsStore* store = &self->store_;
    const ProjectSwitch switchTo = self->switchTo_;
    QString failure;
    try {
        QCoro::Task<ProjectSummary> creating = store->create(nameFrom(prompt), aspect);
        const ProjectSummary made = co_await std::move(creating);
        // It waits in the new project's composer.
        setFirstPrompt(prompt);
        QCoro::Task<void> switching = switchTo(made.id);
        co_await std::move(switching);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        // An empty failure means success below, so an exception without a text gets the general
        // message.
        if (failure.isEmpty()) failure = QString::fromLatin1(CREATE_FAILED_MESSAGE);
    } catch (...) {
        failure = QString::fromLatin1(CREATE_FAILED_MESSAGE);
    }
    // A switch may have destroyed the picker, and then there is nothing left to unlock or report
    // to.
    if (!self) co_return;
    self->setBusy(false);
    if (!failure.isEmpty()) self->showError(failure);
}

// Keeps to one dialog at a time: while one is open, a further call returns it instead of making a
// second.
NewProjectDialog* ProjectPicker::openNewProjectDialog() {
    if (newProject_) return newProject_;
    const QPointer<ProjectPicker> self(this);
    const ProjectSwitch switchTo = switchTo_;
    newProject_ = new NewProjectDialog(
        window(), store_,
        [self] {
            if (!self || !self->newProject_) return;
            NewProjectDialog* dialog = self->newProject_;
            // Cleared before the dialog is hidden, so a repeated close request finds nothing and
            // returns, and a new dialog can be opened right away.
            self->newProject_ = nullptr;
            dialog->hide();
            // The close request comes from within the dialog, so it is hidden now and destroyed
            // once control is back in the event loop.
            dialog->deleteLater();
            if (self->isVisible()) self->prompt_->setFocus(Qt::OtherFocusReason);
        },
        [switchTo](std::string id) { fireAndForget(switchTo(std::move(id))); });
    newProject_->show();
    return newProject_;
}

NewProjectDialog* ProjectPicker::newProjectDialog() const {
    return newProject_;
}

// Compares the sorted lists, so a signal that changes neither entries nor order leaves the rows,
// their focus and their time texts alone.
void ProjectPicker::syncList() {
    std::vector<ProjectListEntry> sorted = newestFirst(store_.state().projects);
    if (sorted == shown_) return;
    shown_ = std::move(sorted);
    rebuildRows();
}

// Draws whatever shown_ holds and does not ask the store, so "Show all" can use it without sorting
// again.
void ProjectPicker::rebuildRows() {
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        // "Show all" calls this from its own click, so the old widgets must survive until that
        // handler has returned.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    if (shown_.empty()) {
        auto* none = pickerLabel(QStringLiteral("No projects yet."), theme::TEXT_BODY,
                                 theme::INK_DIM, listHolder_);
        none->setObjectName(QStringLiteral("pickerNoProjects"));
        none->setAlignment(Qt::AlignCenter);
        // Replaces the sheet pickerLabel has set, which is why the text colour is given again.
        none->setStyleSheet(QStringLiteral("color: %1; border: 1px dashed %2; border-radius: %3px; "
                                           "padding: %4px;")
                                .arg(theme::INK_DIM.css(), theme::EDGE.css())
                                .arg(theme::RADIUS_LARGE)
                                .arg(PICKER_GAP));
        listLayout_->addWidget(none);
        // Children added to a visible parent start hidden; showing them here avoids waiting for
        // the layout to do it on a later turn of the loop.
        none->show();
        listLayout_->addStretch(1);
        return;
    }
    // With 12 projects the list holds 5 rows and the button below reads "Show all 12 projects";
    // with 5 or fewer no button is made.
    const std::size_t count = showAll_ ? shown_.size() : std::min(shown_.size(), RECENT);
    auto* list = new QFrame(listHolder_);
    list->setObjectName(QStringLiteral("pickerList"));
    list->setStyleSheet(QStringLiteral("#pickerList { background: %1; border: 1px solid %2; "
                                       "border-radius: %3px; }")
                            .arg(theme::SURFACE.css(), theme::EDGE.css())
                            .arg(theme::RADIUS_LARGE));
    auto* rows = new QVBoxLayout(list);
    // Leaves the frame's one-pixel border free, which the rows' hover fill would otherwise paint
    // over.
    rows->setContentsMargins(1, 1, 1, 1);
    rows->setSpacing(0);
    // Read once, so all the rows measure their age from the same moment.
    const std::int64_t at = now();
    const ProjectSwitch switchTo = switchTo_;
    for (std::size_t i = 0; i < count; ++i) {
        const ProjectListEntry& project = shown_[i];
        auto* row = new PickerRow(project, relativeTime(project.lastOpenedAt, at), i == 0,
                                  options_.thumbnailPool, list);
        connect(row, &QAbstractButton::clicked, this,
                [switchTo, id = project.id] { fireAndForget(switchTo(id)); });
        rows->addWidget(row);
    }
    listLayout_->addWidget(list);
    list->show();
    if (count < shown_.size()) {
        const QString text = QStringLiteral("Show all %1 projects").arg(shown_.size());
        auto* more = new Button(text, ButtonVariant::Ghost, listHolder_);
        more->setObjectName(QStringLiteral("pickerShowAll"));
        more->setAccessibleName(text);
        connect(more, &QPushButton::clicked, this, [this] {
            // Stays set, so later rebuilds after a store change keep the full list open.
            showAll_ = true;
            rebuildRows();
        });
        listLayout_->addWidget(more, 0, Qt::AlignLeft);
        more->show();
    }
    // Takes up the height left over, which keeps a short list at the top.
    listLayout_->addStretch(1);
}

}  // namespace reelmint
