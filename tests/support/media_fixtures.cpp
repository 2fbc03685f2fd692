/*
 * Turns an ffmpeg argument list into a cached file path: the arguments are hashed into a file
 * name, an existing file is returned at once, and otherwise ffmpeg runs and its output is renamed
 * into place. No lock is taken, so two processes may both do the work, and the later rename simply
 * replaces an equivalent file.
 */
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/command_runner.h"
#include "platform/process_command_runner.h"
#include "storage/atomic_write.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"

namespace reelmint::test {

std::string mediaFixture(const std::vector<std::string>& args, const std::string& extension) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const std::string& arg : args) {
        hash.addData(QByteArrayView(arg.data(), static_cast<qsizetype>(arg.size())));
        // A zero byte ends each argument, so {"ab", "c"} and {"a", "bc"} hash differently.
        hash.addData(QByteArrayView("\0", 1));
    }
    const QString folder = binaryDir() + QStringLiteral("/test-media");
    const std::string path =
        (folder + QLatin1Char('/') + QString::fromLatin1(hash.result().toHex().left(24)) +
         QLatin1Char('.') + QString::fromStdString(extension))
            .toStdString();
    if (QFileInfo::exists(QString::fromStdString(path))) return path;

    // Cases running beside this one may make the same file: each writes a sibling of its
    // own (keeping the extension, which names the container) and renames it into place, so
    // nobody reads a half-written file.
    QDir().mkpath(folder);
    const std::string part = textTempPath(path, std::to_string(QCoreApplication::applicationPid()));
    std::vector<std::string> command = {"-y", "-hide_banner", "-loglevel", "error", "-nostdin"};
    command.insert(command.end(), args.begin(), args.end());
    command.push_back(part);
    static ProcessCommandRunner runner;
    const CommandResult made =
        runUntilDone(runner.run("ffmpeg", std::move(command)), std::chrono::seconds(60));
    // The rename is tried only after ffmpeg exits with 0. Either failure removes the partial file,
    // so the next call starts afresh.
    if (made.code != 0 || std::rename(part.c_str(), path.c_str()) != 0) {
        QFile::remove(QString::fromStdString(part));
        ADD_FAILURE() << "ffmpeg could not make the ." << extension
                      << " fixture: " << stderrExcerpt(made.stderr);
        return {};
    }
    return path;
}

}  // namespace reelmint::test
