// A conversation as a long session leaves it, for the benchmarks of the chat session file
// and of the chat's saves.
#pragma once

#include <string>
#include <vector>

#include "generated_timeline.h"
#include "project/transcript_file.h"
#include "project/transcript_shaping.h"

namespace reelmint::bench {

// `turns` turns on the 1,000-clip timeline, each one clip edit: 2 × `turns` checkpoint
// entries, each turn's timeline after it being the next turn's checkpoint, as in a session.
inline reelmint::ClientSession editedConversation(int turns) {
    reelmint::TimelinePtr timeline = generatedTimeline(1000);
    std::vector<reelmint::Turn> history;
    for (int i = 0; i < turns; ++i) {
        reelmint::Turn& turn = history.emplace_back();
        turn.id = "turn-" + std::to_string(i);
        turn.userText = "nudge clip " + std::to_string(i);
        turn.parts = {{{"kind", "tool_call"}, {"call_id", turn.id}, {"name", "nudge_clip"}},
                      {{"kind", "tool_result"}, {"call_id", turn.id}, {"ok", true}}};
        turn.status = reelmint::TurnStatus::Done;
        turn.checkpoint = timeline;
        const std::size_t index = static_cast<std::size_t>(i) % timeline->tracks().size();
        const reelmint::TrackPtr& track = timeline->tracks()[index];
        std::vector<reelmint::ClipPtr> clips = track->clips();
        if (!clips.empty()) clips[0] = clips[0]->with("label", "edit " + std::to_string(i));
        timeline = timeline->withTrack(index, track->withClips(std::move(clips)));
        turn.timelineAfter = timeline;
    }
    reelmint::ClientSession session;
    session.transcriptId = "chat-bench";
    session.requests = reelmint::buildRequests(history);
    return session;
}

}  // namespace reelmint::bench
