/*
 * Changes how clips look by rewriting their JSON on a draft. Each edit looks a clip up, works on a
 * copy of its JSON and stores the result through writeClip, where the track lock is checked, so a
 * refusal before that point leaves the clip as it was. The two list edits write clip by clip: if
 * the third id is refused, the first two are already on the draft, and the caller's commit must
 * drop that draft.
 */
#include "tools/timeline/clip_look_edits.h"

#include <algorithm>
#include <vector>

#include "lib/numbers.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/effect_registry.h"
#include "timeline/edit/frame_span.h"
#include "timeline/edit/link_rules.h"
#include "timeline/edit/placement.h"
#include "timeline/edit/track_lock.h"
#include "timeline/model/animation.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/op_error.h"
#include "timeline/model/time_units.h"

namespace reelmint {

namespace {

// A number 7 is looked up as "7" and null as "null", so the lookup has a name to work with instead
// of a type error.
std::string idText(const Json& id) {
    return id.is_string() ? id.get<std::string>() : id.dump();
}

// The reference points into the draft's own fields, or at a shared null when there is no canvas,
// so it must not be kept across an edit of those fields.
const Json& canvasOf(const TimelineDraft& draft) {
    static const Json none;
    const auto it = draft.fields().find("canvas");
    return it == draft.fields().end() ? none : *it;
}

// Replaces the clip at `at` on a track that may be edited.
void writeClip(TimelineDraft& draft, const ClipRef& at, Json json) {
    assertEditable(draft.track(at.track));
    draft.setClip(at.track, at.index, Clip::make(std::move(json)));
}

Json withNotes(Json result, const std::vector<std::string>& notes) {
    if (auto joined = joinNotes(notes)) result["notes"] = *joined;
    return result;
}

}  // namespace

Json setKeyframesEdit(TimelineDraft& draft, const std::string& clipId,
                      const KeyframeRequest& request, const SourceDims& sourceDims) {
    const ClipRef ref = requireClip(draft.tracks(), clipId);
    const double fps = canvasFps(draft.fields());
    const Json& rows = request.keyframes;
    const std::string& property = request.property;
    Json clip = ref.clip->json();
    Json result = {{"property", property}, {"n", rows.size()}};
    std::vector<std::string> notes;

    // writeAnim answers with top-level keys to replace, which are merged into `clip` at once. The
    // second call for a position therefore starts from a clip that already holds the x curve and
    // does not lose it.
    auto writePath = [&](std::string_view path, Json value) {
        Json patch = writeAnim(clip, path, std::move(value));
        for (auto& [key, stored] : patch.items()) clip[key] = std::move(stored);
    };
    if (property == "position") {
        if (rows.empty()) {
            if (auto transform = clip.find("transform");
                transform != clip.end() && transform->is_object()) {
                // Only x and y go, so other keys under position survive. {"x": 10, "y": 20}
                // empties the object, and it is then removed instead of staying behind as {}.
                if (auto position = transform->find("position");
                    position != transform->end() && position->is_object()) {
                    position->erase("x");
                    position->erase("y");
                    if (position->empty()) transform->erase(position);
                }
            }
            result["cleared"] = true;
        } else {
            writePath("transform.position.x", keyframeCurve(rows, "x", fps));
            writePath("transform.position.y", keyframeCurve(rows, "y", fps));
        }
    } else if (property.starts_with("scale")) {
        // The property name itself is the key under transform. Clearing it skips the magnification
        // guard, which runs only once a new curve is in the clip for it to measure.
        if (rows.empty()) {
            if (auto transform = clip.find("transform");
                transform != clip.end() && transform->is_object())
                transform->erase(property);
        } else {
            writePath("transform." + property, keyframeCurve(rows, "v", fps));
            clampMagnification(canvasOf(draft), clip, clipId, sourceDims, notes);
        }
    } else if (rows.empty()) {
        clip.erase(property);
    } else {
        clip[property] = keyframeCurve(rows, "v", fps);
    }
    writeClip(draft, ref, std::move(clip));
    return withNotes(std::move(result), notes);
}

Json applyEffectsEdit(TimelineDraft& draft, const Json& clipIds, const Json& add,
                      const Json& remove) {
    Json effects = Json::object();
    int updated = 0;
    for (const Json& rawId : clipIds) {
        const std::string id = idText(rawId);
        const ClipRef ref = requireClip(draft.tracks(), id);
        Json clip = ref.clip->json();
        const std::string field(effectsField(ref.clip->kind()));
        // A clip without the field starts from an empty list, and a stack that ends empty is
        // stored by dropping the field again.
        const Json current = clip.contains(field) ? clip[field] : Json::array();
        Resolved stack = updateEffectStack(current, add, remove, kindForClip(ref.clip->kind()));
        if (!stack.ok()) throw OpError(stack.error);
        if (stack.value.empty())
            clip.erase(field);
        else
            clip[field] = stack.value;
        // Results are keyed by id while the count goes by pass: ["a", "a"] gives updated 2 and one
        // entry for "a", holding the later stack.
        effects[id] = stack.value;
        writeClip(draft, ref, std::move(clip));
        ++updated;
    }
    return {{"updated", updated}, {"effects", effects}};
}

Json applyColorEdit(TimelineDraft& draft, const Json& clipIds, const Json& patch, bool reset) {
    Json colors = Json::object();
    int updated = 0;
    for (const Json& rawId : clipIds) {
        const std::string id = idText(rawId);
        const ClipRef ref = requireClip(draft.tracks(), id);
        Json clip = ref.clip->json();
        const Json current = clip.contains("color") ? clip["color"] : Json();
        Json grade = applyGradePatch(current, patch, reset);
        // An empty grade is stored as no "color" key. The receipt still lists the clip with its
        // empty grade, which tells the caller it was cleared.
        if (grade.empty())
            clip.erase("color");
        else
            clip["color"] = grade;
        colors[id] = std::move(grade);
        writeClip(draft, ref, std::move(clip));
        ++updated;
    }
    return {{"updated", updated}, {"color", colors}};
}

}  // namespace reelmint
