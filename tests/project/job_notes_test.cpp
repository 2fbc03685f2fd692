/*
 * Checks how JobNotes gathers finished jobs per project folder and hands them to the chat
 * registered there as a sink. The first note opens a window of 1.5 seconds; when it ends, the
 * waiting notes go out as one batch if a sink is registered and idle, and otherwise wait for a
 * registration or a flush. Timers run on a clock moved by hand, and a fake sink records the
 * batches. Deliveries must arrive from the event loop and not from within a call, so the tests
 * drain the loop before looking.
 */
#include "project/job_notes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace reelmint::test {
namespace {

using std::chrono::milliseconds;

// Single-shot timers on a clock the test moves by hand.
class ManualTimers {
public:
    // The returned function holds a pointer to this object, so the object must outlive whoever was
    // given the timer.
    SingleShotTimer timer() {
        return [this](milliseconds delay, QObject* context, std::function<void()> fire) {
            pending_.push_back({now_ + delay, QPointer<QObject>(context), std::move(fire)});
        };
    }

    // Fires every timer due by `to`, earliest first, with the clock at its deadline.
    void advanceTo(milliseconds to) {
        // Looks for the earliest timer afresh in each round, because a callback may start another
        // one. If that one is due by `to` as well, it fires in the same call.
        for (;;) {
            auto due = std::min_element(pending_.begin(), pending_.end(),
                                        [](const Timer& a, const Timer& b) { return a.at < b.at; });
            if (due == pending_.end() || due->at > to) break;
            // Moved out and erased before it fires: the callback may add to pending_, which would
            // invalidate the iterator.
            Timer timer = std::move(*due);
            pending_.erase(due);
            // A timer started inside the callback counts from this deadline, not from `to`.
            now_ = timer.at;
            // The QPointer turns null when its object is destroyed, and the timer is then dropped
            // without firing, as with Qt's own single-shot timers that take a context.
            if (timer.context) timer.fire();
        }
        now_ = to;
    }

private:
    struct Timer {
        milliseconds at;
        QPointer<QObject> context;
        std::function<void()> fire;
    };
    milliseconds now_{0};
    std::vector<Timer> pending_;
};

// Records each delivery as the list of its job ids.
class FakeSink : public JobSink {
public:
    bool isIdle() const override { return idle; }
    void deliver(std::vector<SettledJob> jobs) override {
        EXPECT_FALSE(*insideCall) << "deliver ran inside a call of the notes";
        std::vector<std::string> ids;
        for (const SettledJob& job : jobs) ids.push_back(job.id);
        delivered.push_back(ids);
        batches.push_back(std::move(jobs));
        // Runs after the batch is recorded, so the callback already sees it counted in delivered.
        if (onDeliver) onDeliver();
    }

    bool idle = true;
    std::vector<std::vector<std::string>> delivered;
    std::vector<std::vector<SettledJob>> batches;
    std::function<void()> onDeliver;
    const bool* insideCall = nullptr;
};

SettledJob note(const std::string& id) {
    return SettledJob{id, "generate_image", "an image", JobStatus::Done, {{id + "-media"}}, {}, {}};
}

using Batches = std::vector<std::vector<std::string>>;

enum class Op { Notify, Register, Unregister, Flush, Busy, Idle, Check };

// One row of a scripted timeline. Times must not decrease within a case, and the delivered list of
// a Check is cumulative, so it repeats the earlier batches.
struct Step {
    int at;  // milliseconds from the first event
    Op op;
    std::string id;                    // Notify: the job
    Batches delivered;                 // Check: every delivery so far
    std::vector<std::string> pending;  // Check: the notes still waiting
};

Step act(int at, Op op) {
    return Step{at, op, {}, {}, {}};
}
Step notify(int at, std::string id) {
    return Step{at, Op::Notify, std::move(id), {}, {}};
}
Step check(int at, Batches delivered, std::vector<std::string> pending) {
    return Step{at, Op::Check, {}, std::move(delivered), std::move(pending)};
}

struct NoteCase {
    const char* name;
    std::vector<Step> steps;
    bool busyOnDeliver = false;  // the delivery starts a turn that leaves the sink busy
};

class JobNotesTest : public ::testing::Test {
protected:
    // Runs what was posted to the event loop, which is where deliveries are expected to come from.
    void drain() { QCoreApplication::processEvents(); }

    ManualTimers timers;
    // Declared after timers because it is built from them; it is also destroyed before them, so
    // its timer function never outlives its target.
    JobNotes notes{timers.timer()};
    bool insideCall = false;
};

// Checks at 1499 and 1500 pin the end of the window to the millisecond. In the last case the
// delivery of "a" at 1500 makes the sink busy and queues "late", whose own window would end at
// 3000. The sink is still busy then, so the note waits until the registration at 3200 finds it
// idle.
TEST_F(JobNotesTest, CompletionsGatherAndWaitForAnIdleChat) {
    const std::vector<NoteCase> cases = {
        {"two completions 1 s apart land together 1.5 s after the first; a third opens a new "
         "window",
         {act(0, Op::Register), notify(0, "a"), notify(1000, "b"), check(1499, {}, {"a", "b"}),
          check(1500, {{"a", "b"}}, {}), notify(2000, "c"), check(3499, {{"a", "b"}}, {"c"}),
          check(3500, {{"a", "b"}, {"c"}}, {})}},
        {"registering or flushing during the window delivers nothing early",
         {notify(0, "a"), act(200, Op::Register), act(700, Op::Flush), check(1499, {}, {"a"}),
          check(1500, {{"a"}}, {})}},
        {"without a sink the note waits; registering an idle sink delivers it at once",
         {notify(0, "a"), check(1500, {}, {"a"}), act(4000, Op::Register),
          check(4000, {{"a"}}, {})}},
        {"a busy sink gets nothing until a later flush finds it idle",
         {act(0, Op::Busy), act(0, Op::Register), notify(0, "a"), check(1500, {}, {"a"}),
          act(2000, Op::Flush), check(2000, {}, {"a"}), act(2500, Op::Idle), check(2500, {}, {"a"}),
          act(2600, Op::Flush), check(2600, {{"a"}}, {})}},
        {"after unregistering, completions wait for the next registration",
         {act(0, Op::Register), notify(0, "a"), act(1000, Op::Unregister), check(1500, {}, {"a"}),
          act(1600, Op::Register), check(1600, {{"a"}}, {})}},
        {"a note queued while deliver runs waits for the next flush",
         {act(0, Op::Register), notify(0, "a"), check(1500, {{"a"}}, {"late"}),
          check(3000, {{"a"}}, {"late"}), act(3200, Op::Idle), act(3200, Op::Register),
          check(3200, {{"a"}, {"late"}}, {})},
         true},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one JobNotes, so each gets a folder numbered by its place in the table.
        // Notes or sinks left over from one case cannot reach another.
        const std::string dir = std::string("/p/") + std::to_string(&c - cases.data());
        auto sink = std::make_shared<FakeSink>();
        sink->insideCall = &insideCall;
        if (c.busyOnDeliver)
            sink->onDeliver = [&, sink = sink.get()] {
                // Only the first delivery queues a note; otherwise delivering "late" would queue
                // it again.
                if (sink->delivered.size() > 1) return;
                sink->idle = false;  // the turn the delivery started
                notes.notifyJobSettled(dir, note("late"));
            };
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.at);
            timers.advanceTo(milliseconds(step.at));
            // Raised around the operation alone. A delivery made directly from one of these calls
            // fails the test, while one posted to the loop runs in drain(), after the flag is
            // lowered.
            insideCall = true;
            switch (step.op) {
                case Op::Notify:
                    notes.notifyJobSettled(dir, note(step.id));
                    break;
                case Op::Register:
                    notes.registerJobSink(dir, sink);
                    break;
                case Op::Unregister:
                    notes.unregisterJobSink(dir);
                    break;
                case Op::Flush:
                    notes.flushJobNotes(dir);
                    break;
                case Op::Busy:
                    sink->idle = false;
                    break;
                case Op::Idle:
                    sink->idle = true;
                    break;
                case Op::Check:
                    break;
            }
            insideCall = false;
            drain();
            // The other steps only act. Draining comes first, so a Check includes deliveries that
            // fall due at its own time.
            if (step.op != Op::Check) continue;
            EXPECT_EQ(sink->delivered, step.delivered);
            std::vector<std::string> pending;
            for (const SettledJob& job : notes.pendingJobNotes(dir)) pending.push_back(job.id);
            EXPECT_EQ(pending, step.pending);
        }
        // Fires whatever is left. The next case's first step sets the clock back to 0, which works
        // only because no older timer is still pending.
        timers.advanceTo(milliseconds(100000));  // no stray window left for the next case
    }
}

// Notes, sinks and lookups must agree on a folder however its path is written: with a trailing
// slash, with backslashes or plain.
TEST_F(JobNotesTest, TwoSpellingsOfOneFolderMeet) {
    auto sink = std::make_shared<FakeSink>();
    sink->insideCall = &insideCall;
    const SettledJob exported{
        "e1",         "export",     "the export cut.mp4",       JobStatus::Failed,
        std::nullopt, std::nullopt, "ffmpeg exited with code 1"};
    notes.notifyJobSettled("/p/x/", exported);
    notes.notifyJobSettled("\\p\\x", note("g1"));
    EXPECT_EQ(notes.pendingJobNotes("/p/x").size(), 2u);
    notes.registerJobSink("/p/x", sink);
    timers.advanceTo(milliseconds(SETTLE_WINDOW_MS));
    drain();
    EXPECT_EQ(sink->delivered, (Batches{{"e1", "g1"}}));
    // Compares the whole note, so the failure text has to arrive along with the id.
    EXPECT_EQ(sink->batches[0][0], exported);
    EXPECT_TRUE(notes.pendingJobNotes("/p/x/").empty());
    // Another folder keeps its own queue.
    notes.notifyJobSettled("/p/y", note("y1"));
    // This note's window starts at the first deadline and so ends at twice the window length. With
    // no sink registered for its folder it keeps waiting, and the other folder's sink receives
    // nothing more.
    timers.advanceTo(milliseconds(2 * SETTLE_WINDOW_MS));
    drain();
    EXPECT_EQ(sink->delivered.size(), 1u);
    EXPECT_EQ(notes.pendingJobNotes("/p/y").size(), 1u);
}

}  // namespace
}  // namespace reelmint::test
