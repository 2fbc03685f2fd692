/*
 * Applies JSON patches to a track's flags and layer number. setTrack handles one patch and
 * setTracks a list, both through applyPatch, which finds the track, checks and converts the
 * values, and only then writes them. A missing or null key leaves the stored value alone.
 */
#include "timeline/edit/track_flags.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "timeline/edit/clip_lookup.h"
#include "timeline/model/op_error.h"

namespace reelmint {

namespace {

constexpr const char* FLAGS[] = {"mute", "hidden", "sync_locked", "locked", "solo"};
// Integers a JSON number holds exactly.
constexpr double MAX_Z = 9007199254740991.0;

// Any non-empty string is true, even "false", and so are arrays and objects; 0, NaN, null and ""
// are false.
bool truthy(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) {
        const double number = value.get<double>();
        return number != 0 && !std::isnan(number);
    }
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return !value.is_null();
}

std::string patchTrackId(const Json& patch) {
    if (patch.is_object())
        if (const auto it = patch.find("track_id"); it != patch.end() && it->is_string())
            return it->get<std::string>();
    return {};
}

std::string applyPatch(TimelineDraft& draft, const Json& patch) {
    const std::string id = patchTrackId(patch);
    const std::optional<std::size_t> track = findTrack(draft.tracks(), id);
    if (!track) throw OpError("track '" + id + "' not found");
    // Values are collected here first, so a bad z throws before any flag of the same patch is
    // written.
    Json updates = Json::object();
    for (const char* flag : FLAGS)
        if (const auto it = patch.find(flag); it != patch.end() && !it->is_null())
            updates[flag] = truthy(*it);
    if (const auto it = patch.find("z"); it != patch.end() && !it->is_null()) {
        // Truncates towards zero: 2.7 gives 2 and -2.7 gives -2. A non-number becomes NAN and so
        // fails the check below, which must precede the integer cast because casting NaN or a
        // value out of range is undefined.
        const double z = it->is_number() ? std::trunc(it->get<double>()) : NAN;
        if (!std::isfinite(z) || std::abs(z) > MAX_Z)
            throw OpError("z must be a whole number of layers (got " + it->dump() + ")");
        updates["z"] = static_cast<std::int64_t>(z);
    }
    if (!updates.empty()) {
        Json& fields = draft.editTrackFields(*track);
        for (auto& [key, value] : updates.items()) fields[key] = value;
    }
    return id;
}

}  // namespace

Json setTrack(TimelineDraft& draft, const Json& patch) {
    return {{"track_id", applyPatch(draft, patch)}};
}

Json setTracks(TimelineDraft& draft, const std::vector<Json>& patches) {
    Json ids = Json::array();
    // Patches land in order, so a later one wins where two set the same key of one track, and that
    // id is then listed twice.
    for (const Json& patch : patches) ids.push_back(applyPatch(draft, patch));
    return {{"track_ids", std::move(ids)}};
}

}  // namespace reelmint
