/*
 * Checks the session marker within one process, using a clock that is moved by hand and a settings
 * file in a temporary folder. options() gives the watch access to both, so a watch must not
 * outlive the fixture. One test stores a marker and looks at what the next start makes of it, the
 * other follows a running watch through a heartbeat, a change of project and its removal. Reports
 * travel on their own, so settle() comes before posts are counted.
 */
#include "observability/crash_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <optional>

#include "lib/local_storage.h"
#include "reporting_fixture.h"

namespace reelmint {
namespace {

constexpr std::int64_t NOW = 1'700'000'000'000;

class CrashWatch : public test::ReportingTest {
protected:
    // No marker and an unreadable one both come back empty.
    std::optional<Json> marker() const {
        const auto text = storage.getItem(SESSION_MARKER_KEY);
        return text ? parseJson(*text) : std::nullopt;
    }

    CrashWatchOptions options() {
        CrashWatchOptions o;
        o.release = "tovel-client@2.0.0";
        // Reads the member on each call, so assigning to clock also moves time for a watch that is
        // already running.
        o.now = [this] { return clock; };
        o.storage = &storage;
        return o;
    }

    QTemporaryDir dir;
    // Uses the folder's path in its initializer and must therefore stay below dir.
    LocalStorage storage{dir.filePath(QStringLiteral("prefs.ini"))};
    std::int64_t clock = NOW;
    const std::int64_t pid = ::getpid();
};

// The running time is aliveAt minus startedAt: 70000 - 10000 gives 60000 and a report, while 10900
// - 10000 gives 900 and none. A negative span counts as 0, and a marker that cannot be read has no
// span at all. The 2000 ms case is reported although its pid is this process's own.
TEST_F(CrashWatch, AMarkerLeftBehindIsReportedWhenTheSessionRanLongEnough) {
    turnOn();
    const struct {
        const char* what;
        std::optional<std::string> stored;
        bool reported;
        std::optional<double> ranForMs;
    } cases[] = {
        {"no marker: a clean shutdown or a first start", std::nullopt, false, std::nullopt},
        {"a failed launch", R"({"startedAt":10000,"aliveAt":10900})", false, 900},
        {"a crash a minute in",
         R"({"startedAt":10000,"aliveAt":70000,"projectId":"p1","release":"r0"})", true, 60000},
        {"a crash of a session that had this process's id",
         R"({"startedAt":10000,"aliveAt":12000,"pid":)" + std::to_string(pid) + "}", true, 2000},
        {"a clock that went back", R"({"startedAt":70000,"aliveAt":10000})", false, 0},
        {"not JSON", "{startedAt: 10000", false, std::nullopt},
        {"a text startedAt", R"({"startedAt":"10000","aliveAt":70000})", false, std::nullopt},
        {"not an object", "[10000,70000]", false, std::nullopt},
    };
    for (const auto& c : cases) {
        receiver.clear();
        if (c.stored)
            storage.setItem(SESSION_MARKER_KEY, *c.stored);
        else
            storage.removeItem(SESSION_MARKER_KEY);

        const CrashCheck check = startCrashWatch(options());
        EXPECT_EQ(check.reportedCrash, c.reported) << c.what;
        EXPECT_EQ(check.ranForMs, c.ranForMs) << c.what;
        // Whatever was there, this session's own marker replaces it.
        EXPECT_EQ(marker(), (Json{{"startedAt", NOW},
                                  {"aliveAt", NOW},
                                  {"release", "tovel-client@2.0.0"},
                                  {"pid", pid}}))
            << c.what;
        settle();
        EXPECT_EQ(receiver.postCount(), c.reported ? 1u : 0u) << c.what;
    }

    // The last case above sent nothing, so the one post expected here comes from this start.
    storage.setItem(SESSION_MARKER_KEY,
                    R"({"startedAt":10000,"aliveAt":70000,"projectId":"p1","release":"r0"})");
    startCrashWatch(options());
    settle();
    const auto posts = receiver.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].json["exception"],
              (Json{{"type", "Error"}, {"value", "Previous session ended without shutting down"}}));
    EXPECT_EQ(
        posts[0].json["extra"],
        (Json{{"ran_for_ms", 60000},
              {"project_id", "p1"},
              {"previous_release", "r0"},
              {"likely_cause", "process died (out of memory, native abort, or force-quit)"}}));
}

// Ownership goes by the pid in the marker. The watch updates and removes a marker with its own pid
// and keeps its hands off another's.
TEST_F(CrashWatch, OnlyThisSessionsOwnMarkerIsTouched) {
    auto opts = options();
    opts.heartbeat = std::chrono::milliseconds(5);
    auto watch = installCrashWatch(opts);

    clock = NOW + 5000;
    // The clock stands still at this value, so the stamps become equal as soon as one heartbeat
    // has written.
    ASSERT_TRUE(test::spinUntil([&] { return marker() && (*marker())["aliveAt"] == clock; }));
    clock = NOW + 6000;
    noteSessionProject("proj_1");
    // Read without waiting, so noting a project has to write the marker at once, with a fresh
    // aliveAt, instead of leaving it to the next beat.
    EXPECT_EQ(marker(), (Json{{"startedAt", NOW},
                              {"aliveAt", NOW + 6000},
                              {"release", "tovel-client@2.0.0"},
                              {"pid", pid},
                              {"projectId", "proj_1"}}));
    noteSessionProject(std::nullopt);
    EXPECT_FALSE(marker()->contains("projectId"));

    // Another process's marker is left exactly as it is, and outlives this watch. (Its pid
    // is above any Linux pid, so it can never be a live instance at the next start.)
    const std::string theirs = R"({"startedAt":1,"aliveAt":2,"pid":4194305})";
    storage.setItem(SESSION_MARKER_KEY, theirs);
    noteSessionProject("proj_2");
    watch.reset();
    // Compares the raw text, so even rewriting the same values in another order would fail.
    EXPECT_EQ(storage.getItem(SESSION_MARKER_KEY), theirs);

    // This session's own marker goes with the watch.
    watch = installCrashWatch(opts);
    // The new watch has replaced the other process's marker with its own, which is the one removed
    // next.
    ASSERT_TRUE(marker());
    watch.reset();
    EXPECT_FALSE(marker());
}

}  // namespace
}  // namespace reelmint
