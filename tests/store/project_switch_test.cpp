// The controlled switch over a scripted closer: where each switch goes, what it closes, and
// what it leaves for the failed-close dialog.
#include "store/project_switch.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/close_coordinator.h"
#include "store/project_notice.h"
#include "store/route_store.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

using Target = std::optional<std::string>;

TEST(ProjectPath, EscapesTheIdAsAUriComponent) {
    const std::pair<Target, std::string> cases[] = {
        {"my project", "/p/my%20project"},
        {"a/b", "/p/a%2Fb"},
        {"\xC3\xA9", "/p/%C3%A9"},  // é, byte by byte
        {"it's(1)!", "/p/it's(1)!"},
        {"-_.~*", "/p/-_.~*"},
        {"50%#?&=+", "/p/50%25%23%3F%26%3D%2B"},
        {std::nullopt, "/"},
    };
    // Besides the escaping, the path has to lead back to the same id: "a/b" becomes "/p/a%2Fb" and
    // reads as "a/b" again.
    for (const auto& [target, path] : cases) {
        EXPECT_EQ(projectPath(target), path) << target.value_or("(none)");
        if (target) {
            EXPECT_EQ(currentProjectId(path), target) << path;
        }
    }
}

TEST(ProjectPath, TheCurrentProjectIsTheUnescapedTextAfterP) {
    // The slash after p decides: "/p" names no project, while "/p/" names one with an empty id.
    // Text that can't be unescaped as a whole comes back unchanged instead of being refused.
    const std::pair<std::string, Target> cases[] = {
        {"/", std::nullopt}, {"/settings", std::nullopt}, {"/p", std::nullopt},
        {"/p/", ""},         {"/p/a%2fb", "a/b"},  // lower-case escapes read too
        {"/p/100%", "100%"},                       // a broken escape: the text as it stands
        {"/p/%FF", "%FF"},                         // not UTF-8 once unescaped
    };
    for (const auto& [route, id] : cases) EXPECT_EQ(currentProjectId(route), id) << route;
}

// Closes by script: each id answers with the outcome set for it (clean by default).
struct ScriptedCloser {
    std::map<std::string, bool> outcome;
    std::vector<std::string> closed;

    ProjectCloser closer() {
        ProjectCloser c;
        // The lambda keeps a pointer to this object, so the script has to outlive the closers made
        // from it. The id is logged before the outcome is looked up, so a failed close is in
        // `closed` too.
        c.close = [this](std::string id) -> QCoro::Task<bool> {
            closed.push_back(id);
            const auto it = outcome.find(id);
            co_return it == outcome.end() || it->second;
        };
        return c;
    }
};

class ProjectSwitchTest : public ::testing::Test {
protected:
    // Builds a new closer for each call but points at the fixture's own stores, so successive
    // switches in one case share the route, the pending close and the notice.
    CloseFlow flow() { return {script.closer(), &routes, &coordinator, &notice}; }
    void go(Target target) { runUntilDone(useProjectSwitch(flow())(std::move(target))); }

    ScriptedCloser script;
    RouteStore routes;
    CloseCoordinator coordinator;
    ProjectNoticeStore notice;
};

TEST_F(ProjectSwitchTest, NavigatesOnlyAfterACleanCloseAndOtherwiseRaisesTheDialog) {
    struct Case {
        const char* name;
        std::string from;
        Target target;
        bool closeSucceeds;
        std::string route;
        std::vector<std::string> closed;
        std::optional<PendingClose> pending;
    };
    const Case cases[] = {
        {"no project open", "/", "B", true, "/p/B", {}, std::nullopt},
        {"same project", "/p/A", "A", true, "/p/A", {}, std::nullopt},
        {"clean switch", "/p/A", "B", true, "/p/B", {"A"}, std::nullopt},
        {"to the picker", "/p/A", std::nullopt, true, "/", {"A"}, std::nullopt},
        {"escaped id", "/p/my%20project", "B", true, "/p/B", {"my project"}, std::nullopt},
        {"failed close", "/p/A", "B", false, "/p/A", {"A"}, PendingClose{"A", "B"}},
        {"failed, to picker",
         "/p/A",
         std::nullopt,
         false,
         "/p/A",
         {"A"},
         PendingClose{"A", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set up before the counter is connected, so this navigation isn't counted.
        routes.navigate(c.from);
        coordinator.clearPending();
        // Assigning in place empties the log and the outcomes of the previous row.
        script = {};
        script.outcome["A"] = c.closeSucceeds;
        script.outcome["my project"] = c.closeSucceeds;
        int navigations = 0;
        const auto counted = QObject::connect(&routes, &RouteStore::navigated,
                                              [&](const std::string&) { ++navigations; });

        go(c.target);

        // Its lambda refers to a counter that ends with this pass of the loop, while `routes` goes
        // on.
        QObject::disconnect(counted);
        EXPECT_EQ(routes.current(), c.route);
        // The same project is navigated to again; a failed close does not move at all.
        EXPECT_EQ(navigations, c.pending ? 0 : 1);
        EXPECT_EQ(script.closed, c.closed);
        EXPECT_EQ(coordinator.pending(), c.pending);
        // Busy must be down again after a failed close as well as after a clean one.
        EXPECT_FALSE(coordinator.busy());
    }
}

TEST_F(ProjectSwitchTest, TheNoticeOfTheProjectLeftBehindGoesWithIt) {
    int changes = 0;
    QObject::connect(&notice, &ProjectNoticeStore::changed, [&] { ++changes; });
    notice.notify("first");
    notice.notify("This project is already open somewhere else.");
    EXPECT_EQ(notice.message(), "This project is already open somewhere else.");
    EXPECT_EQ(changes, 2);

    // Staying on the project, or failing to leave it, keeps its notice.
    routes.navigate("/p/A");
    // A is already open, so nothing is closed; the next switch does try to close it and fails.
    go("A");
    script.outcome["A"] = false;
    go("B");
    EXPECT_EQ(notice.message(), "This project is already open somewhere else.");

    // The failed switch left its pending close behind; it is cleared and the closer told to
    // succeed, so this second try really leaves A and takes the notice along.
    coordinator.clearPending();
    script.outcome["A"] = true;
    go("B");
    EXPECT_EQ(routes.current(), "/p/B");
    EXPECT_EQ(notice.message(), std::nullopt);

    notice.notify("Couldn't import a.mp4: gone");
    notice.clear();
    EXPECT_EQ(notice.message(), std::nullopt);
    const int before = changes;
    notice.clear();  // nothing shown: nothing to tell
    EXPECT_EQ(changes, before);
}

TEST_F(ProjectSwitchTest, AThrowingCloseCountsAsAFailedClose) {
    routes.navigate("/p/A");
    // Just the closer's close is replaced; the flow still points at the fixture's stores.
    CloseFlow throwing = flow();
    throwing.closer.close = [](std::string) -> QCoro::Task<bool> {
        throw std::runtime_error("disk gone");
        co_return true;
    };
    // runUntilDone() would rethrow an exception that got out of the switch, so this also checks
    // that the throw is turned into a pending close and not passed on.
    runUntilDone(switchProject(throwing, "B"));
    EXPECT_EQ(routes.current(), "/p/A");
    EXPECT_EQ(coordinator.pending(), (PendingClose{"A", "B"}));
}

}  // namespace
}  // namespace reelmint::test
