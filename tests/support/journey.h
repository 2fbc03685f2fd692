// Whole-app journeys: the real program driven as a user drives it. The test runs on a
// desktop of its own (LAUNCHER tests/support/journey/with_desktop: a private Xvfb display, a
// private D-Bus session with the accessibility bus, a temporary home), finds widgets as a
// screen reader does (AT-SPI: role and accessible name, screen rectangle), sends real pointer
// and key input with xdotool and grabs the screen with ffmpeg's x11grab into
// build/test/artifacts/.
//
//   test::ProgramHomes homes;
//   test::Journey journey(homes);
//   ASSERT_TRUE(journey.click("push button", "New project…"));
//   journey.type("Summer reel");
//   journey.key("Return");
//   journey.screenshot("new-project.png");
//
// Roles are AT-SPI's role names ("push button", "text", "label", "combo box", "list item",
// "split pane", ...); `journey.tree()` prints the program's accessible tree when a widget is
// not where the test expected it. The helpers wait and fail the test with that tree rather
// than hang; they block the test's own thread, never the program's.
#pragma once

#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "support/real_program.h"
#include "support/run_until_done.h"

namespace reelmint::test {

// Long enough for a sanitized program on a loaded machine to start and settle.
inline constexpr std::chrono::milliseconds JOURNEY_WAIT{60000};

// The launcher's desktop is there: a display and an accessibility bus on the session.
bool onJourneyDesktop();

class Journey {
public:
    // Starts build/test/bin/reelmint over `homes` on this desktop with accessibility always
    // on, its MCP server on when `mcp` is set. A missing desktop or a program that cannot
    // start fails the test.
    explicit Journey(const ProgramHomes& homes, bool mcp = false);
    // Asks the program to quit as the session would (SIGTERM); kills it if it lingers.
    ~Journey();
    Journey(const Journey&) = delete;
    Journey& operator=(const Journey&) = delete;

    QProcess& program() { return program_; }
    bool running() const { return program_.state() == QProcess::Running; }

    // The screen rectangle of the first showing widget with this role and accessible name,
    // waiting for it up to `wait`; none (and a test failure naming it, with the tree) when
    // it never shows.
    std::optional<QRect> find(const QString& role, const QString& name,
                              std::chrono::milliseconds wait = JOURNEY_WAIT);
    // Whether such a widget shows within `wait`, without failing the test when it does not.
    bool shows(const QString& role, const QString& name, std::chrono::milliseconds wait);
    // Finds the widget and clicks its centre with the left button.
    bool click(const QString& role, const QString& name,
               std::chrono::milliseconds wait = JOURNEY_WAIT);
    bool clickAt(QPoint screenPoint);
    // Types `text` into whatever has the keyboard, key by key.
    bool type(const QString& text);
    // Presses keys by xdotool's names, chords with "+": "Return", "shift+Return", "ctrl+z".
    bool key(const QString& keys);
    // The program's accessible tree: role, name, rectangle and whether it shows, per line.
    QString tree();
    // The whole screen as `fileName` in build/test/artifacts/; the file's path, or empty
    // (with a test failure) when ffmpeg could not grab it.
    QString screenshot(const QString& fileName);

private:
    // Runs a helper program to its end; its standard output, or none when it failed.
    std::optional<QString> run(const QString& program, const QStringList& arguments,
                               std::chrono::milliseconds wait, bool reportFailure = true);
    std::optional<QRect> locate(const QString& role, const QString& name,
                                std::chrono::milliseconds wait);

    QProcess program_;
};

}  // namespace reelmint::test
