// The project "demo" open with a real document, gate and engine on an in-memory fs, in its
// default folder /p/demo, with the editor store's factories pointed at that fs and at a
// runner the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/async.h"
#include "platform/data_root.h"
#include "project/engine_fixture.h"
#include "store/editor/editor_store.h"
#include "support/scoped_env.h"
#include "tools/placement/source_probes.h"

namespace reelmint::test {

class EditorStoreTest : public EngineTest {
protected:
    EditorStoreTest() {
        stores.emplace(projectStoreFactorySeam().overrideForScope(
            [this](const std::string& dir) { return ProjectStoreAccess::create(dir, faulty); }));
        runners.emplace(runnerFactorySeam().overrideForScope([this] {
            ++runnerRequests;
            if (!runner) throw std::runtime_error("no outside programs here");
            return runner;
        }));
        resetSourceProbeCaches();
        open(clips(2));
    }
    ~EditorStoreTest() override {
        deactivateEditorProject(std::nullopt);
        for (const char* id : {"demo", "other", "bad"}) disposeEditorStore(id);
        // A stopped indexer's job finishes the file step it was in; let it end here.
        spinUntil([] { return detachedTasksInFlight() == 0; }, std::chrono::seconds(5));
    }

    // A second project in its default folder, without an open document.
    void addProject(const std::string& id, const std::string& timelineText) {
        memory->addFile(timelinePath("/p/" + id), timelineText);
    }

    EditorStorePtr activate(const std::string& id = ID) {
        EXPECT_EQ(runUntilDone(activateEditorProject(id)), LoadOutcome::Loaded);
        return getEditorStore(id);
    }

    // The project lives in its default folder, /p/<id>, under a data root that is nowhere.
    ScopedEnv dataRoot{dataDirEnvName(), "/nonexistent/reelmint-data"};
    ScopedEnv projectsRoot{projectsDirEnvName(), "/p"};
    // What the runner factory gives; none: the factory throws.
    std::shared_ptr<CommandRunner> runner;
    int runnerRequests = 0;
    std::optional<Seam<ProjectStoreFactory>::Override> stores;
    std::optional<Seam<RunnerFactory>::Override> runners;
};

}  // namespace reelmint::test
