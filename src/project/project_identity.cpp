/*
 * Builds the identity values of an open project; the empty-text check in asProjectId stands in
 * front of ProjectId's private constructor, so every id built from text has passed it.
 */
#include "project/project_identity.h"

#include <stdexcept>

#include "lib/random.h"

namespace reelmint {

ProjectId asProjectId(std::string raw) {
    if (raw.empty()) throw std::invalid_argument("ProjectId must be a non-empty string");
    return ProjectId(std::move(raw));
}

SessionId newSessionId() {
    return SessionId{randomUuid()};
}

const char* projectPhaseText(ProjectPhase phase) {
    switch (phase) {
        case ProjectPhase::Opening:
            return "opening";
        case ProjectPhase::Open:
            return "open";
        case ProjectPhase::Closing:
            return "closing";
        case ProjectPhase::Saving:
            return "saving";
        case ProjectPhase::CloseFailed:
            return "close-failed";
        case ProjectPhase::Closed:
            return "closed";
        case ProjectPhase::Failed:
            return "failed";
    }
    // Reached only by a value outside the enum, as the switch names all seven phases.
    return "";
}

}  // namespace reelmint
