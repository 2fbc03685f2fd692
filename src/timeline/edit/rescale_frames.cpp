// Rescaling a frames document to a new canvas rate. Every clip edge goes to a whole frame
// near its exactly scaled place, and the result must validate wherever the document did:
// the validator's tolerance (0.05 s) is a whole frame or more at 24 fps and above, but only
// six tenths of one at 12, so overlaps and sped windows that sat inside it by a rounding
// must be placed on purpose.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/numbers.h"
#include "timeline/edit/canvas.h"
#include "timeline/edit/media_kind.h"
#include "timeline/model/animation.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/time_units.h"
#include "timeline/model/transitions.h"
#include "timeline/model/validation.h"

namespace reelmint {

namespace {

constexpr const char* RESCALED_CURVES[] = {"opacity", "rotate", "volume"};
constexpr const char* RESCALED_TRANSFORM_CURVES[] = {"scale", "scale_x", "scale_y"};
constexpr double NO_FRAME = -std::numeric_limits<double>::infinity();
constexpr double EPSILON = 1e-9;

double frameOr0(const std::optional<double>& value) {
    return value.value_or(0);
}

bool flagSet(const Json& clip, const char* key) {
    auto it = clip.find(key);
    return it != clip.end() && it->is_boolean() && it->get<bool>();
}

struct FrameScale {
    double factor;
    double r(double n) const { return jsRound(n * factor); }

    void number(Json& object, const char* key) const {
        auto it = object.find(key);
        if (it != object.end() && it->is_number()) *it = jsonNumber(r(it->get<double>()));
    }

    void curve(Json& value) const {
        if (!value.is_array()) return;
        for (auto& row : value)
            if (row.is_object()) number(row, "t");
        value = normalizeKeyframes(value);
    }

    void curves(Json& clip) const {
        for (const char* key : RESCALED_CURVES)
            if (auto it = clip.find(key); it != clip.end()) curve(*it);
        auto transform = clip.find("transform");
        if (transform == clip.end() || !transform->is_object()) return;
        for (const char* key : RESCALED_TRANSFORM_CURVES)
            if (auto it = transform->find(key); it != transform->end()) curve(*it);
        auto position = transform->find("position");
        if (position == transform->end() || !position->is_object()) return;
        for (const char* key : {"x", "y"})
            if (auto it = position->find(key); it != position->end()) curve(*it);
    }
};

bool soundOrTitle(const Clip& clip) {
    const Json* kind = clip.find("kind");
    return kind != nullptr && kind->is_string() && (*kind == "audio" || *kind == "text");
}

// The speed whose source window the validator holds to the clip's length, for a clip it
// checks so: a picture clip with a source window that neither loops nor stretches.
std::optional<double> paritySpeed(const Clip& clip) {
    const Json& json = clip.json();
    if (!json.is_object() || soundOrTitle(clip)) return std::nullopt;
    if (!json.contains("source_in") && !json.contains("source_out")) return std::nullopt;
    if (flagSet(json, "loop") || flagSet(json, "stretch")) return std::nullopt;
    const Json* speed = clip.find("speed");
    if (speed == nullptr || speed->is_null()) return 1.0;
    if (!speed->is_number() || !(speed->get<double>() > 0)) return std::nullopt;
    return speed->get<double>();
}

// A length whose derived source window, round(length x speed), is not empty and plays
// within the validator's tolerance of the length at `fps`.
bool windowFits(double length, double speed, double fps) {
    const double span = jsRound(length * speed);
    if (length < 1 || span < 1) return false;
    return std::abs(span / fps / speed - length / fps) <= TOL - EPSILON;
}

// How many frames a clip may overlap the one before it at `fps` and still validate.
double toleratedOverlap(double fps) {
    return std::max(0.0, std::floor(TOL * fps - EPSILON));
}

// A picture clip whose transition lets it overlap the clip before it by any amount.
bool overlapsByTransition(const Clip& clip) {
    return !soundOrTitle(clip) && parseTransitionIn(clip).has_value();
}

struct EdgePair {
    double start = 0;
    double end = 0;
};

// One track placed: where each clip (by list index) lands, how far each lands from its
// scaled place, the furthest of those, and the sum over the track.
struct TrackPlacement {
    std::vector<EdgePair> spans;
    std::vector<double> misses;
    double worst = 0;
    double cost = 0;
};

// Same-source members of one link group: the commit gives each its lead's length.
struct HeldGroup {
    std::vector<std::pair<std::size_t, ClipPtr>> members;  // track, clip
    ClipPtr lead;
    std::size_t leadTrack = 0;
    std::size_t leadIndex = 0;
};

class FrameRescale {
public:
    FrameRescale(TimelineDraft& draft, double factor)
        : draft_(draft), scale_{factor}, fps_(canvasFps(draft.fields()) * factor) {
        for (std::size_t t = 0; t < draft.trackCount(); ++t) {
            const auto& clips = draft.track(t).clips();
            std::vector<std::size_t> order(clips.size());
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return frameOr0(clips[a]->timelineIn()) < frameOr0(clips[b]->timelineIn());
            });
            orders_.push_back(std::move(order));
        }
    }

    void run() {
        std::vector<TrackPlacement> placed;
        for (std::size_t t = 0; t < draft_.trackCount(); ++t) placed.push_back(place(t));
        holdGroups(placed);
        if (!held_.empty()) {
            for (std::size_t t = 0; t < draft_.trackCount(); ++t) placed[t] = place(t);
            improve(placed);
        }
        for (std::size_t t = 0; t < draft_.trackCount(); ++t) write(t, placed[t]);
    }

private:
    double factor() const { return scale_.factor; }

    // The end nearest the exactly scaled one; for a sped clip, among the ends whose derived
    // source window still matches the length.
    double nearestEnd(const Clip& clip, double start, double end) const {
        const double rounded = std::max(scale_.r(end), start + 1);
        const std::optional<double> speed = paritySpeed(clip);
        if (!speed || !(fps_ > 0) || windowFits(rounded - start, *speed, fps_)) return rounded;
        const double exact = end * factor();
        std::optional<double> best;
        const double reach = 8 + std::ceil(2 / std::min(*speed, 1.0));
        for (double candidate = std::max(start + 1, rounded - reach); candidate <= rounded + reach;
             ++candidate) {
            if (!windowFits(candidate - start, *speed, fps_)) continue;
            if (!best || std::abs(candidate - exact) <= std::abs(*best - exact)) best = candidate;
        }
        return best.value_or(rounded);
    }

    // Where the clip may end when it starts at `start`.
    std::vector<double> ends(const Clip& clip, double start, double end) const {
        if (const auto held = held_.find(&clip); held != held_.end()) return {start + held->second};
        const double plain = std::max(scale_.r(end), start + 1);
        std::vector<double> out{plain - 1, plain, plain + 1, nearestEnd(clip, start, end)};
        const std::optional<double> speed = paritySpeed(clip);
        std::erase_if(out, [&](double e) {
            return e < start + 1 || (speed && fps_ > 0 && !windowFits(e - start, *speed, fps_));
        });
        return out;
    }

    // The track's clips placed together: every edge within `bound` frames of its scaled
    // place where that can be done at all, the smallest bound first (a frame), and among
    // such placements the one nearest the scaled places, plain rounding winning a tie.
    // Boundaries are rounded, not lengths, so rounding never accumulates along a track and
    // clips on other tracks that shared a boundary still share it. A clip that did not
    // overlap the one before it stays clear of it; one that overlapped it keeps any overlap
    // under a transition (any overlap validates there) and otherwise overlaps no more than
    // the new rate tolerates.
    TrackPlacement place(std::size_t t) const {
        const auto& clips = draft_.track(t).clips();
        const std::vector<std::size_t>& order = orders_[t];
        TrackPlacement out;
        out.spans.resize(clips.size());
        out.misses.resize(clips.size());
        if (order.empty()) return out;
        // The validator measures each clip against the one before it in order only.
        struct Node {
            double reach;  // the rescaled end of the clip before
            double cost;
            std::size_t parent;
            EdgePair span;
        };
        std::vector<double> sourceEnds(order.size(), NO_FRAME);  // of the clip before each
        for (std::size_t k = 1; k < order.size(); ++k)
            sourceEnds[k] = frameOr0(clips[order[k - 1]]->timelineOut());

        for (const double bound : {1.0, 1.5, 2.0, std::numeric_limits<double>::infinity()}) {
            std::vector<std::vector<Node>> layers(order.size());
            bool feasible = true;
            for (std::size_t k = 0; k < order.size() && feasible; ++k) {
                const Clip& clip = *clips[order[k]];
                const double start = frameOr0(clip.timelineIn());
                const double end = frameOr0(clip.timelineOut());
                const double exactStart = start * factor();
                const double exactEnd = end * factor();
                const double roundStart = scale_.r(start);
                const bool clear = start >= sourceEnds[k];
                const bool anyOverlap = overlapsByTransition(clip);
                const std::vector<Node> root{{NO_FRAME, 0, 0, {}}};
                const std::vector<Node>& before = k == 0 ? root : layers[k - 1];
                std::vector<Node>& layer = layers[k];
                for (std::size_t p = 0; p < before.size(); ++p) {
                    const Node& from = before[p];
                    // A sound or title may start before 0.
                    double lowest = start < 0 ? NO_FRAME : 0;
                    if (k > 0 && clear)
                        lowest = std::max(lowest, from.reach);
                    else if (k > 0 && !anyOverlap)
                        lowest = std::max(lowest, from.reach - toleratedOverlap(fps_));
                    for (const double at : {roundStart - 1, roundStart, roundStart + 1,
                                            std::max(roundStart, lowest)}) {
                        if (at < lowest) continue;
                        const double plainEnd = std::max(scale_.r(end), at + 1);
                        for (const double to : ends(clip, at, end)) {
                            const double miss =
                                std::max(std::abs(at - exactStart), std::abs(to - exactEnd));
                            if (miss > bound + EPSILON) continue;
                            const double cost =
                                from.cost + std::abs(at - exactStart) + std::abs(to - exactEnd) +
                                1e-6 * (std::abs(at - roundStart) + std::abs(to - plainEnd));
                            const double reach = to;
                            auto same =
                                std::find_if(layer.begin(), layer.end(),
                                             [&](const Node& n) { return n.reach == reach; });
                            if (same == layer.end())
                                layer.push_back({reach, cost, p, {at, to}});
                            else if (cost < same->cost)
                                *same = {reach, cost, p, {at, to}};
                        }
                    }
                }
                feasible = !layer.empty();
            }
            if (!feasible) continue;
            const std::vector<Node>& last = layers.back();
            std::size_t best = 0;
            for (std::size_t n = 1; n < last.size(); ++n)
                if (last[n].cost < last[best].cost) best = n;
            out.cost = last[best].cost;
            for (std::size_t k = order.size(); k-- > 0;) {
                const Node& node = layers[k][best];
                const Clip& clip = *clips[order[k]];
                const double miss =
                    std::max(std::abs(node.span.start - frameOr0(clip.timelineIn()) * factor()),
                             std::abs(node.span.end - frameOr0(clip.timelineOut()) * factor()));
                out.spans[order[k]] = node.span;
                out.misses[order[k]] = miss;
                out.worst = std::max(out.worst, miss);
                best = node.parent;
            }
            break;
        }
        return out;
    }

    // The furthest any member must land from its scaled place at this length, each member
    // placed on its own (a J or L offset apart).
    double groupMiss(const HeldGroup& group, double length) const {
        double worst = 0;
        for (const auto& [track, member] : group.members) {
            const double in = frameOr0(member->timelineIn()) * factor();
            const double out = frameOr0(member->timelineOut()) * factor();
            const double ideal = in - (length - (out - in)) / 2;
            double best = std::numeric_limits<double>::infinity();
            for (const double at : {std::floor(ideal), std::ceil(ideal)})
                best = std::min(best, std::max(std::abs(at - in), std::abs(at + length - out)));
            worst = std::max(worst, best);
        }
        return worst;
    }

    // Lengths near the lead's scaled one that its window allows.
    std::vector<double> groupLengths(const HeldGroup& group) const {
        const std::optional<double> speed = paritySpeed(*group.lead);
        const double exact =
            (frameOr0(group.lead->timelineOut()) - frameOr0(group.lead->timelineIn())) * factor();
        std::vector<double> out;
        for (double candidate = jsRound(exact) - 2; candidate <= jsRound(exact) + 2; ++candidate)
            if (candidate >= 1 && (!speed || !(fps_ > 0) || windowFits(candidate, *speed, fps_)))
                out.push_back(candidate);
        return out;
    }

    void hold(const HeldGroup& group, double length) {
        for (const auto& [track, member] : group.members) held_[member.get()] = length;
    }

    // Each group takes the length its lead was placed with, unless a member could then not
    // land within a frame of its place and another length lets it.
    void holdGroups(const std::vector<TrackPlacement>& placed) {
        std::map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> byGroup;
        std::vector<std::string> named;
        for (std::size_t t = 0; t < draft_.trackCount(); ++t) {
            const auto& clips = draft_.track(t).clips();
            for (std::size_t i = 0; i < clips.size(); ++i)
                if (const std::string* group = clipLinkGroup(*clips[i])) {
                    auto [it, added] = byGroup.try_emplace(*group);
                    if (added) named.push_back(*group);
                    it->second.emplace_back(t, i);
                }
        }
        const auto clipAt = [&](const std::pair<std::size_t, std::size_t>& at) {
            return draft_.track(at.first).clips()[at.second];
        };
        for (const std::string& name : named) {
            const auto& places = byGroup[name];
            if (places.size() < 2) continue;
            auto lead = places.front();
            for (const auto& at : places)
                if (clipKind(*clipAt(at)) != "audio") {
                    lead = at;
                    break;
                }
            const Json* source = clipAt(lead)->find("media_ref");
            if (source == nullptr || !source->is_string()) continue;
            HeldGroup group;
            group.lead = clipAt(lead);
            group.leadTrack = lead.first;
            group.leadIndex = lead.second;
            for (const auto& at : places)
                if (const Json* ref = clipAt(at)->find("media_ref"); ref && *ref == *source)
                    group.members.emplace_back(at.first, clipAt(at));
            const EdgePair& span = placed[lead.first].spans[lead.second];
            double length = span.end - span.start;
            if (groupMiss(group, length) > 1 + EPSILON)
                for (const double candidate : groupLengths(group))
                    if (groupMiss(group, candidate) < groupMiss(group, length) - EPSILON)
                        length = candidate;
            hold(group, length);
            for (const auto& member : group.members) groupOf_[member.second.get()] = groups_.size();
            groups_.push_back(std::move(group));
        }
    }

    // Where a track still puts an edge more than a frame from its place, the groups held
    // near it try their other lengths; one is kept when it brings every track it reaches
    // nearer.
    void improve(std::vector<TrackPlacement>& placed) {
        const auto score = [&](const std::vector<std::size_t>& tracks) {
            double worst = 0;
            double cost = 0;
            for (std::size_t t : tracks) {
                worst = std::max(worst, placed[t].worst);
                cost += placed[t].cost;
            }
            return std::pair(worst, cost);
        };
        const auto better = [](std::pair<double, double> a, std::pair<double, double> b) {
            if (a.first < b.first - EPSILON) return true;
            return a.first <= b.first + EPSILON && a.second < b.second - EPSILON;
        };
        for (int round = 0; round < 4; ++round) {
            bool changed = false;
            for (std::size_t t = 0; t < draft_.trackCount(); ++t) {
                if (placed[t].worst <= 1 + EPSILON) continue;
                const auto& clips = draft_.track(t).clips();
                const std::vector<std::size_t>& order = orders_[t];
                std::vector<std::size_t> nearby;
                for (std::size_t k = 0; k < order.size(); ++k) {
                    if (placed[t].misses[order[k]] <= 1 + EPSILON) continue;
                    for (std::size_t j = k >= 2 ? k - 2 : 0; j <= k + 2 && j < order.size(); ++j)
                        if (const auto g = groupOf_.find(clips[order[j]].get());
                            g != groupOf_.end())
                            if (std::find(nearby.begin(), nearby.end(), g->second) == nearby.end())
                                nearby.push_back(g->second);
                }
                for (std::size_t g : nearby) {
                    const HeldGroup& group = groups_[g];
                    std::vector<std::size_t> tracks{t};
                    for (const auto& [track, member] : group.members)
                        if (std::find(tracks.begin(), tracks.end(), track) == tracks.end())
                            tracks.push_back(track);
                    const double kept = held_.at(group.lead.get());
                    double bestLength = kept;
                    auto best = score(tracks);
                    std::vector<TrackPlacement> bestPlaced;
                    for (std::size_t u : tracks) bestPlaced.push_back(placed[u]);
                    for (const double candidate : groupLengths(group)) {
                        if (candidate == kept) continue;
                        hold(group, candidate);
                        std::vector<TrackPlacement> trial;
                        for (std::size_t u : tracks) trial.push_back(place(u));
                        double worst = 0;
                        double cost = 0;
                        for (const TrackPlacement& p : trial) {
                            worst = std::max(worst, p.worst);
                            cost += p.cost;
                        }
                        if (better({worst, cost}, best)) {
                            best = {worst, cost};
                            bestLength = candidate;
                            bestPlaced = std::move(trial);
                        }
                    }
                    hold(group, bestLength);
                    for (std::size_t n = 0; n < tracks.size(); ++n)
                        placed[tracks[n]] = std::move(bestPlaced[n]);
                    changed = changed || bestLength != kept;
                }
            }
            if (!changed) break;
        }
    }

    void write(std::size_t t, const TrackPlacement& placed) {
        const auto& clips = draft_.track(t).clips();
        if (clips.empty()) return;
        const double slack = TOL * fps_ / factor();  // the tolerance at the old rate
        double prevLength = -1;                      // rescaled length of the clip before
        double prevSourceLength = -1;
        std::vector<ClipPtr> next(clips.size());
        for (std::size_t i : orders_[t]) {
            const Clip& clip = *clips[i];
            const double start = frameOr0(clip.timelineIn());
            const double end = frameOr0(clip.timelineOut());
            const EdgePair span = placed.spans[i];
            const double newLength = span.end - span.start;
            next[i] = clip.edited([&](Json& json) {
                if (!json.is_object()) return;
                if (clip.timelineIn()) json["timeline_in"] = jsonNumber(span.start);
                if (clip.timelineOut()) json["timeline_out"] = jsonNumber(span.end);
                scale_.number(json, "source_in");
                if (flagSet(json, "loop") || flagSet(json, "stretch"))
                    scale_.number(json, "source_out");
                scale_.curves(json);
                if (auto fade = json.find("fade"); fade != json.end() && fade->is_object()) {
                    scale_.number(*fade, "in");
                    scale_.number(*fade, "out");
                }
                auto transition = json.find("transition_in");
                if (transition == json.end() || !transition->is_object()) return;
                auto duration = transition->find("duration");
                if (duration == transition->end() || !duration->is_number()) return;
                const double stored = duration->get<double>();
                double rescaled = scale_.r(stored);
                // A transition that fitted its clip and the one before (as the validator
                // measures it, within its tolerance) still fits them, even where boundary
                // rounding left a clip a frame shorter than its scaled length.
                const bool fitted = stored <= end - start + slack &&
                                    (prevSourceLength < 0 || stored <= prevSourceLength + slack);
                if (fitted) {
                    rescaled = std::min(rescaled, newLength);
                    if (prevLength >= 0) rescaled = std::min(rescaled, prevLength);
                }
                *duration = jsonNumber(rescaled);
            });
            prevLength = newLength;
            prevSourceLength = end - start;
        }
        draft_.editClips(t) = std::move(next);
    }

    TimelineDraft& draft_;
    FrameScale scale_;
    double fps_;
    std::vector<std::vector<std::size_t>> orders_;
    std::unordered_map<const Clip*, double> held_;
    std::vector<HeldGroup> groups_;
    std::unordered_map<const Clip*, std::size_t> groupOf_;
};

}  // namespace

void rescaleFrames(TimelineDraft& draft, double factor) {
    // Seconds do not depend on the rate; scaling them would also round them to whole numbers.
    if (countsSeconds(*Timeline::make(draft.fields(), {}))) return;
    FrameRescale(draft, factor).run();
}

}  // namespace reelmint
