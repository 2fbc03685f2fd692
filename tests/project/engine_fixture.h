// An open project for the timeline engine's tests: a folder on an in-memory fs behind a
// fault injector, its document opened through a registry whose final save re-arms the
// engine's save, timers the test drives, and a record of the change bus and the project
// notice.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document_fixture.h"
#include "lib/async.h"
#include "lib/json.h"
#include "lib/random.h"
#include "project/document_registry.h"
#include "project/mutation_gate.h"
#include "project/open_document.h"
#include "project/project_document.h"
#include "project/project_notice_hook.h"
#include "project/timeline_engine.h"
#include "project/timeline_persistence.h"
#include "storage/project_store_access.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "support/timeline_builders.h"
#include "timeline/commit/timeline_change.h"
#include "timeline/model/timeline_draft.h"
#include "timeline/model/timeline_file.h"

namespace reelmint::test {

struct Change {
    std::string source;
    std::optional<bool> dirty;
    TimelinePtr timeline;
};

// A video clip whose source window matches its span.
inline Json video(const std::string& id, double in, double out) {
    return clip(
        id, in, out,
        {{"kind", "video"}, {"media_ref", "m.mp4"}, {"source_in", 0}, {"source_out", out - in}});
}

// Clips "c0".."c<n-1>" on v1, 30 frames each with 10-frame gaps.
inline TimelinePtr clips(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back(video("c" + std::to_string(i), i * 40, i * 40 + 30));
    return doc(Json::array({track("v1", "video", list), track("a1", "audio", Json::array())}));
}

// Moves clip `index` of v1 to start at `in` (a valid move while it stays in its gap).
inline Mutate moveTo(std::size_t index, double in) {
    return [index, in](TimelineDraft& d) {
        const ClipPtr& c = d.track(0).clips()[index];
        const double length = *c->timelineOut() - *c->timelineIn();
        d.setClip(
            0, index,
            c->with("timeline_in", jsonNumber(in))->with("timeline_out", jsonNumber(in + length)));
    };
}

// Overlaps clip 0 with clip 1: refused by validation.
inline Mutate overlapping() {
    return moveTo(0, 25);
}

inline QCoro::Task<void> awaited(Deferred<void> deferred) {
    co_await deferred;
}

inline double clipStart(const TimelinePtr& t, std::size_t index) {
    return *t->tracks()[0]->clips()[index]->timelineIn();
}

class EngineTest : public ::testing::Test {
protected:
    static constexpr const char* DIR = "/p/demo";
    static constexpr const char* ID = "demo";

    EngineTest() {
        memory->addDir(std::string(DIR) + "/internals");
        timers.emplace(timelineTimersSeam().overrideForScope(TimelineTimers{
            [this](std::chrono::milliseconds delay) { return sleep(delay); },
            [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> fire) {
                shots.push_back(Shot{delay, context, std::move(fire)});
                QObject::connect(context, &QObject::destroyed, &receiver, [this, context] {
                    for (Shot& shot : shots)
                        if (shot.context == context) shot.cancelled = true;
                });
            }}));
        notices.emplace(projectNoticeSeam().overrideForScope(
            ProjectNoticeHook{[this](std::string message) { notice = std::move(message); },
                              [this](const std::string& message) {
                                  if (notice == message) notice.reset();
                              }}));
        bus = onTimelineChange([this](const TimelinePtr& t, const TimelineChange& change) {
            if (change.projectDir == DIR) changes.push_back(Change{change.source, change.dirty, t});
        });
    }

    ~EngineTest() override {
        // A save still under way would outlive the test.
        settle();
        cancelWriteRecovery(DIR);
    }

    // Opens the project's document over a timeline.json holding `initial`; a document opened
    // before is discarded first.
    ProjectDocumentPtr open(const TimelinePtr& initial, MutationGate::OriginTest originTest = {}) {
        if (document) runUntilDone(registry->discardClose(ID));
        memory->addFile(file(), serializeTimeline(*initial));
        isOriginCurrent = std::move(originTest);
        document = runUntilDone(registry->open(ID));
        return document;
    }

    ProjectStorePtr newStore() { return ProjectStoreAccess::create(DIR, faulty); }

    static std::string file() { return timelinePath(DIR); }
    std::string fileText() const { return memory->fileText(file()).value_or(""); }
    TimelinePtr onDisk() const { return parseTimeline(fileText()); }

    // Temp writes of timeline.json so far: one per save attempt.
    std::size_t saveAttempts() const {
        std::size_t n = 0;
        for (const auto& path : faulty->pathsOf("writeTextFile"))
            if (path.find("timeline.tmp-") != std::string::npos) ++n;
        return n;
    }

    std::vector<std::string> sources() const {
        std::vector<std::string> out;
        for (const Change& c : changes) out.push_back(c.source);
        return out;
    }

    // Lets queued resumptions and pool work run until the autosave is idle.
    void settle() {
        spinUntil([this] { return !document || !document->autosave()->isSaving(); });
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }

    // Fires the pending recovery timer.
    void fireRecovery() {
        for (Shot& shot : shots)
            if (!shot.cancelled && !shot.fired) {
                shot.fired = true;
                shot.fire();
                return;
            }
        ADD_FAILURE() << "no recovery timer pending";
    }

    std::size_t pendingShots() const {
        std::size_t n = 0;
        for (const Shot& shot : shots) n += !shot.cancelled && !shot.fired;
        return n;
    }

    QCoro::Task<void> sleep(std::chrono::milliseconds delay) {
        sleeps.push_back(static_cast<int>(delay.count()));
        if (holdSleeps) {
            Deferred<void> wait;
            heldSleeps.push_back(wait);
            co_await wait;
        }
    }

    struct Shot {
        std::chrono::milliseconds delay;
        QObject* context;
        std::function<void()> fire;
        bool cancelled = false;
        bool fired = false;
    };

    // Ends the timer bookkeeping's connections with the fixture.
    QObject receiver;
    ScopedRandomSeed seed{7};
    std::shared_ptr<MemoryFs> memory = std::make_shared<MemoryFs>();
    std::shared_ptr<FaultyFs> faulty = std::make_shared<FaultyFs>(memory);
    ProjectStorePtr store = newStore();
    ProjectDocumentRegistryPtr registry = ProjectDocumentRegistry::create(
        [](const ProjectId&) { return std::make_shared<FakeChildren>(Held::ready()); },
        [this](const ProjectId&) {
            ProjectDocumentOpts opts;
            opts.isOriginCurrent = [this](const MutationOrigin& origin) {
                return !isOriginCurrent || isOriginCurrent(origin);
            };
            opts.rearmTimelineSave = [this](const ProjectDocumentPtr& doc) {
                rearmTimelinePersist(store, doc);
            };
            return opts;
        });
    ProjectDocumentPtr document;
    MutationGate::OriginTest isOriginCurrent;
    std::vector<int> sleeps;
    bool holdSleeps = false;
    std::vector<Deferred<void>> heldSleeps;
    std::vector<Shot> shots;
    std::optional<std::string> notice;
    std::vector<Change> changes;

private:
    std::optional<Seam<TimelineTimers>::Override> timers;
    std::optional<Seam<ProjectNoticeHook>::Override> notices;
    // The folder's last segment is the id the registry knows.
    Seam<OpenDocumentResolver>::Override resolver = openDocumentResolverSeam().overrideForScope(
        [registry = std::weak_ptr<ProjectDocumentRegistry>(registry)](const std::string& id) {
            const auto r = registry.lock();
            return r ? r->getAuthority(id) : nullptr;
        });
    Subscription bus;
};

}  // namespace reelmint::test
