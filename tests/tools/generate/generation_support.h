// A generation test's world: the stand-in backend, an in-memory project of its own (the
// ledger and the notes are kept per folder for the whole process) and a context on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "media/catalogue_rows.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/fake_command_runner.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "tools/generate/generation_jobs.h"
#include "tools/tool_context.h"

namespace reelmint::test {

class GenerationWorld : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is static, so it goes on rising over the tests of one process: the first
        // gets /gen/p1, the next /gen/p2. State kept per folder therefore starts empty for each
        // test.
        static int made = 0;
        dir = "/gen/p" + std::to_string(++made);
        memory->addDir(dir + "/internals");
        store = ProjectStoreAccess::create(dir, fs);
        auto context = std::make_shared<ClientToolContext>();
        context->store = store;
        context->runner = runner;
        ctx = context;
    }
    // Jobs can outlive the tool call that started them. Waiting here for the count to reach zero
    // lets them finish while the server, the file system and the store are still alive.
    void TearDown() override {
        server.release();
        EXPECT_TRUE(spinUntil([] { return runningGenerationCount() == 0; }));
    }
    Json rows() const {
        const auto text = memory->fileText(catalogueFilePath(dir));
        return text ? parseJson(*text).value()["clips"] : Json::array();
    }
    // Answers null when no row has the id; with duplicates the first row wins.
    Json row(const std::string& id) const {
        for (const Json& r : rows())
            if (r["id"] == id) return r;
        return nullptr;
    }
    Json jobs() const {
        const auto text = memory->fileText(dir + "/internals/jobs.json");
        return text ? parseJson(*text).value() : Json();
    }
    bool settled() const { return runningGenerationCount() == 0; }

    BackendServer server;
    // Built from the server's address, so it must stay declared after the server. In the same way
    // the faulty file system wraps the memory one declared before it.
    BackendClientEnv env{server.base()};
    ScopedAuthHeaders auth{{{"Authorization", "Bearer token-1"}}};
    std::shared_ptr<MemoryFs> memory = std::make_shared<MemoryFs>();
    std::shared_ptr<FaultyFs> fs = std::make_shared<FaultyFs>(memory);
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    std::string dir;
    ProjectStorePtr store;
    ClientToolContextPtr ctx;
};

}  // namespace reelmint::test
