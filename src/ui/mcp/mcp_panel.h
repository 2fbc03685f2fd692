// "Connect an AI agent": whether the local MCP server runs, the switch that turns it on or
// off, and for each outside client its text to copy and, where it can take one, an install.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "mcp/mcp_install.h"

class QLabel;
class QPlainTextEdit;

namespace reelmint {

class Button;

class McpPanel : public QWidget {
    Q_OBJECT
public:
    explicit McpPanel(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct ClientBlock {
        McpClient client;
        Button* install = nullptr;  // none for a client without an install
        Button* copy = nullptr;
        QLabel* failure = nullptr;
        QPlainTextEdit* config = nullptr;
        QTimer* opened = nullptr;
        QTimer* copied = nullptr;
    };

    void sync();
    void toggle();
    void install(std::size_t index);
    void copy(std::size_t index);
    void finishInstall(std::size_t index, const InstallOutcome& outcome);
    void finishToggle();

    static QCoro::Task<void> runToggle(QPointer<McpPanel> self, bool on);
    static QCoro::Task<void> runInstall(QPointer<McpPanel> self, std::size_t index,
                                        McpInstallKind kind);

    QLabel* state_ = nullptr;
    QLabel* address_ = nullptr;
    Button* toggle_ = nullptr;
    QLabel* status_ = nullptr;
    std::vector<ClientBlock> blocks_;
    bool preference_ = true;
    bool busy_ = false;
    bool refreshed_ = false;
};

}  // namespace reelmint
