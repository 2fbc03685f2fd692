// Media files made with ffmpeg (from its lavfi sources, or from other fixtures) once per
// build tree rather than once per test: each is kept in a folder under a name and a hash of
// its recipe, made under a temporary name and renamed when complete, under a file lock so
// that test processes running side by side make it only once. Header only, so the
// benchmarks use it too.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace reelmint::test {

class MediaFixtures {
public:
    explicit MediaFixtures(std::string dir) : dir_(std::move(dir)) {}

    // The file `name` (its extension picks ffmpeg's output format) made by running ffmpeg
    // with `args` and the output path; throws std::runtime_error when ffmpeg fails.
    std::string make(const std::string& name, const std::vector<std::string>& args) const {
        const std::string path = pathFor(name, args);
        if (QFileInfo::exists(QString::fromStdString(path))) return path;
        QDir().mkpath(QString::fromStdString(dir_));
        const int lock = ::open((dir_ + "/.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (lock < 0) throw std::runtime_error("cannot lock " + dir_);
        ::flock(lock, LOCK_EX);
        std::string error;
        if (!QFileInfo::exists(QString::fromStdString(path))) error = run(path, args);
        ::flock(lock, LOCK_UN);
        ::close(lock);
        if (!error.empty())
            throw std::runtime_error("ffmpeg could not make " + name + ": " + error);
        return path;
    }

    const std::string& dir() const { return dir_; }

private:
    std::string pathFor(const std::string& name, const std::vector<std::string>& args) const {
        std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a over the recipe
        for (const std::string& arg : args) {
            for (unsigned char c : arg) hash = (hash ^ c) * 1099511628211ULL;
            hash = (hash ^ 0x1f) * 1099511628211ULL;
        }
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        const auto dot = name.rfind('.');
        const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
        return dir_ + "/" + stem + "-" + hex + ext;
    }

    static std::string run(const std::string& path, const std::vector<std::string>& args) {
        const auto dot = path.rfind('.');
        const std::string part =
            path.substr(0, dot) + ".part" + std::to_string(::getpid()) + path.substr(dot);
        QStringList list{"-y", "-hide_banner", "-loglevel", "error", "-nostdin"};
        for (const std::string& arg : args) list << QString::fromStdString(arg);
        list << QString::fromStdString(part);
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", list);
        if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitStatus() != QProcess::NormalExit ||
            ffmpeg.exitCode() != 0 || QFileInfo(QString::fromStdString(part)).size() <= 0) {
            QFile::remove(QString::fromStdString(part));
            return ffmpeg.readAllStandardError().left(600).toStdString();
        }
        if (std::rename(part.c_str(), path.c_str()) != 0) return "rename failed";
        return {};
    }

    std::string dir_;
};

}  // namespace reelmint::test
