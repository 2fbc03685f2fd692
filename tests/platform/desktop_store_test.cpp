/*
 * Checks which store a project id leads to: the editor's loaded one, a fresh one from the factory,
 * or none. The editor is replaced through editorStoreSeam by a provider that records each folder
 * it is asked to build for. desktopStore answers at once and knows only the loaded project, while
 * storeForProject is awaited and can also build a store. Folders come from a registry file in a
 * temporary data folder or, failing that, from the projects folder.
 */
#include "platform/desktop_store.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/data_root.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "support/scoped_env.h"

namespace reelmint::test {
namespace {

// Stands in for the editor store: one project loaded, fresh stores over MemoryFs.
class DesktopStore : public ::testing::Test {
protected:
    // The members exist by now, so dataEnv_ already makes this folder the data root and the
    // registry is found there. The trailing slash in the path is deliberate input: the store's
    // folder is expected without it.
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        QFile registry(data_.filePath(QStringLiteral("projects.json")));
        ASSERT_TRUE(registry.open(QIODevice::WriteOnly));
        registry.write(R"({"projects": [{"id": "moved_1", "path": "/elsewhere/Moved/"}]})");
    }

    // The callbacks capture the fixture, so the provider must not be used after it is gone. That
    // is why editor_ is the last member: it is destroyed first, before loaded_ and created_.
    EditorStoreProvider fakeEditor(bool withFactory = true) {
        EditorStoreProvider provider;
        provider.loadedStore = [this](const std::string& id) {
            return id == "active_1" ? loaded_ : nullptr;
        };
        if (withFactory)
            provider.createStore = [this](const std::string& dir) {
                // Recorded before the throw, so a failed attempt is still visible in created_.
                created_.push_back(dir);
                if (dir.ends_with("broken_1")) throw std::runtime_error("cannot build");
                return ProjectStoreAccess::create(dir, memory_);
            };
        return provider;
    }

    ProjectStorePtr storeFor(const std::string& id) { return runUntilDone(storeForProject(id)); }

    QTemporaryDir data_;
    // Initialisation follows declaration order: data_ has to come before this line, and memory_
    // before loaded_.
    ScopedEnv dataEnv_{dataDirEnvName(), data_.path().toStdString()};
    ScopedEnv projectsEnv_{projectsDirEnvName(), "/reels"};
    FsPtr memory_ = std::make_shared<MemoryFs>();
    ProjectStorePtr loaded_ = ProjectStoreAccess::create("/reels/active_1", memory_);
    std::vector<std::string> created_;
    // Cleared when the test ends, whatever happens in it.
    std::optional<Seam<EditorStoreProvider>::Override> editor_;
};

TEST_F(DesktopStore, NothingWithoutTheEditorStore) {
    EXPECT_EQ(desktopStore("active_1"), nullptr);
    EXPECT_EQ(storeFor("active_1"), nullptr);
    EXPECT_EQ(storeFor("moved_1"), nullptr);
}

TEST_F(DesktopStore, LoadedProjectGetsTheEditorsOwnStoreOthersAFreshOne) {
    editor_.emplace(editorStoreSeam(), fakeEditor());
    EXPECT_EQ(desktopStore("active_1"), loaded_);
    EXPECT_EQ(desktopStore("moved_1"), nullptr);
    EXPECT_EQ(storeFor("active_1"), loaded_);
    EXPECT_TRUE(created_.empty());

    struct Case {
        const char* id;
        const char* dir;  // nullptr: no store
    };
    const Case cases[] = {
        {"moved_1", "/elsewhere/Moved"},  // the registry's folder
        {"other_1", "/reels/other_1"},    // the default folder
        {"broken_1", nullptr},            // the factory fails
        {"Not Safe", nullptr},            // refused before anything is built
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Each case starts with an empty record. The check after the loop therefore sees only the
        // last case, so the unsafe id has to stay last in the table.
        created_.clear();
        const ProjectStorePtr store = storeFor(c.id);
        if (!c.dir) {
            EXPECT_EQ(store, nullptr);
            continue;
        }
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->projectDir(), c.dir);
        EXPECT_EQ(created_, std::vector<std::string>{c.dir});
    }
    EXPECT_TRUE(created_.empty());  // the unsafe id never reached the factory
}

TEST_F(DesktopStore, WithoutAFactoryOnlyTheLoadedProjectHasAStore) {
    editor_.emplace(editorStoreSeam(), fakeEditor(false));
    EXPECT_EQ(storeFor("active_1"), loaded_);
    EXPECT_EQ(storeFor("moved_1"), nullptr);
}

}  // namespace
}  // namespace reelmint::test
