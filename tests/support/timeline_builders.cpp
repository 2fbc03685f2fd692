/*
 * Builds timeline documents as JSON and turns them into model objects. clip() and track() make the
 * pieces, doc() wraps them in a frames document, and legacySeconds() derives the seconds form from
 * such a document. refusal() turns a thrown OpError into text a test can compare.
 */
#include "support/timeline_builders.h"

#include "timeline/model/op_error.h"
#include "timeline/model/time_units.h"

namespace reelmint::test {

Json clip(const std::string& id, double in, double out, Json extra) {
    Json c = {{"id", id}, {"timeline_in", jsonNumber(in)}, {"timeline_out", jsonNumber(out)}};
    // Set after the defaults, so extra can replace them, the id included.
    for (auto& [key, value] : extra.items()) c[key] = value;
    return c;
}

Json track(const std::string& id, const std::string& kind, Json clips, Json extra) {
    Json t = {{"id", id}, {"kind", kind}, {"z", 0}};
    for (auto& [key, value] : extra.items()) t[key] = value;
    // Set last, so the clips argument wins over a "clips" key in extra.
    t["clips"] = std::move(clips);
    return t;
}

TimelinePtr doc(Json tracks, double fps) {
    return Timeline::fromJson({{"units", "frames"},
                               {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", fps}}},
                               {"tracks", std::move(tracks)},
                               {"failures", Json::array()}});
}

TimelinePtr legacySeconds(const TimelinePtr& frames, std::mt19937* jitter) {
    const TimelinePtr seconds = toSecondsView(frames);
    const double fps = canvasFps(*frames);
    // At 30 fps the offset is at most 0.015 s, below the half frame of about 0.0167 s, so rounding
    // to the nearest frame undoes it.
    std::uniform_real_distribution<double> offset(-0.45 / fps, 0.45 / fps);
    std::vector<TrackPtr> tracks;
    for (const TrackPtr& track : seconds->tracks()) {
        std::vector<ClipPtr> clips;
        for (const ClipPtr& c : track->clips())
            clips.push_back(c->edited([&](Json& json) {
                // Without jitter the clip keeps the times toSecondsView gave it.
                if (jitter == nullptr) return;
                for (const char* key : {"source_in", "source_out", "timeline_in", "timeline_out"})
                    if (json.contains(key) && json[key].is_number())
                        json[key] = json[key].get<double>() + offset(*jitter);
            }));
        tracks.push_back(Track::make(track->fields(), std::move(clips)));
    }
    // `units` where the frames document has it.
    Json fields = Json::object();
    for (const auto& [key, value] : frames->fields().items())
        fields[key] = key == "units" ? Json("seconds") : seconds->fields().at(key);
    return Timeline::make(std::move(fields), std::move(tracks));
}

// Exceptions other than OpError pass through to the caller.
std::string refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const OpError& e) {
        return e.what();
    }
    return "(no refusal)";
}

}  // namespace reelmint::test
