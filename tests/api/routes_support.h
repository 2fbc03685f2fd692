// Helpers shared by the tests of the backend routes against the stand-in server.
#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/inference.h"
#include "api/route_bodies.h"
#include "lib/abort.h"
#include "lib/tovel_error.h"

namespace reelmint::test {

inline InferBody userRound(std::string text) {
    InferBody body;
    body.roundInput = UserTextInput{std::move(text)};
    body.projectId = "p1";
    return body;
}

// What one streamed round did, filled in while the test drives the event loop.
struct StreamRun {
    std::vector<RoundDelta> deltas;
    std::optional<RoundResultDTO> result;
    std::exception_ptr error;
    bool done = false;
};

inline QCoro::Task<void> runStreamed(InferBody body, std::shared_ptr<StreamRun> run,
                                     AbortSignalPtr signal = nullptr) {
    const auto onDelta = [run](RoundDelta delta) { run->deltas.push_back(std::move(delta)); };
    try {
        QCoro::Task<RoundResultDTO> round =
            inferRoundStreaming(std::move(body), onDelta, std::move(signal));
        run->result = co_await std::move(round);
    } catch (...) {
        run->error = std::current_exception();
    }
    run->done = true;
}

// The failure's message, or "" when there was none.
inline std::string messageOf(const std::exception_ptr& error) {
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace reelmint::test
