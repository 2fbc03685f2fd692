#include "support/timeline_builders.h"

namespace reelmint::test {

Json clip(const std::string& id, double in, double out, Json extra) {
    Json c = {{"id", id}, {"timeline_in", jsonNumber(in)}, {"timeline_out", jsonNumber(out)}};
    for (auto& [key, value] : extra.items()) c[key] = value;
    return c;
}

Json track(const std::string& id, const std::string& kind, Json clips, Json extra) {
    Json t = {{"id", id}, {"kind", kind}, {"z", 0}};
    for (auto& [key, value] : extra.items()) t[key] = value;
    t["clips"] = std::move(clips);
    return t;
}

TimelinePtr doc(Json tracks, double fps) {
    return Timeline::fromJson({{"units", "frames"},
                               {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", fps}}},
                               {"tracks", std::move(tracks)},
                               {"failures", Json::array()}});
}

}  // namespace reelmint::test
