// The application object. Its event dispatch is the last line for an exception thrown out
// of an event handler: the error is logged and reported, and the application carries on
// instead of terminating.
#pragma once

#include <QApplication>

namespace reelmint {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace reelmint
