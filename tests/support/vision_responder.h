// The stand-in vision model behind /ai/vision_image: decodes every image it receives, keeps
// what it saw, and answers with the text a test scripts for the call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/json.h"
#include "support/backend_server.h"

namespace reelmint::test {

struct SeenImage {
    std::string key;
    std::string ext;
    std::string kind;  // "png", "jpeg" or "other"
    std::int64_t width = 0;
    std::int64_t height = 0;
};

struct SeenCall {
    Json args;
    std::vector<SeenImage> images;  // in the body's order
};

class VisionStandIn {
public:
    // The model's text for a call; the answer is {result: {ok: true, text}}.
    using Script = std::function<std::string(const SeenCall&)>;

    explicit VisionStandIn(Script script);
    // Installs itself as the responder of /ai/vision_image.
    void serve(BackendServer& server);
    std::vector<SeenCall> calls() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<SeenCall> calls;
        Script script;
    };
    std::shared_ptr<State> state_;
};

}  // namespace reelmint::test
