/*
 * Lists the store's projects in an overlay and turns clicks on a row into opening, renaming or
 * deleting. The store's changed signal drives rebuild, which replaces the rows only when the list
 * differs from shown_, and fitList then sizes the scroll area to them. Rename and delete do not
 * touch the rows themselves: static coroutines ask the store for the change, and the list follows
 * when the store signals. Those coroutines hold the window weakly and the store by plain pointer,
 * so they can go on after the dialog is gone, but the store must outlive them.
 */
#include "ui/picker/open_project_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

#include "brand/brand.h"
#include "lib/async.h"
#include "lib/text.h"
#include "lib/tovel_error.h"
#include "platform/confirm_destructive.h"
#include "ui/button.h"
#include "ui/picker/project_thumb.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

// Both the fixed height of a row and the least height fitList gives the list, so at least one row
// fits.
constexpr int OPEN_ROW_HEIGHT = 48;

// Takes the length from the view, so the text need not end in a null byte.
QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A plain-text alert over the window, answered without waiting for it.
void showProjectAlert(QWidget* window, const std::string& message) {
    auto* box = new QMessageBox(QMessageBox::Warning, qtext(BRAND.displayName), qtext(message),
                                QMessageBox::Ok, window);
    box->setObjectName(QStringLiteral("projectAlert"));
    // Store errors can quote project names; as plain text, markup in them is shown literally
    // instead of being rendered.
    box->setTextFormat(Qt::PlainText);
    // open() returns at once and nobody keeps the pointer, so the box has to free itself when it
    // is answered.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// The project's name as a button: one line, cut with an ellipsis.
class OpenRowName : public QAbstractButton {
public:
    OpenRowName(const QString& name, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("openProjectName"));
        setText(name);
        setAccessibleName(name);
        // A tooltip may be read as rich text, so tags in a name are escaped.
        setToolTip(name.toHtmlEscaped());
        setFont(theme::uiFont(theme::TEXT_BODY, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Hover attribute makes Qt repaint on enter and leave, which is when the underline in
        // paintEvent has to change.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override { return {80, fontMetrics().height() + theme::SPACE_2}; }
    // The small minimum lets a long name give way to the row's other controls instead of widening
    // the list, which has no horizontal scroll bar.
    QSize minimumSizeHint() const override { return {20, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QFont font = this->font();
        font.setUnderline(underMouse() || hasFocus());
        painter.setFont(font);
        painter.setPen(theme::INK.toQColor());
        const QString shown = QFontMetrics(font).elidedText(text(), Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
};

// One project: its actions show while the pointer is over it or a control of it has focus.
class OpenRow : public QFrame {
public:
    OpenRow(bool active, QWidget* parent) : QFrame(parent), active_(active) {
        setObjectName(QStringLiteral("openProjectRow"));
        setAttribute(Qt::WA_Hover);
        setFixedHeight(OPEN_ROW_HEIGHT);
        // The signal covers the whole application, so each row hears every focus change and works
        // out for itself whether the focus is now inside it. The connection is kept because the
        // destructor has to cut it early.
        focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this] { syncActions(); });
    }
    // A row going away moves the focus; that must not reach a half-destroyed row.
    ~OpenRow() override { disconnect(focusWatch_); }
    // Registers a control that syncActions shows and hides. It starts hidden but keeps its space
    // in the layout, so the name does not change width when the actions appear. The caller still
    // adds it to the row's layout.
    void addAction(QWidget* action) {
        QSizePolicy policy = action->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        action->setSizePolicy(policy);
        actions_.push_back(action);
        action->hide();
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave ||
            event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
            // The default handling runs first and its result is passed on unchanged; updating the
            // actions is an addition, not a replacement.
            const bool result = QFrame::event(event);
            syncActions();
            return result;
        }
        return QFrame::event(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill;
        // The open project's tint wins over the hover colour. Without either, the colour stays
        // invalid and nothing is painted, leaving the list's background.
        if (active_)
            fill = theme::ACCENT.toQColor(0.12);
        else if (underMouse())
            fill = theme::RAISED.toQColor();
        if (fill.isValid()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(QRectF(rect()), theme::RADIUS_MEDIUM, theme::RADIUS_MEDIUM);
        }
    }

private:
    // Focus on the name counts too, because it is a child of the row. That makes the actions
    // reachable by keyboard: hidden widgets are skipped by Tab, but once the name has focus they
    // are visible and next in line.
    void syncActions() {
        QWidget* focused = QApplication::focusWidget();
        const bool show = underMouse() || (focused && isAncestorOf(focused));
        for (QWidget* action : actions_) action->setVisible(show);
        update();
    }

    bool active_;
    std::vector<QWidget*> actions_;
    QMetaObject::Connection focusWatch_;
};

// The button's text is a bare glyph, so the accessible name has to say in words what it does and
// to which project.
Button* rowAction(const QString& glyph, const QString& accessibleName, const QString& tip,
                  const char* objectName, QWidget* parent) {
    auto* button = new Button(glyph, ButtonVariant::Ghost, parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAccessibleName(accessibleName);
    button->setToolTip(tip.toHtmlEscaped());
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

}  // namespace

// The first question of runDelete; a yes leads to the store's remove, not to a permanent deletion.
std::string trashQuestion(const std::string& name) {
    return "Move \"" + name + "\" to the trash? You can restore it from the app data folder.";
}

// Asked by runDelete only after remove has reported trashFailed.
std::string permanentDeleteQuestion(const std::string& name) {
    return "Couldn't move \"" + name +
           "\" to the trash. Delete it permanently? This cannot be undone.";
}

OpenProjectDialog::OpenProjectDialog(QWidget* host, ProjectsStore& store,
                                     std::optional<std::string> activeId, CloseHandler onClose,
                                     OpenHandler onOpen, QThreadPool* thumbnailPool)
    : Overlay(host, QStringLiteral("Open Project"), std::move(onClose)),
      store_(store),
      activeId_(std::move(activeId)),
      onOpen_(std::move(onOpen)),
      thumbnailPool_(thumbnailPool) {
    setObjectName(QStringLiteral("openProjectDialog"));
    // Over a shown host the overlay has shown itself already; the content is built while it
    // is hidden, so showing it again shows the content with it.
    const bool shown = isVisible();
    if (shown) hide();
    scroller_ = new QScrollArea(box());
    scroller_->setObjectName(QStringLiteral("openProjectList"));
    scroller_->setAccessibleName(QStringLiteral("Projects"));
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setWidgetResizable(true);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* holder = new QWidget();
    holder->setObjectName(QStringLiteral("openProjectRows"));
    rows_ = new QVBoxLayout(holder);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(2);
    scroller_->setWidget(holder);
    addWidget(scroller_);

    // Connected before the refresh below starts, so a change it signals is not missed; until then
    // rebuild shows what the store already holds.
    connect(&store_, &ProjectsStore::changed, this, [this] { rebuild(); });
    rebuild();
    if (shown) show();
    fireAndForget(store_.refresh());
}

// The height limit depends on the parent's height, so it is worked out again with every resize.
void OpenProjectDialog::resizeEvent(QResizeEvent* event) {
    Overlay::resizeEvent(event);
    fitList();
}

// Needs the scroll area to have its widget already. Three rows want 3 * 48 + 2 * 2 = 148 pixels
// and get them under a 600 pixel parent, whose limit is 300; ten rows want 498 and are held to
// 300. Under a parent of 80 pixels the limit is 48, not 40.
void OpenProjectDialog::fitList() {
    // As tall as its rows, up to half the window (the overlay covers it); beyond that it
    // scrolls.
    const int rowsHeight = scroller_->widget()->sizeHint().height();
    const int limit = std::max(OPEN_ROW_HEIGHT, parentWidget()->height() / 2);
    scroller_->setFixedHeight(std::min(rowsHeight, limit));
}

void OpenProjectDialog::rebuild() {
    const std::vector<ProjectListEntry>& projects = store_.state().projects;
    // shown_ starts without a value, which equals no list, so the first call builds even for an
    // empty store. Later signals that leave the list as it was keep the rows, and with them focus
    // and scroll position.
    if (shown_ == projects) return;
    shown_ = projects;
    while (QLayoutItem* item = rows_->takeAt(0)) {
        // Deleted later, not now, since a rebuild may be set off while one of these widgets is
        // still handling an event. The layout item is not a QObject and belongs to us after
        // takeAt, so it is deleted directly.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    QWidget* holder = scroller_->widget();
    if (projects.empty()) {
        auto* none = new QLabel(QStringLiteral("No projects yet."), holder);
        none->setObjectName(QStringLiteral("openProjectNone"));
        none->setTextFormat(Qt::PlainText);
        none->setAlignment(Qt::AlignCenter);
        none->setFont(theme::uiFont(theme::TEXT_BODY));
        none->setStyleSheet(QStringLiteral("color: %1; padding: %2px;")
                                .arg(theme::GREY_500.css())
                                .arg(theme::SPACE_4));
        rows_->addWidget(none);
        none->show();
    }
    const QPointer<OpenProjectDialog> self(this);
    for (const ProjectListEntry& project : projects) {
        const bool active = activeId_ && *activeId_ == project.id;
        const QString name = qtext(project.name);
        auto* row = new OpenRow(active, holder);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(theme::SPACE_2, 0, theme::SPACE_1, 0);
        line->setSpacing(theme::SPACE_2);
        line->addWidget(new ProjectThumb(qtext(project.path), THUMB_SIZE, row, thumbnailPool_));
        auto* open = new OpenRowName(name, row);
        // Closing may destroy the dialog, so the handler is copied out before requestClose and
        // self is not used after it. The id is held by value because the store's list can change
        // while the row exists.
        connect(open, &QAbstractButton::clicked, this, [self, id = project.id] {
            if (!self) return;
            const OpenHandler onOpen = self->onOpen_;
            self->requestClose();
            if (onOpen) onOpen(id);
        });
        line->addWidget(open, 1);
        auto* rename = rowAction(QStringLiteral("✎"), QStringLiteral("Rename ") + name,
                                 QStringLiteral("Rename"), "openProjectRename", row);
        connect(rename, &QPushButton::clicked, this, [self, project] {
            if (self) self->askRename(project);
        });
        row->addAction(rename);
        line->addWidget(rename);
        auto* remove = rowAction(
            QStringLiteral("🗑"), QStringLiteral("Delete ") + name,
            active ? QString::fromLatin1(DELETE_OPEN_PROJECT_TOOLTIP) : QStringLiteral("Delete"),
            "openProjectDelete", row);
        // The project being edited cannot be deleted from here; its tooltip tells the user to
        // switch first.
        remove->setEnabled(!active);
        QPointer<QWidget> window(this->window());
        ProjectsStore* store = &store_;
        // Passes the window and the store instead of the dialog, so a deletion waiting for an
        // answer does not depend on the dialog or on this row.
        connect(remove, &QPushButton::clicked, this, [window, store, project] {
            fireAndForget(runDelete(window, store, project.id, project.name));
        });
        row->addAction(remove);
        line->addWidget(remove);
        rows_->addWidget(row);
        // Shown now rather than on the next turn of the loop, so the list is sized for it.
        row->show();
    }
    rows_->addStretch(1);
    fitList();
}

// Opens a prompt filled with the current name and returns at once. The prompt belongs to the
// window, not to the dialog, and its answer starts runRename.
void OpenProjectDialog::askRename(const ProjectListEntry& project) {
    auto* ask = new QInputDialog(window());
    ask->setObjectName(QStringLiteral("renameProjectPrompt"));
    ask->setWindowTitle(QStringLiteral("Rename project"));
    ask->setLabelText(QStringLiteral("Rename project"));
    ask->setTextValue(qtext(project.name));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> window(this->window());
    ProjectsStore* store = &store_;
    connect(ask, &QInputDialog::textValueSelected, ask,
            [window, store, id = project.id](const QString& answer) {
                // Copied into a string within the same expression, before the temporary that was
                // trimmed goes away. An answer of nothing but blanks leaves the name as it is.
                const std::string name(jsTrim(answer.toStdString()));
                if (name.empty()) return;
                fireAndForget(runRename(window, store, id, name));
            });
    ask->open();
}

// The arguments are taken by value so that they live in the coroutine across the wait. A failure
// becomes an alert, or is dropped when the window has gone.
QCoro::Task<void> OpenProjectDialog::runRename(QPointer<QWidget> window, ProjectsStore* store,
                                               std::string id, std::string name) {
    try {
        QCoro::Task<void> renaming = store->rename(id, name);
        co_await std::move(renaming);
    } catch (...) {
        if (window) showProjectAlert(window, errorText(std::current_exception()));
    }
}

// Goes from question to trash, and only on a trash failure to the second question and
// removePermanently. A no to either question ends it without a further change. Exceptions from the
// steps after the first question end in an alert if the window still exists.
QCoro::Task<void> OpenProjectDialog::runDelete(QPointer<QWidget> window, ProjectsStore* store,
                                               std::string id, std::string name) {
    QCoro::Task<bool> asking = confirmDestructive(trashQuestion(name));
    const bool trash = co_await std::move(asking);
    if (!trash) co_return;
    try {
        QCoro::Task<RemoveProjectResult> removing = store->remove(id);
        const RemoveProjectResult removed = co_await std::move(removing);
        if (!removed.trashFailed) {
            // Without a trash failure an error is a refusal.
            if (removed.error && window) showProjectAlert(window, *removed.error);
            co_return;
        }
        // Never shredded without this second, explicit answer.
        QCoro::Task<bool> askingAgain = confirmDestructive(permanentDeleteQuestion(name));
        const bool permanently = co_await std::move(askingAgain);
        if (!permanently) co_return;
        QCoro::Task<void> deleting = store->removePermanently(id);
        co_await std::move(deleting);
    } catch (...) {
        if (window) showProjectAlert(window, errorText(std::current_exception()));
    }
}

}  // namespace reelmint
