// The small identity types of an open project: which project, which open of it, and where
// its document stands in the open/close cycle.
#pragma once

#include <string>

namespace reelmint {

// A text marked as a project id. Only asProjectId builds one; path safety is the business
// of the code that turns an id into a folder.
class ProjectId {
public:
    const std::string& value() const { return value_; }
    bool operator==(const ProjectId&) const = default;

private:
    friend ProjectId asProjectId(std::string raw);
    explicit ProjectId(std::string value) : value_(std::move(value)) {}
    std::string value_;
};

// Throws std::invalid_argument "ProjectId must be a non-empty string" for an empty text.
ProjectId asProjectId(std::string raw);

// One open of one project: a fresh random UUID per open and per reopen, so a result captured
// by an earlier open is recognisable after a reopen of the same project.
struct SessionId {
    std::string value;
    bool operator==(const SessionId&) const = default;
};

// From the process's one random source.
SessionId newSessionId();

enum class ProjectPhase { Opening, Open, Closing, Saving, CloseFailed, Closed, Failed };

// "opening", "open", "closing", "saving", "close-failed", "closed", "failed".
const char* projectPhaseText(ProjectPhase phase);

}  // namespace reelmint
