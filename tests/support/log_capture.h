// The warnings logged while it lives, for tests of code whose failures are only logged; and,
// when given a category, that category's debug lines, switched on for its life.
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
    explicit LogCapture(std::string debugCategory = {}) : debugCategory_(std::move(debugCategory)) {
        current_ = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
        if (!debugCategory_.empty()) previousFilter_ = QLoggingCategory::installFilter(&filter);
    }
    ~LogCapture() {
        // Puts the rules back: the category's debug lines are off again.
        if (!debugCategory_.empty()) QLoggingCategory::installFilter(previousFilter_);
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& warnings() const { return warnings_; }
    // The debug lines of the category given at construction.
    const std::vector<std::string>& debugLines() const { return debug_; }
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
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (!current_) return;
        if (type == QtWarningMsg) current_->warnings_.push_back(text.toStdString());
        if (type == QtDebugMsg && context.category && current_->debugCategory_ == context.category)
            current_->debug_.push_back(text.toStdString());
    }

    static void filter(QLoggingCategory* category) {
        if (current_ && current_->previousFilter_) current_->previousFilter_(category);
        if (current_ && current_->debugCategory_ == category->categoryName())
            category->setEnabled(QtDebugMsg, true);
    }

    static inline LogCapture* current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    QLoggingCategory::CategoryFilter previousFilter_ = nullptr;
    std::string debugCategory_;
    std::vector<std::string> warnings_;
    std::vector<std::string> debug_;
};

}  // namespace reelmint::test
