// The snapshot that goes with feedback: what it reads, what it sheds over the cap and in
// which order, and a report sent through the chat to the stand-in backend.
#include "store/chat/feedback_bundle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat_fixture.h"
#include "lib/text.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "support/timeline_builders.h"

namespace reelmint {
namespace {

using test::runUntilDone;

// Stands for the content of a media file. The text is distinctive, so finding it anywhere in a
// payload would mean that media was sent along.
constexpr const char* MEDIA = "MEDIA-BYTES-0xCAFE";

// `n` requests whose texts hold `chars` characters each.
Json requests(int n, std::size_t chars, const std::string& unit = "r") {
    // The ids run from "turn-0" upwards, so the last element is the newest request. The length is
    // given in UTF-16 units and rounded up to whole repeats of the unit: 5 with an emoji of 2
    // units gives three emoji, a length of 6.
    Json list = Json::array();
    for (int i = 0; i < n; ++i) {
        std::string text;
        const std::size_t unitLength = utf16Length(unit);
        for (std::size_t length = 0; length < chars; length += unitLength) text += unit;
        list.push_back({{"id", "turn-" + std::to_string(i)},
                        {"message", {{"text", text}, {"attachments", Json::array()}}}});
    }
    return list;
}

// A timeline with a single text clip, whose text is there to give it the wanted size.
TimelinePtr timelineOf(std::size_t chars) {
    return test::doc(Json::array(
        {test::track("t1", "text",
                     Json::array({test::clip(
                         "c1", 0, 30, {{"kind", "text"}, {"text", std::string(chars, 't')}})}))}));
}

// What is expected to be left in the bundle: the two manifests, the timeline, and the number of
// requests.
struct Kept {
    bool project, library, timeline;
    std::size_t requests;
};

TEST(FeedbackBundle, ShedsManifestsThenTimelineThenOldRequestsOverTheCap) {
    const std::size_t cap = feedback::MAX_BYTES;
    struct Case {
        const char* what;
        std::size_t libraryChars, timelineChars;
        Json transcript;
        Kept kept;
    };
    // A text of cap characters is over the limit as soon as the JSON around it is added. In the
    // third case the small manifests go first although the timeline is what is too large, since
    // shedding follows a fixed order. In the fourth, 30 requests of cap / 25 make 1.2 times the
    // cap even with the rest gone, while the last 20 make 0.8 and fit. The emoji come to two
    // thirds of the cap in UTF-16 units, but to four thirds in bytes.
    const std::vector<Case> cases = {
        {"everything fits", 10, 10, requests(30, 100), {true, true, true, 30}},
        {"a large catalogue sheds the manifests",
         cap,
         10,
         requests(30, 100),
         {false, false, true, 30}},
        {"a large timeline sheds it and the manifests",
         10,
         cap,
         requests(30, 100),
         {false, false, false, 30}},
        {"a long conversation keeps its last 20 requests",
         10,
         10,
         requests(30, cap / 25),
         {false, false, false, 20}},
        // Sizes count UTF-16 code units, not bytes: 4-byte emoji count 2 each.
        {"characters, not bytes, count", 10, 10, requests(2, cap / 3, "😀"), {true, true, true, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto memory = std::make_shared<test::MemoryFs>();
        memory->addFile("/p/demo/internals/project.json", R"({"name": "Demo"})");
        memory->addFile("/p/demo/internals/library.json",
                        toJsonText(Json{{"version", 1},
                                        {"clips", Json::array()},
                                        {"note", std::string(c.libraryChars, 'l')}},
                                   0));
        memory->addFile("/p/demo/library/clip.mp4", MEDIA);
        const auto store = ProjectStoreAccess::create("/p/demo", memory);
        const FeedbackBundle bundle =
            runUntilDone(buildFeedbackBundle(store, c.transcript, timelineOf(c.timelineChars)));

        // Tested first in both conditions below, so a bundle without manifests is not dereferenced
        // and counts as having neither.
        const bool manifests = bundle.manifests.has_value();
        EXPECT_EQ(manifests && bundle.manifests->contains("project"), c.kept.project);
        EXPECT_EQ(manifests && bundle.manifests->contains("library"), c.kept.library);
        EXPECT_EQ(bundle.timeline.has_value(), c.kept.timeline);
        ASSERT_TRUE(bundle.transcript && bundle.transcript->is_array());
        EXPECT_EQ(bundle.transcript->size(), c.kept.requests);
        // The newest requests are the ones kept.
        EXPECT_EQ(bundle.transcript->back()["id"], c.transcript.back()["id"]);
        if (manifests) {
            EXPECT_EQ((*bundle.manifests)["project"], Json({{"name", "Demo"}}));
        }
    }
}

TEST(FeedbackBundle, SkipsWhatIsMissingOrCorruptAndNeverCarriesMedia) {
    auto memory = std::make_shared<test::MemoryFs>();
    memory->addFile("/p/demo/internals/project.json", "{corrupt");
    memory->addFile("/p/demo/internals/library.json",
                    R"({"version": 1, "clips": [{"id": "m1", "path": "library/clip.mp4"}]})");
    memory->addFile("/p/demo/library/clip.mp4", MEDIA);
    const auto store = ProjectStoreAccess::create("/p/demo", memory);

    const FeedbackBundle corrupt =
        runUntilDone(buildFeedbackBundle(store, requests(1, 5), timelineOf(5)));
    ASSERT_TRUE(corrupt.manifests);
    // The unreadable project file leaves no key behind, not even a null, and does not keep the
    // readable catalogue from being sent.
    EXPECT_EQ(*corrupt.manifests,
              Json({{"library",
                     parseJson(*memory->fileText("/p/demo/internals/library.json")).value()}}));
    FeedbackPayload payload;
    payload.bundle = corrupt;
    // Searches the whole payload as it would be sent, not just the manifests. The catalogue names
    // the clip's path, which may go along; the content of the file may not.
    EXPECT_EQ(toJsonText(feedbackPayloadJson(payload), 0).find(MEDIA), std::string::npos);
    // The corrupt file is read, never moved aside.
    EXPECT_EQ(memory->fileText("/p/demo/internals/project.json"), "{corrupt");

    // No store, no timeline, a transcript that is no list: only the transcript goes.
    const FeedbackBundle bare =
        runUntilDone(buildFeedbackBundle(nullptr, Json{{"requests", 3}}, nullptr));
    EXPECT_FALSE(bare.manifests);
    EXPECT_FALSE(bare.timeline);
    // A transcript that is no list has no requests to count or drop, so it is passed on as it
    // came.
    EXPECT_EQ(bare.transcript, Json({{"requests", 3}}));
    // A project without state files sends no manifests at all.
    const auto empty = ProjectStoreAccess::create("/p/none", std::make_shared<test::MemoryFs>());
    // The optional itself is empty here, not an object without keys, so the receiver can tell that
    // there were no state files.
    EXPECT_FALSE(runUntilDone(buildFeedbackBundle(empty, Json::array(), nullptr)).manifests);
}

using ChatFeedbackTest = test::ChatFixture;

TEST_F(ChatFeedbackTest, AReportCarriesTheRequestsListAndACappedBundle) {
    memory->addFile(std::string(DIR) + "/internals/project.json", R"({"name": "Demo"})");
    // A catalogue too large to go along.
    memory->addFile(std::string(DIR) + "/internals/library.json",
                    toJsonText(Json{{"version", 1},
                                    {"clips", Json::array()},
                                    {"note", std::string(feedback::MAX_BYTES, 'l')}},
                               0));
    // The answer has to be waiting before the message is sent, because the chat asks for it during
    // sendAndWait(). This one exchange is the single request expected in the transcript.
    server.enqueue("/inference/stream", test::round(test::textAnswer("Hello.")));
    sendAndWait("hi");

    ASSERT_TRUE(runUntilDone(chat->sendFeedback(FeedbackKind::Report, "it broke")));
    // Checked with ASSERT because the line below takes the first recorded request, which must
    // exist.
    ASSERT_EQ(server.count("/telemetry/feedback"), 1u);
    const Json body = server.requestsTo("/telemetry/feedback")[0].json();
    EXPECT_EQ(body["kind"], "report");
    EXPECT_EQ(body["note"], "it broke");
    EXPECT_EQ(body["project_id"], ID);
    const Json& bundle = body["bundle"];
    ASSERT_TRUE(bundle["transcript"].is_array());
    ASSERT_EQ(bundle["transcript"].size(), 1u);
    EXPECT_EQ(bundle["transcript"][0]["message"]["text"], "hi");
    // Dropping the manifests was enough to get under the cap, so the timeline goes along
    // unchanged.
    EXPECT_EQ(bundle["timeline"], liveTimeline()->toJson());
    // What was shed is missing from the JSON altogether, not sent as null.
    EXPECT_FALSE(bundle.contains("manifests"));
}

}  // namespace
}  // namespace reelmint
