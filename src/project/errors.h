// The refusals of the write coordination: a commit that the closing project, a conflict or
// a cancellation turned away. All are expected outcomes: a tool reports them as "not
// written", never as a crash, and they are never reported to error reporting.
#pragma once

#include <exception>
#include <string>

#include "lib/tovel_error.h"

namespace reelmint {

class ProjectClosingError : public TovelError {
public:
    explicit ProjectClosingError(std::string message = "the project is closing")
        : TovelError("ProjectClosingError", "project_closing", std::move(message), true) {}
    const char* kind() const { return "closing"; }
};

class MutationConflictError : public TovelError {
public:
    explicit MutationConflictError(std::string message = "the document changed under this mutation")
        : TovelError("MutationConflictError", "mutation_conflict", std::move(message), true) {}
    const char* kind() const { return "conflict"; }
};

class MutationAbortedError : public TovelError {
public:
    explicit MutationAbortedError(std::string message = "the mutation was aborted before admission")
        : TovelError("MutationAbortedError", "mutation_aborted", std::move(message), true) {}
    const char* kind() const { return "cancelled"; }
};

// True for the three refusals above.
bool isMutationRejected(const std::exception& error);
bool isMutationRejected(const std::exception_ptr& error);

}  // namespace reelmint
