/*
 * Builds media clips for the edit tests and runs an edit operation as one transition over a base
 * document. run() turns the transition into an Outcome, and the two table functions compare that
 * Outcome with the expected lanes, result keys or error text. Each table row is run from the base
 * it is given, not from the result of the row before it.
 */
#include "edit_ops_fixture.h"

#include <gtest/gtest.h>

#include "timeline/commit/timeline_transition.h"

namespace reelmint::ops_test {

using test::lanes;
using test::namedClip;

Json media(const std::string& name, const std::string& kind, double in, double out, Json extra,
           double sourceIn) {
    Json c = namedClip(name, in, out,
                       {{"kind", kind},
                        {"media_ref", "m_" + name + ".mp4"},
                        {"source_in", sourceIn},
                        {"source_out", sourceIn + out - in}});
    // Extras are merged last and replace defaults of the same key, which is how a pair swaps its
    // own file name for the shared m_pair.mp4.
    for (auto& [key, value] : extra.items()) c[key] = value;
    return c;
}

Json pairVideo(const std::string& name, double in, double out, const char* group) {
    return media(name, "video", in, out, {{"media_ref", "m_pair.mp4"}, {"link_group", group}});
}
Json pairAudio(const std::string& name, double in, double out, const char* group) {
    return media(name, "audio", in, out, {{"media_ref", "m_pair.mp4"}, {"link_group", group}});
}

Outcome run(const TimelinePtr& base, const Op& op) {
    Outcome out;
    const TimelineTransitionResult r =
        applyTimelineTransition(base, "edit", [&](TimelineDraft& draft) {
            // The record is kept as soon as the operation returns, so it can be filled even when
            // the transition then fails; lanes and next stay empty in that case.
            out.result = op(draft);
            return out.result;
        });
    out.ok = r.ok;
    out.error = r.error;
    if (r.ok) {
        out.lanes = lanes(r.next);
        out.next = r.next;
    }
    return out;
}

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const Outcome out = run(c.base, c.op);
        ASSERT_TRUE(out.ok) << c.name << ": " << out.error;
        for (const auto& [id, text] : c.lanes)
            EXPECT_EQ(out.lanes.at(id), text) << c.name << " " << id;
        if (!c.result.is_object()) continue;
        for (auto& [key, value] : c.result.items())
            EXPECT_EQ(out.result.value(key, Json()), value) << c.name << " " << key;
    }
}

void expectRefusals(const TimelinePtr& base, const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        const Outcome out = run(base, c.op);
        EXPECT_FALSE(out.ok) << (c.error != nullptr ? c.error : "a hostile value");
        if (c.error != nullptr) {
            EXPECT_EQ(out.error, c.error);
        }
    }
}

}  // namespace reelmint::ops_test
