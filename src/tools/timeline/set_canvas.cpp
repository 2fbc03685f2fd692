/*
 * Changes the canvas size and frame rate inside a single edit. The request is resolved against the
 * canvas of the draft being written, compared with it, and only real differences are stored, with
 * clip frames rescaled when the rate moves. The result reports the settings in force and which of
 * them changed.
 */
#include "tools/timeline/set_canvas.h"

#include <cmath>
#include <variant>

#include "project/timeline_engine.h"
#include "timeline/edit/canvas.h"
#include "timeline/model/op_error.h"

namespace reelmint {

namespace {

// The stored canvas as the resolver reads it: each value truncated, a width or height that
// is not a number as 0 and such an fps as 30.
Canvas storedCanvas(const Json& fields) {
    Canvas out{0, 0, 30};
    auto canvas = fields.find("canvas");
    if (canvas == fields.end() || !canvas->is_object()) return out;
    auto read = [&](const char* key, double& into) {
        auto it = canvas->find(key);
        // A value that is missing or not a number leaves the default in place; 1920.5 is read as
        // 1920.
        if (it != canvas->end() && it->is_number()) into = std::trunc(it->get<double>());
    };
    read("width", out.width);
    read("height", out.height);
    read("fps", out.fps);
    return out;
}

}  // namespace

QCoro::Task<ToolResult> setCanvasTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) {
        Json refused = {{"ok", false}, {"error", "client tool runtime not ready"}};
        co_return refused;
    }
    Mutate change = [args = std::move(args)](TimelineDraft& draft) -> Json {
        const Canvas current = storedCanvas(draft.fields());
        auto resolution = resolveCanvas(args, current);
        // Throwing is how an edit refuses, and it happens before the draft is touched.
        if (auto* error = std::get_if<std::string>(&resolution)) throw OpError(*error);
        const auto& next = std::get<ResolvedCanvas>(resolution);

        Json changed = Json::array();
        const bool fpsChanged = static_cast<double>(next.fps) != current.fps;
        const bool sizeChanged = static_cast<double>(next.width) != current.width ||
                                 static_cast<double>(next.height) != current.height;
        if (fpsChanged) {
            // A stored rate that is no rate has no frames to rescale from.
            if (current.fps > 0) rescaleFrames(draft, static_cast<double>(next.fps) / current.fps);
            changed.push_back("fps");
        }
        if (sizeChanged) changed.push_back("resolution");
        if (fpsChanged || sizeChanged) {
            Json& fields = draft.editFields();
            // A canvas that is missing or not an object is replaced by an empty one; in an
            // existing object, keys other than these three are kept. All three are written even if
            // one changed, so they stay a matching set.
            if (!fields["canvas"].is_object()) fields["canvas"] = Json::object();
            Json& canvas = fields["canvas"];
            canvas["width"] = next.width;
            canvas["height"] = next.height;
            canvas["fps"] = next.fps;
        }

        Json result = {
            {"fps", next.fps},
            {"resolution", std::to_string(next.width) + "x" + std::to_string(next.height)},
            {"aspect_ratio", aspectLabel(next.width, next.height)},
            {"changed", changed}};
        // One note at most, the rescale warning first: if size and rate both change, the
        // resolver's own note is left out, because frame numbers the caller holds are now stale.
        if (!fpsChanged && !sizeChanged)
            result["note"] = "settings already matched — nothing changed";
        else if (fpsChanged)
            result["note"] = "clip frames rescaled to " + std::to_string(next.fps) +
                             "fps — re-read get_timeline before frame-based edits";
        else if (next.note)
            result["note"] = *next.note;
        return result;
    };
    auto commit = ctxApplyOp(*ctx, "set_project_settings", std::move(change));
    Json receipt = co_await std::move(commit);
    co_return receipt;
}

}  // namespace reelmint
