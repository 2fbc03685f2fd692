/*
 * Builds the node trees of a new document: an empty timeline, and separately the two lanes, which
 * the caller has to add itself.
 */
#include "timeline/model/starter_timeline.h"

#include <cmath>

namespace reelmint {

TimelinePtr emptyTimeline(double width, double height, double fps) {
    Json fields = Json::object();
    fields["units"] = "frames";
    // Truncation drops the fraction rather than rounding, so an fps of 29.97 is stored as 29.
    fields["canvas"] = {{"width", jsonNumber(std::trunc(width))},
                        {"height", jsonNumber(std::trunc(height))},
                        {"fps", jsonNumber(std::trunc(fps))}};
    // This array stays empty because child nodes are passed to make as pointers.
    fields["tracks"] = Json::array();
    fields["failures"] = Json::array();
    return Timeline::make(std::move(fields), {});
}

std::vector<TrackPtr> starterTracks() {
    auto lane = [](const char* id, const char* kind) {
        Json fields = Json::object();
        fields["id"] = id;
        fields["kind"] = kind;
        fields["z"] = 0;
        fields["clips"] = Json::array();
        return Track::make(std::move(fields), {});
    };
    return {lane("v1", "video"), lane("a1", "audio")};
}

}  // namespace reelmint
