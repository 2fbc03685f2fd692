/*
 * Tells the refusals of a write apart from other failures by the dynamic type of the exception.
 */
#include "project/errors.h"

namespace reelmint {

bool isMutationRejected(const std::exception& error) {
    return dynamic_cast<const ProjectClosingError*>(&error) != nullptr ||
           dynamic_cast<const MutationConflictError*>(&error) != nullptr ||
           dynamic_cast<const MutationAbortedError*>(&error) != nullptr;
}

bool isMutationRejected(const std::exception_ptr& error) {
    // A null pointer has to return here, because std::rethrow_exception requires a non-null one.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isMutationRejected(e);
    } catch (...) {
        return false;
    }
}

}  // namespace reelmint
