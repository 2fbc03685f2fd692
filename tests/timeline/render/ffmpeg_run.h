// Running a compiled render plan with the installed ffmpeg the way a render run does (its
// caption files and graph script in the working folder), and reading the result back.
#pragma once

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "timeline/render/render_command.h"

namespace reelmint::test {

// Runs ffmpeg (or ffprobe) in `cwd` and returns its exit code; standard output goes to
// `out`, error output to `error`.
inline int runProgram(const QString& program, const QStringList& args, const QString& cwd,
                      std::string* error, QByteArray* out = nullptr) {
    QProcess process;
    process.setWorkingDirectory(cwd);
    process.start(program, args);
    process.waitForFinished(-1);
    if (out != nullptr) *out = process.readAllStandardOutput();
    if (error != nullptr) *error = process.readAllStandardError().left(3000).toStdString();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The plan's arguments, with `extra` inserted before the output path and every argument in
// `drop` (with the value after it) left out.
inline QStringList planArgs(const RenderPlan& plan, const QStringList& extra,
                            const std::vector<std::string>& drop = {}) {
    QStringList args;
    for (std::size_t i = 0; i + 1 < plan.args.size(); ++i) {
        if (std::find(drop.begin(), drop.end(), plan.args[i]) != drop.end()) {
            ++i;
            continue;
        }
        args << QString::fromStdString(plan.args[i]);
    }
    return args << extra << QString::fromStdString(plan.args.back());
}

// Writes the plan's caption files and graph script into `dir` and runs ffmpeg there with
// `args`; false (with ffmpeg's error) when it fails.
inline bool runPlan(const RenderPlan& plan, const QTemporaryDir& dir, const QStringList& args,
                    std::string* error) {
    const auto write = [&](const RenderFile& file) {
        QFile f(dir.filePath(QString::fromStdString(file.name)));
        f.open(QIODevice::WriteOnly);
        f.write(file.content.data(), static_cast<qint64>(file.content.size()));
    };
    for (const RenderFile& file : plan.assFiles) write(file);
    if (plan.graphScript) write(*plan.graphScript);
    return runProgram("ffmpeg", args, dir.path(), error) == 0;
}

// The plan's output file decoded with `format` ("-f", "rawvideo", "-pix_fmt", ...) to raw
// bytes; empty with `error` set when ffmpeg fails.
inline QByteArray decodeOutput(const RenderPlan& plan, const QTemporaryDir& dir,
                               const QStringList& format, std::string* error) {
    const QString raw = dir.filePath("decoded.raw");
    const QString output = QString::fromStdString(plan.args.back());
    if (runProgram("ffmpeg", QStringList{"-y", "-v", "error", "-i", output} << format << raw,
                   dir.path(), error) != 0)
        return {};
    QFile file(raw);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

}  // namespace reelmint::test
