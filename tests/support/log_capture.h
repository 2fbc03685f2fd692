// The warnings logged while it lives, for tests of code whose failures are only logged.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace reelmint::test {

class LogCapture {
public:
    LogCapture() {
        current_ = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& warnings() const { return warnings_; }
    bool has(const std::string& line) const {
        return std::find(warnings_.begin(), warnings_.end(), line) != warnings_.end();
    }
    // The warnings that start with `prefix`.
    std::vector<std::string> startingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : warnings_)
            if (line.starts_with(prefix)) found.push_back(line);
        return found;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg && current_) current_->warnings_.push_back(text.toStdString());
    }

    static inline LogCapture* current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    std::vector<std::string> warnings_;
};

}  // namespace reelmint::test
