// The program's start-up, in order: the application object with its identity, the host's
// command table installed as the editor's bridge, the setup hook, the editor and its window,
// the event loop. The editor comes in as an entry, so the host never depends on its code.
#pragma once

#include <QApplication>
#include <QMainWindow>
#include <functional>
#include <memory>

#include "host/lib/setup_hook.h"

namespace reelmint {

// The editor once started: its main window, and whatever it installed on the way, which
// lives as long as the window.
class Editor {
public:
    virtual ~Editor() = default;
    virtual QMainWindow& window() = 0;
};

struct EditorEntry {
    // Makes the application object: the editor's own, whose event dispatch reports what an
    // event handler throws.
    std::function<std::unique_ptr<QApplication>(int& argc, char** argv)> application;
    // Starts the editor once the host is set up; its window is not shown yet.
    std::function<std::unique_ptr<Editor>()> start;
};

// Builds and runs the application; gives the exit status once it ends. When the setup hook
// or the editor's start fails, start-up ends before any window with a message on standard
// error and status 1. `initMcp` is the MCP server's init, which the setup hook runs.
int run(int argc, char** argv, EditorEntry entry, McpInit initMcp = nullptr);

}  // namespace reelmint
