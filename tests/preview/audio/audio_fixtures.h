// What the preview audio tests share: WAV files written sample by sample
// (support/wav_file.h), an output the test pulls by hand and a clock the test moves
// (support/pulled_audio.h), and a project folder on disk.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/local_fs.h"
#include "storage/project_store_access.h"
#include "support/pulled_audio.h"
#include "support/wav_file.h"

namespace reelmint::test {

// `seconds` of a constant level on every channel.
inline std::vector<std::int16_t> constantSamples(double seconds, double level, int rate,
                                                 int channels) {
    const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
    return std::vector<std::int16_t>(frames * static_cast<std::size_t>(channels),
                                     static_cast<std::int16_t>(std::lround(level * 32767)));
}

// A project folder with library/ and internals/ on the real file system.
struct TempProject {
    TempProject() {
        dir = temp.filePath("project folder").toStdString();
        QDir().mkpath(QString::fromStdString(dir + "/library"));
        QDir().mkpath(QString::fromStdString(dir + "/internals"));
        store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
    }
    std::string at(const std::string& rel) const { return dir + "/" + rel; }

    QTemporaryDir temp;
    std::string dir;
    ProjectStorePtr store;
};

}  // namespace reelmint::test
