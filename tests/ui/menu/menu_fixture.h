// What the menu's widget tests start from: the themed application, a window with the host's
// application menu and the editor's menus, a projects store over an in-memory disk, a route
// of their own, a switch that records where it was sent and a toast timer the test fires.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/application_menu.h"
#include "lib/local_storage.h"
#include "store/editor/editor_store.h"
#include "store/export_job.h"
#include "store/project_switch.h"
#include "store/projects_store.h"
#include "store/route_store.h"
#include "support/memory_fs.h"
#include "ui/menu/menu_bar.h"
#include "ui/menu/toast.h"
#include "ui/theme.h"

namespace reelmint::test {

class MenuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool themed = false;
        if (!themed) theme::applyTheme(*qApp);
        themed = true;
    }

    MenuTest()
        : projects(ProjectRegistry("/data/projects", "/data/projects.json",
                                   std::make_shared<MemoryFs>()),
                   nullptr) {
        window.resize(1280, 820);
        // The remembered export folder goes to a settings file of the test's own.
        storage = std::make_shared<LocalStorage>(settingsDir.filePath("prefs.ini"));
        previousStorage = LocalStorage::setShared(storage);
    }

    ~MenuTest() override {
        // The hooks a case gave may be gone; the bar must not hear the resets below.
        delete bar;
        useExportJob().reset();
        setState([](EditorState& state) {
            state.selection.reset();
            state.clipboard.reset();
            state.dirty = false;
        });
        LocalStorage::setShared(previousStorage);
    }

    MenuBarDeps deps() {
        MenuBarDeps deps;
        deps.projects = &projects;
        deps.routes = &routes;
        deps.switchTo = [this](std::optional<std::string> target) -> QCoro::Task<void> {
            switched.push_back(target);
            routes.navigate(projectPath(target));
            co_return;
        };
        deps.timer = [this](std::chrono::milliseconds delay, QObject*, std::function<void()> fire) {
            timers.push_back({delay, std::move(fire)});
        };
        deps.hooks = hooks;
        return deps;
    }

    // The editor's menus after the application menu, as the program builds them.
    MenuBar* mount(MenuBarDeps given) {
        bar = new MenuBar(&window, std::move(given));
        appMenu.attachTo(&window);
        return bar;
    }
    MenuBar* mount() { return mount(deps()); }

    void showWindow() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Runs the item as a click on it does.
    void choose(const QString& label) {
        QAction* item = bar->action(label);
        ASSERT_NE(item, nullptr) << label.toStdString();
        item->trigger();
    }

    struct Timer {
        std::chrono::milliseconds delay;
        std::function<void()> fire;
    };

    QTemporaryDir settingsDir;
    std::shared_ptr<LocalStorage> storage;
    std::shared_ptr<LocalStorage> previousStorage;
    QMainWindow window;
    ApplicationMenu appMenu;
    ProjectsStore projects;
    RouteStore routes;
    MenuHooks hooks;
    MenuBar* bar = nullptr;
    std::vector<std::optional<std::string>> switched;
    std::vector<Timer> timers;
};

}  // namespace reelmint::test
