// What ffprobe reads in bytes a test caught on their way out (a request's upload, say):
// the bytes are written to `path` and probed there. Header only.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QString>
#include <string>

#include "lib/json.h"

namespace reelmint::test {

// ffprobe's -show_format -show_streams JSON, or null when it read nothing.
inline Json probeBytes(const std::string& bytes, const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), qint64(bytes.size()));
    file.close();
    QProcess probe;
    probe.start("ffprobe",
                {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path});
    probe.waitForFinished(60000);
    return parseJson(probe.readAllStandardOutput().toStdString()).value_or(Json());
}

}  // namespace reelmint::test
