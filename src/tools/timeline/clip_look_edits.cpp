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

std::string idText(const Json& id) {
    return id.is_string() ? id.get<std::string>() : id.dump();
}

std::optional<double> numberAt(const Json& clip, const char* key) {
    const auto it = clip.find(key);
    if (it == clip.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

void setOrErase(Json& clip, const std::string& key, const Json& value) {
    if (value.is_null())
        clip.erase(key);
    else
        clip[key] = value;
}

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

bool setsScale(const Json& props) {
    const auto transform = props.find("transform");
    if (transform == props.end() || !transform->is_object()) return false;
    return transform->contains("scale") || transform->contains("scale_x") ||
           transform->contains("scale_y");
}

Json withNotes(Json result, const std::vector<std::string>& notes) {
    if (auto joined = joinNotes(notes)) result["notes"] = *joined;
    return result;
}

}  // namespace

Json setClipPropertiesEdit(TimelineDraft& draft, const Json& clipIds, const ClipPropertyPlan& plan,
                           const SourceLengthMap& sourceLengths, const SourceDimsMap& sourceDims) {
    std::vector<std::string> notes;
    const bool positiveDuration = plan.durationRaw && *plan.durationRaw > 0;
    const bool patchesSound = plan.props.contains("fade") || plan.props.contains("volume");
    int updated = 0;
    for (const Json& rawId : clipIds) {
        const std::string id = idText(rawId);
        const ClipRef ref = requireClip(draft.tracks(), id);
        const FrameSpan before{clipStart(*ref.clip), clipEnd(*ref.clip)};
        Json clip = ref.clip->json();

        // Every value replaces the clip's whole value; null removes the key.
        for (const auto& [key, value] : plan.props.items()) setOrErase(clip, key, value);
        if (setsScale(plan.props)) clampMagnification(canvasOf(draft), clip, id, sourceDims, notes);

        const bool fills =
            clip.value("loop", Json()) == true || clip.value("stretch", Json()) == true;
        const auto sourceIn = numberAt(clip, "source_in");
        const auto sourceOut = numberAt(clip, "source_out");
        const auto start = numberAt(clip, "timeline_in");
        const auto end = numberAt(clip, "timeline_out");
        const double storedSpeed = numberAt(clip, "speed").value_or(0);
        const double speed = storedSpeed == 0 ? 1 : storedSpeed;
        // A bare duration never gives a clip without one (text, a still) a source window.
        const bool usesWindow = !fills && (plan.namesEdge || (positiveDuration && sourceIn));

        std::optional<SourceWindow> window;
        if (usesWindow && start) {
            SourceWindowState state;
            state.sourceIn = sourceIn;
            state.sourceOut = sourceOut;
            state.length = end.value_or(*start) - *start;
            state.speed = speed;
            state.speedChanged = plan.speedChanged;
            if (auto found = sourceLengths.find(id); found != sourceLengths.end())
                state.totalFrames = found->second;
            const SourceWindowResult resolved = resolveSourceWindow(plan.window, state);
            clip["source_in"] = jsonNumber(resolved.sourceIn);
            clip["source_out"] = jsonNumber(resolved.sourceOut);
            clip["timeline_out"] = jsonNumber(*start + resolved.length);
            window = SourceWindow{resolved.sourceIn, resolved.sourceOut};
            for (const std::string& note : resolved.notes)
                if (std::find(notes.begin(), notes.end(), note) == notes.end())
                    notes.push_back(note);
        } else if (positiveDuration && start) {
            clip["timeline_out"] = jsonNumber(*start + *plan.durationRaw);
        } else if (plan.speedChanged && !plan.explicitLen && sourceIn && sourceOut && start &&
                   speed > 0) {
            // The same source content plays at the new speed.
            clip["timeline_out"] = jsonNumber(*start + jsRound((*sourceOut - *sourceIn) / speed));
        }

        // Partners are told apart from the clip by identity: find them before it is replaced.
        const std::vector<ClipRef> partners = linkPartners(draft.tracks(), *ref.clip);
        writeClip(draft, ref, clip);
        if (plan.speedChanged || plan.explicitLen || plan.namesEdge) {
            if (plan.speedChanged) {
                for (const ClipRef& partner : partners) {
                    const ClipPtr current = draft.track(partner.track).clips().at(partner.index);
                    Json moved = current->json();
                    moved["speed"] = clip["speed"];
                    writeClip(draft, partner, std::move(moved));
                }
            }
            const Clip written(clip);
            dragLinkPartners(draft, partners, before, {clipStart(written), clipEnd(written)},
                             window);
        }
        // Sound settings reach the clip's linked audio, which is where they are heard.
        if (patchesSound) {
            for (const ClipRef& partner : partners) {
                const ClipPtr current = draft.track(partner.track).clips().at(partner.index);
                if (current->kind() != "audio") continue;
                Json sound = current->json();
                for (const char* key : {"fade", "volume"})
                    if (plan.props.contains(key)) setOrErase(sound, key, plan.props[key]);
                writeClip(draft, partner, std::move(sound));
            }
        }
        ++updated;
    }
    return withNotes({{"updated", updated}}, notes);
}

Json setKeyframesEdit(TimelineDraft& draft, const std::string& clipId,
                      const KeyframeRequest& request, const SourceDimsMap& sourceDims) {
    const ClipRef ref = requireClip(draft.tracks(), clipId);
    const double fps = canvasFps(draft.fields());
    const Json& rows = request.keyframes;
    const std::string& property = request.property;
    Json clip = ref.clip->json();
    Json result = {{"property", property}, {"n", rows.size()}};
    std::vector<std::string> notes;

    auto writePath = [&](std::string_view path, Json value) {
        Json patch = writeAnim(clip, path, std::move(value));
        for (auto& [key, stored] : patch.items()) clip[key] = std::move(stored);
    };
    if (property == "position") {
        if (rows.empty()) {
            if (auto transform = clip.find("transform");
                transform != clip.end() && transform->is_object()) {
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
        const Json current = clip.contains(field) ? clip[field] : Json::array();
        Resolved stack = updateEffectStack(current, add, remove, kindForClip(ref.clip->kind()));
        if (!stack.ok()) throw OpError(stack.error);
        if (stack.value.empty())
            clip.erase(field);
        else
            clip[field] = stack.value;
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
