/*
 * Starts the real program on an X display and operates it from outside, as a user would. Lookups
 * go through a Python script that is given the program's process id and answers with a screen
 * rectangle; clicks and keys are then sent with xdotool to that place or to whatever has the
 * focus. All helpers go through run(), which blocks until they end. Failures are reported with
 * ADD_FAILURE, which does not stop the test, so callers should check the returned values.
 */
#include "support/journey.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "support/artifacts.h"
#include "support/source_tree.h"

namespace reelmint::test {

namespace {

// Debian's python, which has pyatspi; a python of the user's own earlier on the PATH may not.
const QString SYSTEM_PYTHON = QStringLiteral("/usr/bin/python3");

QString atspiScript() {
    return sourceDir() + QStringLiteral("/tests/support/journey/atspi_find.py");
}

// The script takes its wait in seconds with one decimal: 1500 ms becomes "1.5".
QString seconds(std::chrono::milliseconds wait) {
    return QString::number(double(wait.count()) / 1000.0, 'f', 1);
}

}  // namespace

// Tells only that both variables are set, not that a display or bus answers.
bool onJourneyDesktop() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") &&
           !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

Journey::Journey(const ProgramHomes& homes, bool mcp) {
    if (!onJourneyDesktop()) {
        ADD_FAILURE() << "no desktop of its own: run the journey under "
                         "tests/support/journey/with_desktop";
        // The program is never started here, so the destructor has nothing to end.
        return;
    }
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment extra;
    // The launcher's private session: the accessibility bus is found through it.
    extra.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                 system.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
    // Makes Qt expose its accessibility tree even when no assistive technology has announced
    // itself; the lookups depend on that tree.
    extra.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // xdotool and the screen grab work on the X display, so the window has to be there.
    extra.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Output goes straight to the test's own streams, which leaves no pipe here to be drained.
    program_.setProcessChannelMode(QProcess::ForwardedChannels);
    startProgram(program_, homes, {}, extra, mcp);
}

Journey::~Journey() {
    if (program_.state() == QProcess::NotRunning) return;
    // The program is asked to quit first and killed only after 20 seconds, and needing the kill
    // counts as a test failure. The second wait lets the killed process be collected before
    // program_ is destroyed.
    program_.terminate();
    if (!program_.waitForFinished(20000)) {
        ADD_FAILURE() << "the program did not quit when asked";
        program_.kill();
        program_.waitForFinished(5000);
    }
}

// Gives the helper's standard output, or nullopt when it did not start, ran out of time, crashed
// or returned a nonzero code. An empty string is therefore a success, which is why callers use
// has_value(). With a wait of 10000 the limit is 40 seconds.
std::optional<QString> Journey::run(const QString& program, const QStringList& arguments,
                                    std::chrono::milliseconds wait, bool reportFailure) {
    QProcess helper;
    // Keeps error text out of the output that locate() parses and saves it for the failure
    // message.
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    helper.start(program, arguments);
    // Beyond the helper's own wait: python's start and the bus's answers.
    if (!helper.waitForFinished(int(wait.count()) + 30000)) {
        helper.kill();
        helper.waitForFinished(5000);
        if (reportFailure) ADD_FAILURE() << program.toStdString() << " did not finish";
        return std::nullopt;
    }
    if (helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0) {
        if (reportFailure)
            ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString()
                          << " failed: " << helper.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return QString::fromUtf8(helper.readAllStandardOutput());
}

// The quiet lookup behind find() and shows(): a miss is just nullopt, and the caller decides
// whether it is a failure. The wait is passed on to the script, which does the waiting.
std::optional<QRect> Journey::locate(const QString& role, const QString& name,
                                     std::chrono::milliseconds wait) {
    if (!running()) return std::nullopt;
    const std::optional<QString> out =
        run(SYSTEM_PYTHON,
            {atspiScript(), QStringLiteral("find"), QString::number(program_.processId()), role,
             name, seconds(wait)},
            wait, false);
    if (!out) return std::nullopt;
    const QStringList parts = out->trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Anything but four fields counts as not found. "10 20 200 40" is read as x, y, width and
    // height.
    if (parts.size() != 4) return std::nullopt;
    return QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
}

std::optional<QRect> Journey::find(const QString& role, const QString& name,
                                   std::chrono::milliseconds wait) {
    // Looked up quietly, so that a miss gives one failure that carries the program's tree.
    std::optional<QRect> found = locate(role, name, wait);
    if (!found)
        ADD_FAILURE() << "no showing " << role.toStdString() << " \"" << name.toStdString()
                      << "\" within " << wait.count() << " ms"
                      << (running() ? "; the program's tree:\n" + tree().toStdString()
                                    : std::string("; the program is not running"));
    return found;
}

// A miss does not fail the test, so this also suits checks that something is absent.
bool Journey::shows(const QString& role, const QString& name, std::chrono::milliseconds wait) {
    return locate(role, name, wait).has_value();
}

bool Journey::clickAt(QPoint at) {
    // --sync waits until the pointer is there, so the press lands where it was meant to.
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")},
               std::chrono::milliseconds(10000))
        .has_value();
}

bool Journey::click(const QString& role, const QString& name, std::chrono::milliseconds wait) {
    const std::optional<QRect> found = find(role, name, wait);
    // For the rectangle 10 20 200 40 the click lands at (109, 39), since QRect counts its right
    // edge as x + width - 1.
    return found && clickAt(found->center());
}

bool Journey::type(const QString& text) {
    // Keys go to whatever has the focus, so click the field first. The "--" lets text that begins
    // with a dash be typed instead of read as an option.
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("25"),
                QStringLiteral("--"), text},
               std::chrono::milliseconds(30000))
        .has_value();
}

bool Journey::key(const QString& keys) {
    return run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--"), keys},
               std::chrono::milliseconds(10000))
        .has_value();
}

QString Journey::tree() {
    // Failures stay quiet because find() calls this while writing its own failure message.
    return run(SYSTEM_PYTHON,
               {atspiScript(), QStringLiteral("tree"), QString::number(program_.processId())},
               std::chrono::milliseconds(10000), false)
        .value_or(QStringLiteral("(no tree)"));
}

QString Journey::screenshot(const QString& fileName) {
    // The size of the root window makes the grab cover the whole screen: "Width: 1280" and
    // "Height: 800" become "1280x800".
    const std::optional<QString> root = run(QStringLiteral("xwininfo"), {QStringLiteral("-root")},
                                            std::chrono::milliseconds(10000));
    if (!root) return {};
    const QRegularExpression width(QStringLiteral("Width: (\\d+)"));
    const QRegularExpression height(QStringLiteral("Height: (\\d+)"));
    const QString size =
        width.match(*root).captured(1) + QLatin1Char('x') + height.match(*root).captured(1);
    const QString path = artifactPath(fileName);
    // With -y an older file of the same name is overwritten instead of ffmpeg asking about it.
    const bool grabbed =
        run(QStringLiteral("ffmpeg"),
            {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
             QStringLiteral("-f"), QStringLiteral("x11grab"), QStringLiteral("-video_size"), size,
             QStringLiteral("-i"), qEnvironmentVariable("DISPLAY"), QStringLiteral("-frames:v"),
             QStringLiteral("1"), path},
            std::chrono::milliseconds(30000))
            .has_value();
    // The file is checked as well as the exit code, so a path returned from here names a file that
    // exists; on failure the result is an empty string.
    if (!grabbed || !QFile::exists(path)) {
        ADD_FAILURE() << "no screenshot " << path.toStdString();
        return {};
    }
    return path;
}

}  // namespace reelmint::test
