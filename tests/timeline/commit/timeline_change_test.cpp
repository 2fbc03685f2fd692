/*
 * Checks how timeline changes reach their listeners. A listener stays registered as long as its
 * Subscription is held, and emitTimelineChange calls the registered ones in order with the
 * snapshot and a description of the change. The first tests drive the bus directly, with listeners
 * that throw, leave or join during delivery. The last puts a small engine around a TimelineSession
 * and checks what is heard after its operations.
 */
#include "timeline/commit/timeline_change.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <vector>

#include "commit_fixture.h"
#include "lib/async.h"
#include "timeline/commit/timeline_session.h"

namespace reelmint {
namespace {

using test::doc;
using test::media;
using test::track;

struct Heard {
    TimelinePtr timeline;
    TimelineChange change;
};

// Replaces the hook for unhandled exceptions while a test runs, so that a listener's throw is
// counted instead of reaching the usual handler. The counter is declared before the override and
// therefore outlives it.
class ChangeBus : public ::testing::Test {
protected:
    int reported_ = 0;
    const Seam<UnhandledExceptionHook>::Override hook_ =
        unhandledExceptionSeam().overrideForScope([this](std::exception_ptr) { ++reported_; });
};

TEST_F(ChangeBus, DeliversInOrderPastAThrowingListenerUntilUnregistered) {
    std::vector<std::string> calls;
    Subscription first = onTimelineChange([&](const TimelinePtr&, const TimelineChange& change) {
        calls.push_back("first " + change.source);
        throw std::runtime_error("listener fault");
    });
    Subscription second =
        onTimelineChange([&](const TimelinePtr& timeline, const TimelineChange& c) {
            // The dirty flag has three states: absent prints "?", so a change that does not say is
            // told apart from a clean one.
            calls.push_back("second " + c.source + " " + c.projectDir.value_or("-") + " " +
                            (c.dirty ? (*c.dirty ? "dirty" : "clean") : "?") + " " +
                            (timeline ? "snapshot" : "none"));
        });
    const TimelinePtr snapshot = doc(Json::array());
    emitTimelineChange(snapshot, "saved", "/p/one", false);
    emitTimelineChange(nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"first saved", "second saved /p/one clean snapshot",
                                               "first engine", "second engine - ? none"}));
    // The first listener threw on both changes; each throw was reported once and did not keep the
    // second from being called.
    EXPECT_EQ(reported_, 2);

    calls.clear();
    first.reset();
    emitTimelineChange(snapshot);
    second.reset();
    emitTimelineChange(snapshot);
    EXPECT_EQ(calls, (std::vector<std::string>{"second engine - ? snapshot"}));
}

TEST_F(ChangeBus, AListenerAddedOrRemovedDuringDeliveryWaitsForTheNextChange) {
    std::vector<std::string> calls;
    // Both are declared ahead of the first listener because its lambda refers to them and fills or
    // resets them from inside a delivery.
    Subscription late;
    Subscription second;
    Subscription first = onTimelineChange([&](const TimelinePtr&, const TimelineChange&) {
        calls.push_back("first");
        second.reset();
        // Without this check the second change would register another listener and drop the one
        // just added.
        if (!late)
            late = onTimelineChange(
                [&](const TimelinePtr&, const TimelineChange&) { calls.push_back("late"); });
    });
    second = onTimelineChange(
        [&](const TimelinePtr&, const TimelineChange&) { calls.push_back("second"); });
    emitTimelineChange(nullptr);
    emitTimelineChange(nullptr);
    // The second listener is dropped before its turn in the first delivery and so is not called at
    // all. The late one misses the change during which it was added and hears the next.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "first", "late"}));
}

// What the engine does around its session: one notification after each change that
// landed and after each save outcome, none for a refusal.
class Engine {
public:
    explicit Engine(TimelinePtr initial) : session_(std::move(initial)) {}

    // Sets the end of the first clip on the first track. Success is announced; a refused edit only
    // returns false.
    bool edit(double out) {
        const auto result = session_.apply("trim", [out](TimelineDraft& d) {
            d.setClip(0, 0, d.track(0).clips()[0]->with("timeline_out", jsonNumber(out)));
        });
        if (result.ok) announce();
        return result.ok;
    }
    bool undo() { return landed(session_.undo().ok); }
    bool redo() { return landed(session_.redo().ok); }
    bool restore(TimelinePtr timeline) { return landed(session_.replace(std::move(timeline)).ok); }
    void save(bool written) {
        // Marking has to come before the notification, which reads isDirty from the session. A
        // failed write marks nothing, so the session stays dirty, but it is still announced.
        if (written) session_.markSaved(session_.revision());
        emitTimelineChange(session_.current(),
                           written ? TIMELINE_CHANGE_SAVED : TIMELINE_CHANGE_SAVE_FAILED, DIR,
                           session_.isDirty());
    }
    const TimelineSession& session() const { return session_; }

    static constexpr const char* DIR = "/projects/one";

private:
    bool landed(bool ok) {
        if (ok) announce();
        return ok;
    }
    void announce() {
        emitTimelineChange(session_.current(), TIMELINE_CHANGE_ENGINE, DIR, session_.isDirty());
    }
    TimelineSession session_;
};

TEST_F(ChangeBus, OneNotificationPerCommitUndoRedoRestoreAndSaveOutcome) {
    const TimelinePtr initial =
        doc(Json::array({track("v1", "video", {media("c", "m.mp4", 0, 30)})}));
    Engine engine(initial);
    std::vector<Heard> heard;
    Subscription listening =
        onTimelineChange([&](const TimelinePtr& timeline, const TimelineChange& change) {
            heard.push_back({timeline, change});
        });

    struct Step {
        const char* name;
        std::function<void()> run;
        const char* source;  // nullptr: nothing heard
        bool dirty;
    };
    // The steps share one engine, so their order matters. The redo brings back the end of 40 that
    // was saved earlier, yet dirty is expected to be true: stepping through history after a save
    // counts as a change even when the content matches. The failed save in between leaves the redo
    // available.
    const Step steps[] = {
        {"edit", [&] { EXPECT_TRUE(engine.edit(40)); }, "engine", true},
        {"refused edit", [&] { EXPECT_FALSE(engine.edit(-1)); }, nullptr, true},
        {"save", [&] { engine.save(true); }, "saved", false},
        {"undo", [&] { EXPECT_TRUE(engine.undo()); }, "engine", true},
        {"failed save", [&] { engine.save(false); }, "save-failed", true},
        {"redo", [&] { EXPECT_TRUE(engine.redo()); }, "engine", true},
        {"nothing to redo", [&] { EXPECT_FALSE(engine.redo()); }, nullptr, true},
        {"restore", [&] { EXPECT_TRUE(engine.restore(initial)); }, "engine", true},
        {"save", [&] { engine.save(true); }, "saved", false},
    };
    for (const Step& step : steps) {
        heard.clear();
        step.run();
        // The dirty value in the table is not checked for these steps, as there is no notification
        // to read it from.
        if (step.source == nullptr) {
            EXPECT_TRUE(heard.empty()) << step.name;
            continue;
        }
        ASSERT_EQ(heard.size(), 1u) << step.name;
        EXPECT_EQ(heard[0].change.source, step.source) << step.name;
        EXPECT_EQ(heard[0].change.projectDir, Engine::DIR) << step.name;
        EXPECT_EQ(heard[0].change.dirty, step.dirty) << step.name;
        // Listeners must get the session's current snapshot itself, taken after the change landed.
        EXPECT_EQ(heard[0].timeline, engine.session().current()) << step.name;
    }
}

}  // namespace
}  // namespace reelmint
