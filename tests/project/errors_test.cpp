/*
 * Pins what the three gate refusals show to callers: name, code, kind and message, and that they
 * count as expected errors and as rejected mutations. A table drives the default-constructed
 * errors through exception_ptr, the form the classifying functions receive, and a second test
 * feeds those functions failures that must not count as refusals.
 */
#include "project/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "lib/abort.h"

namespace reelmint {
namespace {

TEST(ProjectErrors, GateRefusalsAreExpectedAndTyped) {
    struct Case {
        std::function<std::exception_ptr()> make;
        const char* name;
        const char* code;
        const char* kind;
        const char* message;
    };
    const Case cases[] = {
        {[] { return std::make_exception_ptr(ProjectClosingError()); }, "ProjectClosingError",
         "project_closing", "closing", "the project is closing"},
        {[] { return std::make_exception_ptr(MutationConflictError()); }, "MutationConflictError",
         "mutation_conflict", "conflict", "the document changed under this mutation"},
        {[] { return std::make_exception_ptr(MutationAbortedError()); }, "MutationAbortedError",
         "mutation_aborted", "cancelled", "the mutation was aborted before admission"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::exception_ptr error = c.make();
        EXPECT_TRUE(isExpected(error));
        EXPECT_TRUE(isMutationRejected(error));
        EXPECT_EQ(toUserMessage(error), c.message);
        // Rethrowing is how the stored error is reached through its base type. An error not
        // derived from that base would escape the handler and fail the test.
        try {
            std::rethrow_exception(error);
        } catch (const TovelError& e) {
            EXPECT_EQ(e.name(), c.name);
            EXPECT_EQ(e.code(), c.code);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A message passed to the constructor replaces the default text and reaches the user
    // unchanged, while the kind stays the same.
    const ProjectClosingError closing("cannot library.import: the project is closing");
    EXPECT_STREQ(closing.kind(), "closing");
    EXPECT_EQ(toUserMessage(closing), "cannot library.import: the project is closing");
    EXPECT_STREQ(MutationConflictError().kind(), "conflict");
    EXPECT_STREQ(MutationAbortedError().kind(), "cancelled");
}

TEST(ProjectErrors, OnlyGateRefusalsCountAsRejected) {
    EXPECT_FALSE(isMutationRejected(std::make_exception_ptr(std::runtime_error("disk full"))));
    // A general abort is not a refusal, unlike MutationAbortedError.
    EXPECT_FALSE(isMutationRejected(std::make_exception_ptr(AbortError())));
    // An empty pointer must be tested for before any rethrow, because rethrowing null is
    // undefined.
    EXPECT_FALSE(isMutationRejected(std::exception_ptr()));
    // A thrown int has no std::exception base, so a handler for that type alone would let it
    // through.
    EXPECT_FALSE(isMutationRejected(std::make_exception_ptr(7)));
}

}  // namespace
}  // namespace reelmint
