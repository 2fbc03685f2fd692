// A project document for the engine's tests and its crash child.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "project/mutation_gate.h"
#include "project/timeline_document.h"

namespace reelmint::test {

// A document that is nothing but what the engine uses: a gate, an autosave, a session made
// from its first load, and the companions of composite edits.
class FakeDocument : public TimelineDocument {
public:
    explicit FakeDocument(std::string id, MutationGate::OriginTest originTest = {})
        : gate(MutationGate::create(asProjectId(std::move(id)), SessionId{"session-1"},
                                    std::move(originTest))) {}

    std::string documentSessionId() const override { return gate->sessionId().value; }
    QCoro::Task<void> runMutation(MutationRequest request,
                                  MutationGate::Operation operation) override {
        return gate->run(std::move(request), std::move(operation));
    }
    const std::shared_ptr<TimelineSession>& timeline() const override { return session_; }
    QCoro::Task<std::shared_ptr<TimelineSession>> timelineSession(TimelineLoad load) override {
        if (!session_) {
            TimelinePtr initial = co_await load();
            if (!session_) session_ = std::make_shared<TimelineSession>(std::move(initial));
        }
        co_return std::shared_ptr<TimelineSession>(session_);
    }
    const AutosaveControllerPtr& autosave() const override { return autosave_; }
    QCoro::Task<bool> runCompositeUndo(std::string tag, MutationContextPtr) override {
        if (!companions.contains(tag)) co_return false;
        companions.at(tag)(true);
        co_return true;
    }
    QCoro::Task<bool> runCompositeRedo(std::string tag, MutationContextPtr) override {
        if (!companions.contains(tag)) co_return false;
        companions.at(tag)(false);
        co_return true;
    }

    MutationGatePtr gate;
    // Called with true on undo, false on redo.
    std::map<std::string, std::function<void(bool)>> companions;

private:
    std::shared_ptr<TimelineSession> session_;
    AutosaveControllerPtr autosave_ = AutosaveController::create();
};

}  // namespace reelmint::test
