// Runs the outside MCP client (tests/support/mcp_client: node with the MCP SDK, installed by
// scripts/setup) over a list of steps while the event loop turns, and reads what it printed:
// one JSON value per line.
#pragma once

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <vector>

#include "lib/json.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"

namespace reelmint::test {

inline std::vector<Json> runMcpClient(const Json& steps,
                                      std::chrono::milliseconds wait = std::chrono::seconds(90)) {
    const QString dir = sourceDir() + QStringLiteral("/tests/support/mcp_client");
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty() ||
        !QFileInfo::exists(dir + QStringLiteral("/node_modules/@modelcontextprotocol/sdk"))) {
        ADD_FAILURE() << "the MCP test client is not installed: run scripts/setup";
        return {};
    }
    QProcess client;
    client.setWorkingDirectory(dir);
    client.start(
        node, {dir + QStringLiteral("/client.mjs"), QString::fromStdString(toJsonText(steps, 0))});
    EXPECT_TRUE(spinUntil([&] { return client.state() == QProcess::NotRunning; }, wait));
    if (client.state() != QProcess::NotRunning) {
        client.kill();
        spinUntil([&] { return client.state() == QProcess::NotRunning; });
    }
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    std::vector<Json> lines;
    for (const QByteArray& line : client.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            lines.push_back(parseJson(line.toStdString()).value_or(Json(line.toStdString())));
    return lines;
}

}  // namespace reelmint::test
