/*
 * Collects a name, a folder and an aspect, and creates the project in a coroutine while the dialog
 * stays open. Every input or state change ends in sync(), which derives the buttons, the location
 * text and the Escape rule from the name, chosen_ and busy_. submit() checks the input, sets busy_
 * and starts runCreate(), which clears busy_ again and then either shows the error or closes and
 * reports the id. While busy_ is set, close() does nothing, so the dialog's own close paths are
 * all blocked together. The coroutine holds the dialog through a QPointer because the dialog may
 * be deleted during the wait.
 */
#include "ui/picker/new_project_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <exception>
#include <utility>

#include "brand/brand.h"
#include "lib/async.h"
#include "lib/text.h"
#include "ui/button.h"
#include "ui/elided_label.h"
#include "ui/picker/picker_text.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

constexpr double NEW_PROJECT_FPS = 30;

QLabel* newProjectLabel(const QString& text, theme::Colour colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps markup characters in an error message literal instead of letting the label
    // interpret them.
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::uiFont(theme::TEXT_SMALL));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.css()));
    return label;
}

QString defaultLocationText() {
    return QString::fromUtf8(BRAND.displayName.data(), qsizetype(BRAND.displayName.size())) +
           QStringLiteral(" projects folder");
}

}  // namespace

// The base class gets a handler that calls this class's close(), not `onClose` itself, so Escape
// and the scrim meet the same busy check as Cancel.
NewProjectDialog::NewProjectDialog(QWidget* host, ProjectsStore& store, CloseHandler onClose,
                                   DoneHandler onDone)
    : Overlay(host, QStringLiteral("New Project"), [this] { close(); }),
      store_(store),
      onClose_(std::move(onClose)),
      onDone_(std::move(onDone)) {
    setObjectName(QStringLiteral("newProjectDialog"));
    // Over a shown host the overlay has shown itself already; the content is built while it
    // is hidden, so showing it again shows the content with it and gives the name the keys.
    const bool shown = isVisible();
    if (shown) hide();
    QWidget* content = box();

    name_ = new QLineEdit(content);
    name_->setObjectName(QStringLiteral("newProjectName"));
    name_->setAccessibleName(QStringLiteral("Project name"));
    name_->setPlaceholderText(QStringLiteral("Project name…"));
    connect(name_, &QLineEdit::returnPressed, this, &NewProjectDialog::submit);
    connect(name_, &QLineEdit::textChanged, this, [this] { sync(); });
    addWidget(name_);

    // Location: where the project's own folder goes.
    auto* where = new QHBoxLayout();
    where->setSpacing(theme::SPACE_2);
    where->addWidget(newProjectLabel(QStringLiteral("Location"), theme::INK_DIM, content));
    location_ = new ElidedLabel(defaultLocationText(), content);
    location_->setObjectName(QStringLiteral("newProjectLocation"));
    location_->setAccessibleName(QStringLiteral("Location"));
    location_->setFont(theme::uiFont(theme::TEXT_SMALL));
    location_->setColour(theme::INK.toQColor());
    where->addWidget(location_, 1);
    choose_ = new Button(QStringLiteral("Choose…"), ButtonVariant::Ghost, content);
    choose_->setObjectName(QStringLiteral("newProjectChoose"));
    choose_->setAccessibleName(QStringLiteral("Choose location…"));
    connect(choose_, &QPushButton::clicked, this, [this] { chooseFolder(); });
    where->addWidget(choose_);
    reset_ = new Button(QStringLiteral("Reset"), ButtonVariant::Ghost, content);
    reset_->setObjectName(QStringLiteral("newProjectReset"));
    reset_->setAccessibleName(QStringLiteral("Reset location"));
    connect(reset_, &QPushButton::clicked, this, [this] { setChosenFolder(std::nullopt); });
    where->addWidget(reset_);
    contentLayout()->addLayout(where);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(theme::SPACE_2);
    actions->addWidget(newProjectLabel(QStringLiteral("Aspect"), theme::INK_DIM, content));
    aspect_ = new QComboBox(content);
    aspect_->setObjectName(QStringLiteral("newProjectAspect"));
    aspect_->setAccessibleName(QStringLiteral("Aspect"));
    // The first choice added to an empty combo box becomes the current one, so there is always an
    // aspect to submit as long as the list has entries.
    for (const char* choice : PROJECT_ASPECTS) aspect_->addItem(QString::fromLatin1(choice));
    actions->addWidget(aspect_);
    actions->addStretch(1);
    cancel_ = new Button(QStringLiteral("Cancel"), ButtonVariant::Default, content);
    cancel_->setObjectName(QStringLiteral("newProjectCancel"));
    cancel_->setAccessibleName(QStringLiteral("Cancel"));
    connect(cancel_, &QPushButton::clicked, this, [this] { close(); });
    actions->addWidget(cancel_);
    create_ = new Button(QStringLiteral("Create"), ButtonVariant::Primary, content);
    create_->setObjectName(QStringLiteral("newProjectCreate"));
    create_->setAccessibleName(QStringLiteral("Create"));
    connect(create_, &QPushButton::clicked, this, &NewProjectDialog::submit);
    actions->addWidget(create_);
    contentLayout()->addLayout(actions);

    error_ = newProjectLabel({}, theme::RED, content);
    error_->setObjectName(QStringLiteral("newProjectError"));
    error_->setAccessibleName(QStringLiteral("error"));
    error_->setWordWrap(true);
    error_->hide();
    addWidget(error_);

    // Sets the starting state: an empty name disables Create, and no chosen folder hides Reset. It
    // has to come after all the widgets above exist, since sync() uses them without null checks.
    sync();
    if (shown) show();
}

// A show during the base constructor does not reach this override, because the object is not yet a
// NewProjectDialog at that point. That is why name_ is set whenever this runs.
void NewProjectDialog::showEvent(QShowEvent* event) {
    Overlay::showEvent(event);
    name_->setFocus(Qt::OtherFocusReason);
}

QString NewProjectDialog::errorText() const {
    // Visibility is asked relative to the box, so a message counts even while the dialog itself is
    // not on screen. The label keeps its old text when hidden, so the text alone would not tell
    // whether an error is current.
    return error_->isVisibleTo(box()) ? error_->text() : QString();
}

void NewProjectDialog::setChosenFolder(std::optional<QString> folder) {
    // An empty path means no choice, the same as Reset.
    if (folder && folder->isEmpty()) folder.reset();
    chosen_ = std::move(folder);
    sync();
}

// The picker belongs to the window, not to this dialog, so it can outlive the dialog. It deletes
// itself on closing, so callers must not keep the returned pointer past that.
QFileDialog* NewProjectDialog::chooseFolder() {
    auto* picker = new QFileDialog(window(), QStringLiteral("Where to keep this project"),
                                   chosen_.value_or(QDir::homePath()));
    picker->setObjectName(QStringLiteral("newProjectFolderPicker"));
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<NewProjectDialog> self(this);
    connect(picker, &QFileDialog::fileSelected, picker, [self](const QString& folder) {
        // The dialog may have been deleted while the picker was open; the choice is then dropped.
        if (self) self->setChosenFolder(folder);
    });
    picker->open();
    return picker;
}

// Hides QWidget::close(), which is not virtual: a call through a QWidget pointer skips both the
// busy check and onClose_.
void NewProjectDialog::close() {
    if (busy_) return;
    if (onClose_) onClose_();
}

void NewProjectDialog::sync() {
    // A name of nothing but spaces trims to empty and leaves Create disabled.
    const bool named = !jsTrim(name_->text().toStdString()).empty();
    create_->setEnabled(!busy_ && named);
    create_->setText(busy_ ? QStringLiteral("Creating…") : QStringLiteral("Create"));
    cancel_->setEnabled(!busy_);
    location_->setText(chosen_ ? *chosen_ : defaultLocationText());
    location_->setToolTip(chosen_ ? chosen_->toHtmlEscaped() : QString());
    reset_->setVisible(chosen_.has_value());
    // Escape is refused while busy. A press on the scrim still gets through to close(), which
    // ignores it.
    setClosesOnEscape(!busy_);
}

void NewProjectDialog::setBusy(bool busy) {
    busy_ = busy;
    sync();
}

void NewProjectDialog::submit() {
    const std::string name(jsTrim(name_->text().toStdString()));
    // Enter in the name field arrives here even when Create is disabled, so both conditions are
    // tested again.
    if (busy_ || name.empty()) return;
    std::optional<std::string> at;
    // Without a chosen folder `at` stays empty, which stands for the default location.
    if (chosen_) at = projectFolderIn(chosen_->toStdString(), name);
    // Busy is set and the old error hidden before the coroutine starts, because a QCoro task runs
    // at once up to its first suspension. If the create failed without suspending, doing these
    // afterwards would leave the dialog busy and hide the new message.
    setBusy(true);
    error_->hide();
    fireAndForget(runCreate(QPointer<NewProjectDialog>(this), name,
                            aspect_->currentText().toStdString(), std::move(at)));
}

// Static and with parameters taken by value, so the coroutine frame owns what it needs and does
// not depend on `this` after the wait.
QCoro::Task<void> NewProjectDialog::runCreate(QPointer<NewProjectDialog> self, std::string name,
                                              std::string aspect, std::optional<std::string> at) {
    // `self` is certain to be set here, since submit() passes the live dialog and nothing has
    // suspended yet. The store has to outlive the create.
    ProjectsStore* store = &self->store_;
    QString failure;
    std::string id;
    try {
        QCoro::Task<ProjectSummary> creating =
            store->create(name, aspect, NEW_PROJECT_FPS, std::move(at));
        const ProjectSummary made = co_await std::move(creating);
        id = made.id;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        // An empty `failure` means success further down, so an exception without text needs a
        // message of its own.
        if (failure.isEmpty()) failure = QString::fromLatin1(CREATE_FAILED_MESSAGE);
    } catch (...) {
        failure = QString::fromLatin1(CREATE_FAILED_MESSAGE);
    }
    // If the dialog was deleted during the wait there is nothing left to update, and neither
    // handler is called.
    if (!self) co_return;
    // Must come before close() below, which returns early while busy_ is set. On a failure it also
    // enables Create again, with the name and folder kept for another try.
    self->setBusy(false);
    if (!failure.isEmpty()) {
        self->error_->setText(failure);
        self->error_->show();
        co_return;
    }
    // onClose_ may delete the dialog, so the handler is copied first and `self` is not used after
    // close(). `id` lives in the coroutine frame and stays valid.
    const DoneHandler onDone = self->onDone_;
    self->close();
    if (onDone) onDone(id);
}

}  // namespace reelmint
