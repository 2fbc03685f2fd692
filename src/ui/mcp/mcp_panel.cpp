/*
 * Builds the panel once in its constructor and afterwards changes labels, colours and visibility
 * in place. sync() derives the server row from the store's running state, the saved preference and
 * busy_, and runs again on each store change. Button clicks start coroutines that wait for the
 * server or an installer. These are static and hold the panel through a QPointer, because it may
 * be destroyed while they wait; the finish methods run only if it still exists.
 */
#include "ui/mcp/mcp_panel.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "lib/async.h"
#include "mcp/mcp_service.h"
#include "mcp/mcp_text.h"
#include "store/mcp_panel.h"
#include "ui/button.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

// How long a button reads "Opened" or "Copied" before its timer restores the usual label.
constexpr int OPENED_MS = 2000;
constexpr int COPIED_MS = 1200;

QLabel* smallLabel(const QString& text, const theme::Colour& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text shows markup characters as typed, which matters for failure messages that come
    // from outside this class.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(colour.css()));
    return label;
}

}  // namespace

McpPanel::McpPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mcpPanel"));
    setAccessibleName(QStringLiteral("Connect an AI agent"));
    // Read once here. From then on preference_ is the panel's own copy, and toggle() writes each
    // change back.
    preference_ = mcpEnabledPreference();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::SPACE_3);

    column->addWidget(smallLabel(
        QStringLiteral("Let an external agent — Claude Code, Cursor, Codex, Copilot — edit the "
                       "project you have open, using the same tools the built-in assistant uses."),
        theme::GREY_400, this));

    auto* server = new QFrame(this);
    server->setObjectName(QStringLiteral("mcpServerRow"));
    server->setStyleSheet(QStringLiteral("#mcpServerRow { border: 1px solid %1; border-radius: "
                                         "%2px; }")
                              .arg(theme::EDGE.css())
                              .arg(theme::RADIUS_MEDIUM));
    auto* serverRow = new QHBoxLayout(server);
    serverRow->setContentsMargins(theme::SPACE_3, theme::SPACE_2, theme::SPACE_3, theme::SPACE_2);
    auto* serverText = new QVBoxLayout;
    auto* heading = new QLabel(QStringLiteral("MCP server"), server);
    heading->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: 500;"));
    serverText->addWidget(heading);
    auto* stateRow = new QHBoxLayout;
    // No spacing, because the blank at the end of "Running on " already separates it from the
    // address label.
    stateRow->setSpacing(0);
    state_ = new QLabel(server);
    state_->setObjectName(QStringLiteral("mcpState"));
    state_->setTextFormat(Qt::PlainText);
    address_ = new QLabel(QStringLiteral("127.0.0.1:%1").arg(MCP_PORT), server);
    address_->setObjectName(QStringLiteral("mcpAddress"));
    address_->setTextFormat(Qt::PlainText);
    address_->setStyleSheet(QStringLiteral("font-family: monospace;"));
    stateRow->addWidget(state_);
    stateRow->addWidget(address_);
    stateRow->addStretch(1);
    serverText->addLayout(stateRow);
    serverRow->addLayout(serverText, 1);
    toggle_ = new Button(QString(), ButtonVariant::Primary, server);
    toggle_->setObjectName(QStringLiteral("mcpToggle"));
    toggle_->setAccessibleName(QStringLiteral("MCP server on or off"));
    connect(toggle_, &QPushButton::clicked, this, &McpPanel::toggle);
    serverRow->addWidget(toggle_);
    column->addWidget(server);

    status_ = smallLabel(QString(), theme::GREY_400, this);
    status_->setObjectName(QStringLiteral("mcpStatusLine"));
    column->addWidget(status_);

    const std::vector<McpClient>& clients = mcpClients();
    blocks_.reserve(clients.size());
    for (std::size_t i = 0; i < clients.size(); ++i) {
        // A local that is copied into blocks_ at the end of each turn, so the handlers below
        // capture the index and look the block up when they run. The indices stay valid because
        // blocks_ grows only in this constructor.
        ClientBlock block;
        block.client = clients[i];
        const QString label = QString::fromStdString(block.client.label);
        auto* header = new QHBoxLayout;
        auto* name = new QLabel(label, this);
        name->setTextFormat(Qt::PlainText);
        header->addWidget(name, 1);
        if (block.client.install != McpInstallKind::None) {
            block.install = new Button(QStringLiteral("Install"), ButtonVariant::Primary, this);
            block.install->setAccessibleName(QStringLiteral("Install for ") + label);
            connect(block.install, &QPushButton::clicked, this, [this, i] { install(i); });
            header->addWidget(block.install);
            // Created together with the install button, so the timeout handler can use that
            // pointer without a null check.
            block.opened = new QTimer(this);
            block.opened->setSingleShot(true);
            block.opened->setInterval(OPENED_MS);
            connect(block.opened, &QTimer::timeout, this,
                    [this, i] { blocks_[i].install->setText(QStringLiteral("Install")); });
        }
        block.copy = new Button(QStringLiteral("Copy"), ButtonVariant::Ghost, this);
        block.copy->setAccessibleName(QStringLiteral("Copy the configuration for ") + label);
        block.copy->setStyleSheet(QStringLiteral("font-size: 11px;"));
        connect(block.copy, &QPushButton::clicked, this, [this, i] { copy(i); });
        header->addWidget(block.copy);
        block.copied = new QTimer(this);
        block.copied->setSingleShot(true);
        block.copied->setInterval(COPIED_MS);
        connect(block.copied, &QTimer::timeout, this,
                [this, i] { blocks_[i].copy->setText(QStringLiteral("Copy")); });
        column->addLayout(header);

        block.failure = smallLabel(QString(), theme::AMBER, this);
        block.failure->setAccessibleName(label + QStringLiteral(" install failure"));
        block.failure->hide();
        column->addWidget(block.failure);
        if (!block.client.note.empty())
            column->addWidget(
                smallLabel(QString::fromStdString(block.client.note), theme::GREY_500, this));

        block.config = new QPlainTextEdit(QString::fromStdString(block.client.config), this);
        block.config->setReadOnly(true);
        block.config->setAccessibleName(label + QStringLiteral(" configuration"));
        // Without wrapping, each line of the configuration takes one row, which the height
        // computed below relies on.
        block.config->setLineWrapMode(QPlainTextEdit::NoWrap);
        block.config->setStyleSheet(
            QStringLiteral("QPlainTextEdit { font-family: monospace; font-size: 11px; border: 1px "
                           "solid %1; border-radius: %2px; background: %3; padding: 8px; }")
                .arg(theme::EDGE.css())
                .arg(theme::RADIUS_SMALL)
                .arg(theme::BLACK.css(0.4)));
        // One more than the number of newlines: two lines joined by one newline give 2, and a
        // trailing newline adds an empty last row.
        const int lines =
            int(block.client.config.empty()
                    ? 1
                    : std::count(block.client.config.begin(), block.client.config.end(), '\n') + 1);
        // The product is cut to a whole number: a line spacing of 14 gives 19.6, so 19 pixels a
        // row and 57 for three rows, before the padding is added.
        const int lineHeight = int(block.config->fontMetrics().lineSpacing() * 1.4);
        block.config->setFixedHeight(lines * lineHeight + 2 * theme::SPACE_2 + 8);
        column->addWidget(block.config);
        // The copy shares the widget and timer pointers. Their Qt parents own them, so the struct
        // deletes nothing.
        blocks_.push_back(block);
    }

    auto* footer = new QLabel(
        QStringLiteral("A session starts with no project selected — ask the agent to run "
                       "<code>%1</code> first to list and open one.")
            .arg(QString::fromUtf8(MANAGE_PROJECT_NAME.data(),
                                   qsizetype(MANAGE_PROJECT_NAME.size()))),
        this);
    // Needed for the code tag around the name in the text above.
    footer->setTextFormat(Qt::RichText);
    footer->setWordWrap(true);
    footer->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(theme::GREY_500.css()));
    column->addWidget(footer);

    // The signal reports later changes only, so the first state has to be drawn by the direct call
    // that follows.
    connect(&useMcpPanel(), &McpPanelStore::changed, this, &McpPanel::sync);
    sync();
}

void McpPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // One refresh at the first show is enough, since the store's changed signal keeps the panel
    // current afterwards. A panel that is never shown asks for nothing.
    if (refreshed_) return;
    refreshed_ = true;
    useMcpPanel().refresh();
}

void McpPanel::sync() {
    const bool running = useMcpPanel().running();
    state_->setText(running ? QStringLiteral("Running on ") : QStringLiteral("Stopped"));
    address_->setVisible(running);
    // The button follows the preference while the labels follow the running server, so the two can
    // differ: during a start the button already reads "On" beside "Stopped".
    toggle_->setText(preference_ ? QStringLiteral("On") : QStringLiteral("Off"));
    toggle_->setVariant(preference_ ? ButtonVariant::Primary : ButtonVariant::Ghost);
    toggle_->setEnabled(!busy_);
    status_->setText(running ? QStringLiteral("Reachable only from this machine — it is not "
                                              "exposed to your network.")
                             : QStringLiteral("Turn this on before adding the server to an "
                                              "agent, or the connection will be refused."));
    status_->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;")
                               .arg((running ? theme::GREY_400 : theme::AMBER).css()));
}

void McpPanel::toggle() {
    if (busy_) return;
    preference_ = !preference_;
    setMcpEnabledPreference(preference_);
    // Set before sync() so that the button is drawn disabled. Until finishToggle clears it, a
    // further click is ignored and two server changes cannot overlap.
    busy_ = true;
    sync();
    fireAndForget(runToggle(QPointer<McpPanel>(this), preference_));
}

QCoro::Task<void> McpPanel::runToggle(QPointer<McpPanel> self, bool on) {
    // The exception is held instead of leaving the coroutine, so that finishToggle still runs and
    // the button is enabled again.
    std::exception_ptr failure;
    try {
        QCoro::Task<McpStatus> changing = on ? startMcpServer() : stopMcpServer();
        const McpStatus status = co_await std::move(changing);
        // Takes the state the server reports, not the one that was asked for.
        useMcpPanel().setRunning(status.running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A start the host refused (the port is taken) leaves the server stopped.
        if (on) useMcpPanel().setRunning(false);
        reportUnhandledException(failure);
    }
    // The QPointer turns null when the panel is destroyed. The store has been updated by then
    // either way.
    if (self) self->finishToggle();
}

void McpPanel::finishToggle() {
    busy_ = false;
    sync();
}

void McpPanel::install(std::size_t index) {
    ClientBlock& block = blocks_[index];
    // Clears the message of an earlier attempt, so that it does not stand beside a new one.
    block.failure->clear();
    block.failure->hide();
    fireAndForget(runInstall(QPointer<McpPanel>(this), index, block.client.install));
}

QCoro::Task<void> McpPanel::runInstall(QPointer<McpPanel> self, std::size_t index,
                                       McpInstallKind kind) {
    // A kind that is neither of the two links takes the last branch. None does not get here,
    // because such a client has no install button. The kind is passed by value, so nothing is read
    // from the panel before it is known to exist.
    QCoro::Task<InstallOutcome> installing =
        kind == McpInstallKind::CursorLink   ? openInstallLink(cursorInstallUrl())
        : kind == McpInstallKind::VscodeLink ? openInstallLink(vscodeInstallUrl())
                                             : installClaudeConnector();
    const InstallOutcome outcome = co_await std::move(installing);
    if (self) self->finishInstall(index, outcome);
}

void McpPanel::finishInstall(std::size_t index, const InstallOutcome& outcome) {
    ClientBlock& block = blocks_[index];
    if (outcome.ok) {
        block.install->setText(QStringLiteral("Opened"));
        // Starting a running timer begins its interval again, so a second success keeps the label
        // for the full time.
        block.opened->start();
        return;
    }
    block.failure->setText(QString::fromStdString(outcome.message));
    block.failure->show();
}

void McpPanel::copy(std::size_t index) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return;
    ClientBlock& block = blocks_[index];
    clipboard->setText(QString::fromStdString(block.client.config));
    block.copy->setText(QStringLiteral("Copied"));
    // A click at 0 ms and another at 1000 ms restore the label at 2200 ms, not at 1200.
    block.copied->start();
}

}  // namespace reelmint
