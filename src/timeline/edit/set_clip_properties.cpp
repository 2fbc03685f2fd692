/*
 * Applies one prepared property plan to a list of clips. For each clip the new properties are
 * written into a JSON copy, the scale is bounded, the source window or length is worked out from
 * that merged copy, and the finished clip replaces the old one in a single step. Linked partners
 * come afterwards, because they follow the finished clip's speed, edges and window. Clips are
 * handled in list order on the same draft, so a later one sees what the earlier ones changed.
 */
#include "timeline/edit/set_clip_properties.h"

#include "lib/numbers.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/clip_properties.h"
#include "timeline/edit/draft_edits.h"
#include "timeline/edit/link_rules.h"
#include "timeline/edit/op_scope.h"
#include "timeline/edit/placement.h"
#include "timeline/edit/track_lock.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/time_units.h"

namespace reelmint {

namespace {

std::optional<double> numberIn(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && isNum(*it) ? std::optional(it->get<double>()) : std::nullopt;
}

// Only a JSON boolean counts; a 1 or the text "true" reads as false.
bool trueIn(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_boolean() && it->get<bool>();
}

// An absent, non-numeric or zero speed becomes 1. A negative speed passes through, which is why
// the retiming below tests for `speed > 0`.
double speedIn(const Json& json) {
    const std::optional<double> speed = numberIn(json, "speed");
    return speed && *speed != 0 ? *speed : 1;
}

// Works on top-level keys: an object value replaces the stored one whole and is not merged into
// it.
void writeProps(Json& json, const Json& props) {
    for (const auto& [key, value] : props.items()) {
        if (value.is_null())
            json.erase(key);
        else
            json[key] = value;
    }
}

void updateOne(TimelineDraft& draft, const std::string& id, const ClipPropertyPlan& plan,
               const SourceLengths& sourceLengths, const SourceDims& sourceDims,
               std::vector<std::string>& notes) {
    const ClipRef ref = requireClip(draft.tracks(), id);
    // Partners and the old span are taken before the clip is replaced, since the drag at the end
    // compares old edges with new ones.
    const std::vector<ClipRef> partners = linkPartners(draft.tracks(), *ref.clip);
    const FrameSpan before{clipStart(*ref.clip), clipEnd(*ref.clip)};
    Json json = ref.clip->json();
    writeProps(json, plan.props);
    // The bound needs the clip as it will be, so it runs after the properties are written.
    if (setsScale(plan.props)) {
        std::vector<std::string> clampNotes;
        clampMagnification(draft.fields().value("canvas", Json()), json, id, sourceDims,
                           clampNotes);
        detail::addDistinct(notes, clampNotes);
    }

    // The flags and numbers from here on are read from the merged copy, so a loop or speed set by
    // this very plan already counts.
    const bool fills = trueIn(json, "loop") || trueIn(json, "stretch");
    const bool positiveDuration = plan.durationRaw && *plan.durationRaw > 0;
    const std::optional<double> sourceIn = numberIn(json, "source_in");
    const std::optional<double> sourceOut = numberIn(json, "source_out");
    // Looping or stretched clips do not take this route. Otherwise a named edge leads here, or a
    // positive duration on a clip with an in-point; a duration on a clip without one is a plain
    // resize.
    const bool usesWindow = !fills && (plan.namesEdge || (positiveDuration && sourceIn));
    const std::optional<double> start = numberIn(json, "timeline_in");
    const std::optional<double> end = numberIn(json, "timeline_out");
    const double speed = speedIn(json);
    std::optional<SourceWindow> window;
    if (usesWindow && start && end) {
        SourceWindowState state;
        state.sourceIn = sourceIn;
        state.sourceOut = sourceOut;
        state.length = *end - *start;
        state.speed = speed;
        state.speedChanged = plan.speedChanged;
        // Without an entry the footage length stays unknown.
        const auto known = sourceLengths.find(id);
        state.totalFrames = known == sourceLengths.end() ? std::nullopt : known->second;
        const SourceWindowResult resolved = resolveSourceWindow(plan.window, state);
        window = SourceWindow{resolved.sourceIn, resolved.sourceOut};
        json["source_in"] = jsonNumber(resolved.sourceIn);
        json["source_out"] = jsonNumber(resolved.sourceOut);
        // The start stays fixed and the end follows the resolved length, which may differ from the
        // one asked for.
        json["timeline_out"] = jsonNumber(*start + resolved.length);
        detail::addDistinct(notes, resolved.notes);
    } else if (positiveDuration && start) {
        json["timeline_out"] = jsonNumber(*start + *plan.durationRaw);
    } else if (plan.speedChanged && !plan.explicitLen && sourceIn && sourceOut && start &&
               speed > 0) {
        // The same source content plays at the new speed.
        json["timeline_out"] = jsonNumber(*start + jsRound((*sourceOut - *sourceIn) / speed));
    }

    const ClipPtr updated = Clip::make(std::move(json));
    detail::replaceClip(draft, ref, updated);

    if (plan.speedChanged || plan.explicitLen || plan.namesEdge) {
        // Partners get the speed before their edges are dragged. If the clip ended up without a
        // speed key, theirs is removed too.
        if (plan.speedChanged) {
            const Json* newSpeed = updated->find("speed");
            for (const ClipRef& partner : partners) {
                const ClipPtr current = draft.track(partner.track).clips().at(partner.index);
                detail::replaceClip(draft, partner,
                                    newSpeed != nullptr ? current->with("speed", *newSpeed)
                                                        : current->without("speed"));
            }
        }
        dragLinkPartnersBySource(draft, partners, *updated, before,
                                 {clipStart(*updated), clipEnd(*updated)}, window);
    }
    // Fade and volume go to audio partners alone. Each partner is read afresh from the draft, as
    // writing to the earlier copy would undo the speed and edge changes made above.
    for (const char* key : {"fade", "volume"}) {
        const auto value = plan.props.find(key);
        if (value == plan.props.end()) continue;
        for (const ClipRef& partner : partners) {
            const ClipPtr current = draft.track(partner.track).clips().at(partner.index);
            if (current->kind() != "audio") continue;
            detail::replaceClip(
                draft, partner,
                value->is_null() ? current->without(key) : current->with(key, *value));
        }
    }
}

}  // namespace

Json setClipProperties(TimelineDraft& draft, const std::vector<std::string>& clipIds,
                       const ClipPropertyPlan& plan, const SourceLengths& sourceLengths,
                       const SourceDims& sourceDims) {
    const detail::OpScope scope(draft);
    std::vector<std::string> notes;
    for (const std::string& id : clipIds)
        updateOne(draft, id, plan, sourceLengths, sourceDims, notes);
    // The count is the number of ids passed in, so an id listed twice counts twice.
    return scope.finish(draft, {{"updated", clipIds.size()}}, std::move(notes));
}

}  // namespace reelmint
