/*
 * Tests which errors become reports, what a report contains and what happens when the service
 * misbehaves, against a local receiver that records the posts. Captures return before anything is
 * delivered, so a test captures, calls settle() and then looks at the posts. The handler tests
 * enter through the two routes by which an exception can escape, and the others call the capture
 * functions directly. Since posts pile up in the receiver, loops clear it between cases.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <functional>
#include <stdexcept>
#include <thread>

#include "lib/abort.h"
#include "lib/async.h"
#include "lib/random.h"
#include "observability/global_handlers.h"
#include "project/errors.h"
#include "reporting_fixture.h"
#include "timeline/model/op_error.h"

namespace reelmint {
namespace {

using test::ErrorReceiver;

// The co_return is never reached, but it makes this a coroutine. Without it the exception would be
// thrown at the caller instead of being stored in the task.
QCoro::Task<void> failWith(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return;
}

class GlobalHandlers : public test::ReportingTest {};

// An error is reported if it is unexpected and has something to say. Expected typed errors and
// cancellations are normal outcomes, and a thrown int or a bare std::exception carries no message
// worth sending. Both routes must judge alike, hence twice eventsPerRoute posts.
TEST_F(GlobalHandlers, ReportOnlyEscapesSomeoneCouldActOn) {
    turnOn();
    const auto handlers = installGlobalErrorHandlers();
    const struct {
        const char* what;
        // Can be rethrown any number of times, so one error serves both routes.
        std::exception_ptr error;
        int eventsPerRoute;
        const char* type;
        const char* value;
        // Not looked at when no event is expected, which is why those cases leave it null.
        Json extra;
    } cases[] = {
        {"an unexpected typed error, with its code", std::make_exception_ptr(OpError("no clip c9")),
         1, "OpError", "no clip c9", Json{{"scope", "unhandledrejection"}, {"code", "op"}}},
        {"any other exception, by its own type",
         std::make_exception_ptr(std::out_of_range("frame 90 past /home/ann/a.mp4")), 1,
         "std::out_of_range", "frame 90 past [path]", Json{{"scope", "unhandledrejection"}}},
        {"an expected typed error is an outcome", std::make_exception_ptr(ProjectClosingError()), 0,
         "", "", nullptr},
        {"a cancellation is an outcome", std::make_exception_ptr(AbortError("user stop")), 0, "",
         "", nullptr},
        {"a thrown int says nothing", std::make_exception_ptr(42), 0, "", "", nullptr},
        {"a plain std::exception says nothing", std::make_exception_ptr(std::exception()), 0, "",
         "", nullptr},
    };
    for (const auto& c : cases) {
        receiver.clear();
        fireAndForget(failWith(c.error));   // a task nobody awaits
        reportUnhandledException(c.error);  // a throwing listener
        settle();
        const auto posts = receiver.posts();
        ASSERT_EQ(posts.size(), std::size_t(2 * c.eventsPerRoute)) << c.what;
        for (const auto& post : posts) {
            EXPECT_EQ(post.json["exception"]["type"], c.type) << c.what;
            EXPECT_EQ(post.json["exception"]["value"], c.value) << c.what;
            EXPECT_EQ(post.json["extra"], c.extra) << c.what;
        }
    }
}

class ErrorReporting : public test::ReportingTest {};

// Reporting needs a usable address and a build that is not for development. Plain http is accepted
// for loopback hosts and refused for others, https is accepted for any host in the table, and
// blanks around an address are ignored.
TEST_F(ErrorReporting, StaysOffWithoutARealAddressOrInADevelopmentBuild) {
    const struct {
        const char* what;
        // Changes options that would otherwise work, so a refusal is due to this one change.
        std::function<void(ErrorReportingOptions&)> change;
        bool on;
    } cases[] = {
        {"no address", [](auto& o) { o.address = ""; }, false},
        {"a blank address", [](auto& o) { o.address = "  \t"; }, false},
        {"a development build", [](auto& o) { o.developmentBuild = true; }, false},
        {"plain http to a remote host", [](auto& o) { o.address = "http://reports.example.com/e"; },
         false},
        {"another scheme", [](auto& o) { o.address = "ftp://127.0.0.1/e"; }, false},
        {"not an address", [](auto& o) { o.address = "reports"; }, false},
        {"https anywhere", [](auto& o) { o.address = "https://reports.example.com/e"; }, true},
        {"http to the IPv6 loopback", [](auto& o) { o.address = "http://[::1]:9/e"; }, true},
        {"a loopback address with blanks around it",
         [](auto& o) { o.address = " " + o.address + " "; }, true},
    };
    for (const auto& c : cases) {
        auto options = reportingToReceiver();
        c.change(options);
        EXPECT_EQ(initErrorReporting(options), c.on) << c.what;
        EXPECT_EQ(errorReportingEnabled(), c.on) << c.what;
        setCorrelation({"proj_1", "tr_1", "gpt-x"});
        // The ids are available whether reporting is on or off, and the model id is not part of
        // this body.
        EXPECT_EQ(correlationBody(), (Json{{"project_id", "proj_1"}, {"transcript_id", "tr_1"}}))
            << c.what;
        if (!c.on) {
            identifyUser("token");
            captureErrorMessage("nobody hears this");
            captureError(std::runtime_error("nor this"));
            // Checked without waiting: while reporting is off, a capture must not even be queued.
            EXPECT_EQ(pendingReports(), 0u) << c.what;
        }
        shutdownErrorReporting();
    }
    // Only the report sent once reporting is on arrives.
    turnOn();
    captureErrorMessage("heard");
    settle();
    const auto posts = receiver.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].json["exception"]["value"], "heard");
    // The user named in the refused cases must not surface in a report sent later.
    EXPECT_FALSE(posts[0].json.contains("user"));
}

// One full event is checked field by field: ids, tool names and error text pass, while paths, the
// prompt and the user's token do not. A second event then shows what is left when there are no ids
// and no user.
TEST_F(ErrorReporting, AnEventCarriesIdsAndMetadataNeverContent) {
    // The event id is random hex digits (with this seed it holds "abc"), so the token is one
    // that no hex digits or time stamp can hold.
    const ScopedRandomSeed seed(8);
    turnOn();
    // The model id is 300 characters long and is cut to 200 in the tags below.
    setCorrelation({"proj_1", "tr_1", std::string(300, 'm')});
    identifyUser("Token-of-Ana");
    // Captured away from the main thread, as a worker would.
    std::thread worker([] {
        captureError(
            std::runtime_error("export failed writing /home/ann/Exports/Trip.mp4: disk full"),
            Json{{"prompt", "cut the boring parts"},
                 {"clip_ids", Json::array({"c1", "c2"})},
                 {"tool", "export"}});
    });
    // Once the thread is joined the capture has been made, so settle() cannot finish too early.
    worker.join();
    settle();

    auto posts = receiver.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/api/events");
    EXPECT_EQ(posts[0].contentType, "application/json");
    const Json& event = posts[0].json;
    // A missing id becomes an empty string and fails the length check instead of throwing.
    const auto id = event.value("event_id", std::string());
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(event.value("timestamp", "")),
                                      Qt::ISODateWithMs)
                    .isValid());
    EXPECT_EQ(event["release"], test::TEST_RELEASE);
    EXPECT_EQ(event["environment"], "test");
    EXPECT_EQ(event["level"], "error");
    // The path alone is replaced, and the cause after it stays readable.
    EXPECT_EQ(event["exception"], (Json{{"type", "std::runtime_error"},
                                        {"value", "export failed writing [path]: disk full"}}));
    EXPECT_EQ(event["tags"], (Json{{"project_id", "proj_1"},
                                   {"transcript_id", "tr_1"},
                                   {"model_id", std::string(200, 'm')}}));
    // SHA-256 of "Token-of-Ana" starts ae43a73787ded745: the token itself never leaves.
    EXPECT_EQ(event["user"], (Json{{"id", "ae43a73787ded745"}}));
    // The value under "prompt" is replaced but its key is kept, so a reader can tell that
    // something was there.
    EXPECT_EQ(event["extra"], (Json{{"prompt", "[scrubbed]"},
                                    {"clip_ids", Json::array({"c1", "c2"})},
                                    {"tool", "export"}}));
    // Searches the raw body, so the token is found even in a field that this test does not know.
    EXPECT_EQ(posts[0].body.find("Token-of-Ana"), std::string::npos);

    // Cleared ids and user leave an event with neither; an event with nothing to say is
    // not sent at all.
    identifyUser(std::nullopt);
    setCorrelation({});
    captureErrorMessage("second");
    captureErrorMessage("   ");
    captureError(std::exception());
    settle();
    posts = receiver.posts();
    // The receiver was not cleared, so this is the first event plus "second". The blank message
    // and the bare exception added nothing.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].json["exception"], (Json{{"type", "Error"}, {"value", "second"}}));
    // Tags stay as an empty object, whereas user and extra are left out altogether.
    EXPECT_EQ(posts[1].json["tags"], Json::object());
    EXPECT_FALSE(posts[1].json.contains("user"));
    EXPECT_FALSE(posts[1].json.contains("extra"));
}

// Reporting must not make trouble worse: a refused post is not repeated, a flood is capped, and a
// post without an answer ends by itself.
TEST_F(ErrorReporting, AFailingOrSilentServiceCostsNothing) {
    turnOn();
    // One post per event whatever the answer: no retry, no redirect followed.
    for (auto answer : {ErrorReceiver::Answer::Accept, ErrorReceiver::Answer::Fail,
                        ErrorReceiver::Answer::Redirect}) {
        receiver.clear();
        receiver.setAnswer(answer);
        for (int i = 0; i < 3; ++i) captureErrorMessage("failure " + std::to_string(i));
        settle();
        const auto posts = receiver.posts();
        // A single retry for each failure would make this 6.
        EXPECT_EQ(posts.size(), 3u) << int(answer);
        for (const auto& post : posts) EXPECT_EQ(post.path, "/api/events") << int(answer);
    }

    // A service that never answers holds at most eight posts; the rest are dropped.
    receiver.clear();
    receiver.setAnswer(ErrorReceiver::Answer::Never);
    for (int i = 0; i < 20; ++i) captureErrorMessage("error loop " + std::to_string(i));
    // Of the 20 messages 8 are in flight and 12 are dropped. They are not queued, so the count
    // after the release is still 8.
    ASSERT_TRUE(test::spinUntil([] { return pendingReports() == MAX_REPORTS_IN_FLIGHT; }));
    receiver.release();
    settle();
    EXPECT_EQ(receiver.postCount(), MAX_REPORTS_IN_FLIGHT);

    // A post that gets no answer gives up after the timeout and frees its place.
    auto options = reportingToReceiver();
    options.timeout = std::chrono::milliseconds(100);
    // Called while reporting is already on, to put the shorter timeout in force.
    ASSERT_TRUE(initErrorReporting(options));
    receiver.setAnswer(ErrorReceiver::Answer::Never);
    captureErrorMessage("unanswered");
    // Comes before the release on purpose: the receiver is still silent, so the timeout has to end
    // the wait.
    settle();
    receiver.release();
}

}  // namespace
}  // namespace reelmint
