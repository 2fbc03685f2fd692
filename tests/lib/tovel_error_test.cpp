/*
 * Builds errors of several kinds and checks two things about each: whether it was expected, and
 * which text a person gets to see. The type of the error decides, so a typed error supplies its
 * own text, a network failure gets a fixed one and the rest fall back to a generic message. One
 * test asks through std::exception_ptr, as a catch-all handler would, and the other through a
 * reference.
 */
#include "lib/tovel_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "lib/abort.h"

namespace reelmint {
namespace {

// Stand-ins for the two shapes of typed error: a refusal whose message is for people, and
// an expected outcome whose message is technical.
class RefusedEdit : public TovelError {
public:
    explicit RefusedEdit(std::string message) : TovelError("RefusedEdit", "op", message) {}
};

class BusyLimit : public TovelError {
public:
    // The last argument marks the outcome as expected; RefusedEdit leaves it out and so counts as
    // unexpected.
    BusyLimit() : TovelError("BusyLimit", "busy", "429 from /inference", true) {}
    // Replaces the technical text for people. RefusedEdit has no such override, so its message is
    // shown as it is.
    std::string userMessage() const override { return "The service is busy right now."; }
};

struct Case {
    const char* label;
    // Builds the error on demand. make_exception_ptr stores a copy of the type it is given, so the
    // derived class survives into the check.
    std::function<std::exception_ptr()> make;
    bool expected;
    std::string userMessage;
};

TEST(TovelError, ExpectedAndUserMessageAcrossErrorKinds) {
    const Case cases[] = {
        {"typed refusal", [] { return std::make_exception_ptr(RefusedEdit("clip is locked")); },
         false, "clip is locked"},
        {"expected typed outcome", [] { return std::make_exception_ptr(BusyLimit()); }, true,
         "The service is busy right now."},
        {"network failure", [] { return std::make_exception_ptr(NetworkError("Failed to fetch")); },
         false, NETWORK_FAILURE_MESSAGE},
        {"network failure without a hint in its text",
         [] { return std::make_exception_ptr(NetworkError("TLS handshake failed")); }, false,
         NETWORK_FAILURE_MESSAGE},
        {"plain error", [] { return std::make_exception_ptr(std::runtime_error("boom")); }, false,
         GENERIC_FAILURE_MESSAGE},
        // Only a network failure's type decides: a file error naming a "network" folder is
        // no connectivity problem.
        {"plain error mentioning a network folder",
         [] {
             return std::make_exception_ptr(
                 std::runtime_error("/mnt/network/p.json: Permission denied"));
         },
         false, GENERIC_FAILURE_MESSAGE},
        {"cancellation", [] { return std::make_exception_ptr(AbortError()); }, false,
         GENERIC_FAILURE_MESSAGE},
        {"not a std::exception", [] { return std::make_exception_ptr(42); }, false,
         GENERIC_FAILURE_MESSAGE},
        {"no error", [] { return std::exception_ptr(); }, false, GENERIC_FAILURE_MESSAGE},
    };
    for (const auto& c : cases) {
        const std::exception_ptr error = c.make();
        // A null pointer and a thrown int are valid input too: both give false and the generic
        // message.
        EXPECT_EQ(isExpected(error), c.expected) << c.label;
        EXPECT_EQ(toUserMessage(error), c.userMessage) << c.label;
    }
}

TEST(TovelError, CarriesNameCodeAndMessage) {
    const BusyLimit busy;
    EXPECT_EQ(busy.name(), "BusyLimit");
    EXPECT_EQ(busy.code(), "busy");
    EXPECT_STREQ(busy.what(), "429 from /inference");  // the technical text stays for logs
    EXPECT_TRUE(isExpected(busy));
    EXPECT_EQ(toUserMessage(busy), "The service is busy right now.");
}

}  // namespace
}  // namespace reelmint
