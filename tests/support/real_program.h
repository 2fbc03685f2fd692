// Starts the real program for a test, with its data and settings in temporary folders (the
// start-up moves whatever legacy data folder it finds, so it must never see the user's) and
// no session bus (so it never reaches the user's keyring).
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include "support/source_tree.h"

namespace reelmint::test {

struct ProgramHomes {
    QTemporaryDir data;    // XDG_DATA_HOME
    QTemporaryDir config;  // XDG_CONFIG_HOME

    // The settings file the program's session marker is written to.
    QString settingsFile() const {
        return config.filePath(QStringLiteral("Reelmint/Reelmint.ini"));
    }
};

// `platform` empty: the display the test runs on. `extra` goes over the environment last (a
// journey gives the program its session bus back this way). The MCP server stays off unless
// `mcp` is set, so no test takes its fixed port.
inline void startProgram(QProcess& program, const ProgramHomes& homes, const QString& platform = {},
                         const QProcessEnvironment& extra = {}, bool mcp = false) {
    if (!mcp) {
        QSettings settings(homes.settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("tovel.mcp.enabled"), QStringLiteral("false"));
        settings.sync();
    }
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), homes.data.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), homes.config.path());
    env.remove(QStringLiteral("TOVEL_DATA_DIR"));
    env.remove(QStringLiteral("TOVEL_PROJECTS_DIR"));
    // No session bus: the start-up token read finds no Secret Service and never reaches the
    // user's keyring.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + homes.config.filePath(QStringLiteral("no-bus")));
    if (!platform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    for (const QString& name : extra.keys()) env.insert(name, extra.value(name));
    program.setProcessEnvironment(env);
    program.setProgram(binaryDir() + QStringLiteral("/bin/reelmint"));
    program.start();
    ASSERT_TRUE(program.waitForStarted(10000)) << program.errorString().toStdString();
}

}  // namespace reelmint::test
