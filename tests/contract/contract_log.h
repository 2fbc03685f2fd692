// The contract's log lines while it lives.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <string>
#include <utility>
#include <vector>

namespace reelmint::test {

// Qt takes a plain function as its handler, so lines reach the object through the static current_.
// That allows one log at a time.
class ContractLog {
public:
    ContractLog() {
        // Set before the handler is installed, because the handler dereferences it. The destructor
        // undoes the two steps in reverse.
        current_ = this;
        previous_ = qInstallMessageHandler(&ContractLog::handle);
    }
    ~ContractLog() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    ContractLog(const ContractLog&) = delete;
    ContractLog& operator=(const ContractLog&) = delete;

    std::vector<std::string> take() { return std::exchange(lines_, {}); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        // Messages of other categories are dropped here, not passed to the previous handler.
        if (std::string(context.category ? context.category : "") != "reelmint.contract") return;
        if (type == QtWarningMsg) current_->lines_.push_back(text.toStdString());
    }

    static inline ContractLog* current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    std::vector<std::string> lines_;
};

}  // namespace reelmint::test
