// The project notice: one warning line that belongs to the open project rather than to a
// control the user just used (a foreign lock, a drive that went away, failed imports). A
// newer notice replaces an older one. Main thread only.
#pragma once

#include <QObject>
#include <optional>
#include <string>

namespace reelmint {

class ProjectNoticeStore : public QObject {
    Q_OBJECT
public:
    explicit ProjectNoticeStore(QObject* parent = nullptr);

    const std::optional<std::string>& message() const { return message_; }

    void notify(std::string message);
    void clear();

Q_SIGNALS:
    void changed();

private:
    std::optional<std::string> message_;
};

// The process-wide notice.
ProjectNoticeStore& useProjectNotice();

}  // namespace reelmint
