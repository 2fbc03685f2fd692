// Fake children for project documents whose load, final save and teardown wait on
// Deferreds the test holds, and a registry built over them.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "project/document_registry.h"
#include "project/open_document.h"
#include "support/run_until_done.h"

namespace reelmint::test {

// The script and the record of one document's children.
struct Held {
    std::string id;
    std::string sessionId;
    Deferred<ChildrenOpenOutcome> load;
    // Read at each call, so a test may put a fresh one in before a retry.
    Deferred<bool> save;
    Deferred<void> disposal;
    bool disposeThrows = false;
    int opens = 0;
    int saves = 0;
    int disposes = 0;

    // Every step answers at once: loaded, saved, torn down.
    static std::shared_ptr<Held> ready() {
        auto held = std::make_shared<Held>();
        held->load.resolve(ChildrenOpenOutcome::Loaded);
        held->save.resolve(true);
        held->disposal.resolve();
        return held;
    }
    // Every step waits for the test.
    static std::shared_ptr<Held> waiting() { return std::make_shared<Held>(); }

    // Built and not torn down: what must never exist twice for one id.
    bool live() const { return opens > 0 && disposes == 0; }
};

class FakeChildren : public ProjectChildren {
public:
    explicit FakeChildren(std::shared_ptr<Held> held) : held_(std::move(held)) {}

    QCoro::Task<ChildrenOpenOutcome> open(ProjectChildArgs args) override {
        auto held = held_;
        held->id = args.id.value();
        held->sessionId = args.sessionId.value;
        ++held->opens;
        const Deferred<ChildrenOpenOutcome> load = held->load;
        const ChildrenOpenOutcome outcome = co_await load;
        co_return outcome;
    }
    bool hasTranscript() const override { return true; }
    QCoro::Task<bool> saveTranscript(ProjectChildArgs) override {
        auto held = held_;
        ++held->saves;
        const Deferred<bool> save = held->save;
        const bool saved = co_await save;
        co_return saved;
    }
    QCoro::Task<void> dispose(ProjectChildArgs) override {
        auto held = held_;
        ++held->disposes;
        const Deferred<void> disposal = held->disposal;
        co_await disposal;
        if (held->disposeThrows) throw std::runtime_error("teardown broke");
    }

private:
    std::shared_ptr<Held> held_;
};

class DocumentTest : public ::testing::Test {
protected:
    // The children the next document of `id` gets; without a script a document gets ready
    // ones.
    std::shared_ptr<Held> script(const std::string& id, std::shared_ptr<Held> held) {
        scripts_[id].push_back(held);
        return held;
    }

    ProjectChildrenPtr childrenFor(const ProjectId& id) {
        auto& queue = scripts_[id.value()];
        std::shared_ptr<Held> held = Held::ready();
        if (!queue.empty()) {
            held = queue.front();
            queue.pop_front();
        }
        made.push_back(held);
        return std::make_shared<FakeChildren>(held);
    }

    ProjectDocumentOpts optsFor(const ProjectId&) {
        ProjectDocumentOpts opts;
        opts.onCloseSaveFailed = [this](const ProjectId& id) {
            log.push_back("save failed " + id.value());
        };
        opts.onDisposeFailed = [this](const ProjectId& id, std::exception_ptr error) {
            std::string what;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            }
            log.push_back("dispose failed " + id.value() + ": " + what);
        };
        opts.onReopen = [this](const ProjectId& id) { log.push_back("reopen " + id.value()); };
        opts.onBeginClose = [this](const ProjectId& id) { log.push_back("begin " + id.value()); };
        return opts;
    }

    // How many documents of `id` are built and not torn down.
    int liveCount(const std::string& id) const {
        int count = 0;
        for (const auto& held : made)
            if (held->id == id && held->live()) ++count;
        return count;
    }

    // Lets every queued resumption run.
    static void settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }

    ProjectDocumentRegistryPtr registry =
        ProjectDocumentRegistry::create([this](const ProjectId& id) { return childrenFor(id); },
                                        [this](const ProjectId& id) { return optsFor(id); });
    // Every lookup by folder or id finds this registry's authority documents.
    Seam<OpenDocumentResolver>::Override resolver = openDocumentResolverSeam().overrideForScope(
        [registry = std::weak_ptr<ProjectDocumentRegistry>(registry)](const std::string& id) {
            const auto r = registry.lock();
            return r ? r->getAuthority(id) : nullptr;
        });
    std::vector<std::shared_ptr<Held>> made;
    std::vector<std::string> log;

private:
    std::map<std::string, std::deque<std::shared_ptr<Held>>> scripts_;
};

}  // namespace reelmint::test
