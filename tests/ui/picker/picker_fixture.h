// What the picker's widget tests start from: the themed application, a real projects store
// over an in-memory disk that can be made to fail, a switch that only records where it was
// sent, and a window to hold the widgets.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QThreadPool>
#include <QWidget>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/json.h"
#include "storage/tombstones.h"
#include "store/project_switch.h"
#include "store/projects_store.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "ui/theme.h"

namespace reelmint::test {

// 2024-05-01T10:00:00Z
inline constexpr std::int64_t PICKER_NOW_MS = 1714557600000;

class PickerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool themed = false;
        if (!themed) theme::applyTheme(*qApp);
        themed = true;
    }

    PickerTest()
        : disk(std::make_shared<MemoryFs>()),
          fs(std::make_shared<FaultyFs>(disk)),
          store(registryOver(fs), [this](const std::string& id) { return open.count(id) != 0; }) {
        window.resize(1280, 820);
        switchTo = [this](std::optional<std::string> target) -> QCoro::Task<void> {
            switched.push_back(std::move(target));
            co_return;
        };
    }

    // Thumbnails still decoding on the pool deliver before the process may end.
    ~PickerTest() override {
        QThreadPool::globalInstance()->waitForDone(10000);
        QCoreApplication::processEvents();
    }

    static ProjectRegistry registryOver(FsPtr fs) {
        ProjectRegistry registry("/data/projects", "/data/projects.json", std::move(fs));
        registry.setClock([] { return PICKER_NOW_MS; });
        return registry;
    }

    void showWindow() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // A project on disk and in the registry, opened `minutesAgo` before now (none: never;
    // a string: written as it stands).
    struct Seed {
        std::string id;
        std::string name;
        std::optional<Json> lastOpenedAt;
    };
    void seed(const std::vector<Seed>& projects) {
        Json entries = Json::array();
        for (const Seed& p : projects) {
            const std::string dir = "/data/projects/" + p.id;
            // A folder deleted by an earlier case of this process is a new project now.
            reviveProjectDir(dir);
            disk->addFile(
                dir + "/internals/project.json",
                toJsonText(Json{{"id", p.id}, {"name", p.name}, {"schemaVersion", 1}}, 2));
            Json entry = {{"id", p.id}, {"name", p.name}};
            if (p.lastOpenedAt) entry["lastOpenedAt"] = *p.lastOpenedAt;
            entries.push_back(std::move(entry));
        }
        disk->addFile("/data/projects.json", toJsonText(Json{{"version", 1},
                                                             {"activeProjectId", nullptr},
                                                             {"projects", std::move(entries)}},
                                                        2));
    }
    static Json minutesAgo(double minutes) {
        return isoTimeMs(PICKER_NOW_MS - std::int64_t(minutes * 60000));
    }

    Json registryFile() const { return *parseJson(*disk->fileText("/data/projects.json")); }
    std::vector<std::string> registeredNames() const {
        std::vector<std::string> names;
        const Json file = registryFile();
        for (const Json& entry : file["projects"]) names.push_back(entry["name"]);
        return names;
    }
    Json settingsOf(const std::string& id) const {
        return *parseJson(*disk->fileText("/data/projects/" + id + "/internals/project.json"));
    }

    std::shared_ptr<MemoryFs> disk;
    std::shared_ptr<FaultyFs> fs;
    std::set<std::string> open;
    ProjectsStore store;
    ProjectSwitch switchTo;
    std::vector<std::optional<std::string>> switched;
    QWidget window;
};

}  // namespace reelmint::test
