/*
 * Checks that a project id refuses the empty string, and that session ids are drawn from the
 * seedable random source, so one seed gives the same sequence of ids.
 */
#include "project/project_identity.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "lib/random.h"

namespace reelmint {
namespace {

TEST(ProjectIdentity, IdsAreNonEmptyAndEachOpenGetsItsOwnSession) {
    try {
        (void)asProjectId("");
        ADD_FAILURE() << "an empty id was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "ProjectId must be a non-empty string");
    }
    EXPECT_EQ(asProjectId("p1").value(), "p1");

    // From the one random source: repeatable under a seed, fresh for every open.
    const std::regex uuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    SessionId first, second;
    {
        ScopedRandomSeed seed(11);
        first = newSessionId();
        second = newSessionId();
    }
    EXPECT_TRUE(std::regex_match(first.value, uuidV4)) << first.value;
    EXPECT_NE(first, second);
    // Seeding with 11 again restarts the sequence, so this draw repeats the first id and not the
    // second.
    ScopedRandomSeed seed(11);
    EXPECT_EQ(newSessionId(), first);
}

}  // namespace
}  // namespace reelmint
