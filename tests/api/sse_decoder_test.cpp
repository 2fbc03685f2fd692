#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "api/sse.h"
#include "sse_framings.h"

namespace reelmint {
namespace {

using test::Framing;

std::vector<SSEMessage> decodeInPieces(const std::vector<std::string>& pieces,
                                       std::size_t maxEventBytes = 1 << 20) {
    std::vector<SSEMessage> events;
    SSEDecoder decoder(maxEventBytes);
    const SSEHandler collect = [&](SSEMessage m) { events.push_back(std::move(m)); };
    for (const std::string& piece : pieces) decoder.feed(piece, collect);
    decoder.finish(collect);
    return events;
}

void expectCleanEvents(const std::vector<SSEMessage>& events, const std::string& what) {
    const std::vector<SSEMessage> clean = test::cleanEvents();
    ASSERT_EQ(events.size(), clean.size()) << what;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        EXPECT_EQ(events[i].event, clean[i].event) << what << " #" << i;
        EXPECT_EQ(events[i].data, clean[i].data) << what << " #" << i;
    }
}

TEST(SSEDecoder, EveryFramingSplitAnywhereGivesTheCleanEvents) {
    for (const Framing& framing : test::framings()) {
        const std::string& body = framing.body;
        expectCleanEvents(decodeInPieces({body}), framing.name + " whole");
        // Two pieces split at every byte, including inside multi-byte characters and
        // between CR and LF.
        for (std::size_t cut = 0; cut <= body.size(); ++cut)
            expectCleanEvents(decodeInPieces({body.substr(0, cut), body.substr(cut)}),
                              framing.name + " cut at " + std::to_string(cut));
        std::vector<std::string> bytes;
        for (char c : body) bytes.emplace_back(1, c);
        expectCleanEvents(decodeInPieces(bytes), framing.name + " byte by byte");
    }
}

TEST(SSEDecoder, DataThatIsNotJsonArrivesAsText) {
    const std::vector<SSEMessage> events =
        decodeInPieces({"data: [1, 2\n\n", "event: note\ndata: plain words\ndata: second line\n\n",
                        "data: \"quoted\"\n\n", "data: \xff\xfe\n\n",
                        "data: {\"text\":\"a\xff"
                        "b\"}\n\n"});
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].event, "message");
    EXPECT_EQ(events[0].data, Json("[1, 2"));
    EXPECT_EQ(events[1].event, "note");
    EXPECT_EQ(events[1].data, Json("plain words\nsecond line"));
    EXPECT_EQ(events[2].data, Json("quoted"));                    // valid JSON: a string
    EXPECT_EQ(events[3].data, Json("\xEF\xBF\xBD\xEF\xBF\xBD"));  // invalid UTF-8 replaced
    const Json repaired = Json{{"text",
                                "a\xEF\xBF\xBD"
                                "b"}};
    EXPECT_EQ(events[4].data, repaired);  // ... also before the JSON is read
}

TEST(SSEDecoder, AnEventAboveTheCeilingEndsTheRead) {
    const std::size_t ceiling = 1024;
    // An event just under the ceiling passes; over it, whether as one line that never ends
    // or as many data lines, the read fails instead of growing.
    EXPECT_EQ(decodeInPieces({"data: \"" + std::string(1000, 'a') + "\"\n\n"}, ceiling).size(), 1u);
    std::vector<std::string> endless(40, std::string(64, 'x'));
    EXPECT_THROW(decodeInPieces(endless, ceiling), std::length_error);
    std::vector<std::string> manyLines(40, "data: " + std::string(58, 'y') + "\n");
    EXPECT_THROW(decodeInPieces(manyLines, ceiling), std::length_error);
    // Many events that each fit never add up.
    std::vector<std::string> manyEvents(200, "data: " + std::string(100, 'z') + "\n\n");
    EXPECT_EQ(decodeInPieces(manyEvents, ceiling).size(), 200u);
}

}  // namespace
}  // namespace reelmint
