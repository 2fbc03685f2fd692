// The editor's current route: "/" shows the project picker, "/p/<id>" opens a project. Only
// the route text and navigation for now; history and the routed views come with the shell.
// Main thread only.
#pragma once

#include <QObject>
#include <string>

namespace reelmint {

class RouteStore : public QObject {
    Q_OBJECT
public:
    explicit RouteStore(QObject* parent = nullptr);

    const std::string& current() const { return current_; }

    // Goes to `path`; going to the route already shown counts as a navigation too.
    void navigate(std::string path);

Q_SIGNALS:
    void navigated(const std::string& path);

private:
    std::string current_ = "/";
};

// The process-wide route.
RouteStore& useRoute();

}  // namespace reelmint
