/*
 * Records the images and arguments of each request that reaches /ai/vision_image and answers with
 * the text the test's script returns. The responder holds its own share of the state, so it stays
 * usable after the VisionStandIn object is gone. The handler appends calls and calls() copies them
 * out, both under the state's mutex.
 */
#include "support/vision_responder.h"

#include <optional>
#include <utility>

#include "api/base64.h"
#include "tools/image_dims.h"

namespace reelmint::test {

namespace {

SeenImage seen(const std::string& key, const Json& entry) {
    SeenImage image;
    image.key = key;
    image.ext = entry.value("ext", std::string());
    // Text that does not decode counts as empty data: the image is still recorded, with kind
    // "other" and size 0 by 0.
    const std::optional<std::string> bytes = fromB64(entry.value("b64", std::string()));
    const std::string_view data = bytes ? std::string_view(*bytes) : std::string_view();
    image.kind = data.starts_with("\x89PNG")        ? "png"
                 : data.starts_with("\xff\xd8\xff") ? "jpeg"
                                                    : "other";
    if (image.kind != "other") {
        if (const std::optional<ImageSize> size = readImageSize(data)) {
            image.width = size->width;
            image.height = size->height;
        }
    }
    return image;
}

}  // namespace

VisionStandIn::VisionStandIn(Script script) : state_(std::make_shared<State>()) {
    state_->script = std::move(script);
}

void VisionStandIn::serve(BackendServer& server) {
    server.setResponder("/ai/vision_image", [state = state_](const RecordedRequest& request) {
        const Json body = request.json();
        SeenCall call;
        call.args = body.value("args", Json::object());
        if (body.contains("media") && body["media"].is_object()) {
            for (auto it = body["media"].begin(); it != body["media"].end(); ++it)
                call.images.push_back(seen(it.key(), it.value()));
        }
        // Runs outside the lock, so a slow script does not block calls() and one that reads
        // calls() does not deadlock.
        const std::string text = state->script(call);
        {
            const std::lock_guard lock(state->mutex);
            state->calls.push_back(call);
        }
        return Answer::json(Json{{"result", {{"ok", true}, {"text", text}}}});
    });
}

std::vector<SeenCall> VisionStandIn::calls() const {
    const std::lock_guard lock(state_->mutex);
    return state_->calls;
}

}  // namespace reelmint::test
