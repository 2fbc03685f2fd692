// The update check, through the host command and the editor's checkForUpdate, against the
// stand-in release host: what each feed answers, and that every failure of the check is
// "no update" for the editor with one debug line.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/lib/host_bridge.h"
#include "host/lib/updater.h"
#include "support/log_capture.h"
#include "support/run_until_done.h"
#include "support/update_feed.h"
#include "update/update.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;

// The debug line is this text, a space and the command's own error, compared in full by the
// failure test.
constexpr const char* CHECK_FAILED = "[update] check failed (staying on the installed build)";

// Builds a feed without notes or date, so a case has them only when it passes them in extra. A key
// in extra replaces one already there, which is how a case puts a wrong type in place.
Json feed(const std::string& version, Json extra = Json::object()) {
    Json body = test::UpdateFeedServer::feedFor(version, "https://example.com/reelmint.zip",
                                                "c2lnbmF0dXJl");
    body.erase("notes");
    body.erase("pub_date");
    for (auto& [key, value] : extra.items()) body[key] = value;
    return body;
}

class UpdateCheck : public ::testing::Test {
protected:
    // The command's answer (the value, or the failure text) and what the editor makes of it.
    struct Outcome {
        // A successful check that finds nothing newer holds a JSON null here; the optional is
        // empty only when the command failed, and then error has the text.
        std::optional<Json> value;
        std::string error;
        std::optional<UpdateInfo> editor;
        std::vector<std::string> debug;
    };

    // Without an endpoint the rig's own server is asked. An empty string is different: it stands
    // for a build that has no feed.
    Outcome check(const std::string& current, std::optional<std::string> endpoint = {}) {
        const std::unique_ptr<Updater> updater = rig.updater(current, endpoint);
        HostCommands commands;
        updater->addCommands(commands);
        // The override ends with this scope. It is declared after the updater and the commands, so
        // it is destroyed before them and the bridge never outlives what it calls.
        const auto bridge = hostBridgeSeam().overrideForScope(bridgeTo(commands));
        Outcome outcome;
        const HostReply reply = test::runUntilDone(commands.invoke("check_for_update"), 30s);
        if (reply.ok())
            outcome.value = reply.value;
        else
            outcome.error = reply.error;
        // Capturing starts after the direct call, so the debug lines collected belong to the
        // editor's check alone.
        const test::LogCapture log("reelmint.update");
        outcome.editor = test::runUntilDone(checkForUpdate(), 30s);
        outcome.debug = log.debugLines();
        return outcome;
    }

    test::UpdateRig rig;
};

TEST_F(UpdateCheck, ANewerReleaseIsOfferedAndAnyOtherIsNot) {
    struct Case {
        const char* what;
        Json feed;
        std::string current;
        Json answer;  // null: none newer
    };
    // Expected answers go through updateInfoJson, so key order matches when the dumps are compared
    // as text.
    const auto offer = [](std::string version, std::string current, std::string notes,
                          std::string date) {
        return updateInfoJson({version, current, notes, date});
    };
    // Version parts compare as numbers: 0.9.0 is older than 0.12.0 although its text sorts later,
    // and rc.10 is newer than rc.9. Dates are rewritten, not converted: 17:05:09.120+02:00 keeps
    // its hour and offset and becomes 17:05:09.12 +02:00:00. The hour loses its leading zero, and
    // a fraction loses its trailing zeros but keeps one digit, so .000000 becomes .0.
    const Case cases[] = {
        {"newer",
         feed("0.13.0", {{"notes", "Faster exports."}, {"pub_date", "2025-03-04T07:05:09Z"}}),
         "0.12.0", offer("0.13.0", "0.12.0", "Faster exports.", "2025-03-04 7:05:09.0 +00:00:00")},
        {"the same version", feed("0.12.0"), "0.12.0", nullptr},
        {"older by number, not by text", feed("0.9.0"), "0.12.0", nullptr},
        {"newer by number, not by text", feed("0.12.0"), "0.9.0", offer("0.12.0", "0.9.0", "", "")},
        {"a pre-release of the running version", feed("1.0.0-rc.1"), "1.0.0", nullptr},
        {"the release after its pre-release", feed("1.0.0"), "1.0.0-rc.1",
         offer("1.0.0", "1.0.0-rc.1", "", "")},
        {"numeric identifiers by number", feed("1.0.0-rc.10"), "1.0.0-rc.9",
         offer("1.0.0-rc.10", "1.0.0-rc.9", "", "")},
        {"build metadata does not count", feed("0.12.0+linux.7"), "0.12.0", nullptr},
        {"a fraction and an offset",
         feed("0.13.0", {{"pub_date", "2025-03-04T17:05:09.120+02:00"}}), "0.12.0",
         offer("0.13.0", "0.12.0", "", "2025-03-04 17:05:09.12 +02:00:00")},
        {"lower-case letters, trailing zeros",
         feed("0.13.0", {{"pub_date", "2025-12-31t23:59:59.000000z"}}), "0.12.0",
         offer("0.13.0", "0.12.0", "", "2025-12-31 23:59:59.0 +00:00:00")},
        {"a negative offset", feed("0.13.0", {{"pub_date", "2025-03-04T07:05:09-05:30"}}), "0.12.0",
         offer("0.13.0", "0.12.0", "", "2025-03-04 7:05:09.0 -05:30:00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.server.setFeed(c.feed.dump());
        const Outcome outcome = check(c.current);
        // Having nothing newer is a success too, so a value is required in every case, null
        // included.
        ASSERT_TRUE(outcome.value) << outcome.error;
        // Keys in order, as the editor receives them.
        EXPECT_EQ(outcome.value->dump(), c.answer.dump());
        EXPECT_EQ(outcome.editor, updateInfoFromJson(c.answer));
        EXPECT_TRUE(outcome.debug.empty());
    }
}

TEST_F(UpdateCheck, AFailedCheckIsNoUpdateWithOneDebugLine) {
    // Once stopped, the server still gives its URL but nothing answers there.
    test::UpdateFeedServer down;
    down.stop();
    // The version is newer and the feed well formed, so the missing platform entry is the one
    // reason to fail. The expected text names linux, which ties this case to a Linux build.
    Json otherMachine = feed("0.13.0");
    otherMachine["platforms"] =
        Json{{"windows-x86_64", {{"url", "https://x/y.zip"}, {"signature", "c2ln"}}}};
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::optional<std::string> endpoint;
        std::string error;  // the start of the command's failure
    };
    // The body and status of a case with its own endpoint are not what it tests: that check goes
    // to the endpoint given, not to the rig's server.
    const Case cases[] = {
        {"the host is down", "", 200, down.feedUrl(), "could not reach the update server"},
        {"a server error", "oops", 500, std::nullopt, "the release feed answered with status: 500"},
        {"not JSON", "{\"version\":", 200, std::nullopt, "the release feed is malformed"},
        {"a version that is a number", R"({"version":13,"platforms":{}})", 200, std::nullopt,
         "the release feed is malformed: \"version\" is not text"},
        {"notes that are not text", feed("0.13.0", {{"notes", 7}}).dump(), 200, std::nullopt,
         "the release feed is malformed: \"notes\" is not text"},
        {"no release for this machine", otherMachine.dump(), 200, std::nullopt,
         "the release feed is malformed: no release for linux-"},
        {"not a semantic version", feed("0.13").dump(), 200, std::nullopt,
         "the release feed is malformed: \"0.13\" is not a semantic version"},
        {"an unreadable date", feed("0.13.0", {{"pub_date", "yesterday"}}).dump(), 200,
         std::nullopt, "the release feed is malformed: \"pub_date\""},
        {"a redirect to plain http elsewhere", "", 302, std::nullopt,
         "the update server redirected to http://192.0.2.1/updates/latest.json"},
        {"plain http to another host", "", 200, "http://192.0.2.1/updates/latest.json",
         "updates are fetched over https only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.server.setFeed(c.body, c.status,
                           c.status == 302 ? "http://192.0.2.1/updates/latest.json" : "");
        const Outcome outcome = check("0.12.0", c.endpoint);
        EXPECT_FALSE(outcome.value);
        // rfind from position 0 is a starts-with test, since the end of a message can vary. The
        // debug line below is then compared with the whole text.
        EXPECT_EQ(outcome.error.rfind(c.error, 0), 0u) << outcome.error;
        EXPECT_EQ(outcome.editor, std::nullopt);
        ASSERT_EQ(outcome.debug.size(), 1u);
        EXPECT_EQ(outcome.debug[0], std::string(CHECK_FAILED) + " " + outcome.error);
    }

    // A build without a feed asks nobody.
    const int before = rig.server.hits("/updates/latest.json");
    const Outcome unconfigured = check("0.12.0", "");
    EXPECT_EQ(unconfigured.error, "the updater is not configured: this build has no release feed");
    EXPECT_EQ(unconfigured.editor, std::nullopt);
    EXPECT_EQ(rig.server.hits("/updates/latest.json"), before);
}

}  // namespace
}  // namespace reelmint
