/*
 * Checks what the API errors tell the user and whether they count as expected. For a plain status
 * error the sentence is picked by the status, and the error's own text stays in what(). The two
 * limit errors count as expected and show a sentence of their own, and the credit one also carries
 * a JSON detail.
 */
#include "api/api_errors.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace reelmint {
namespace {

// Four statuses have their own sentence and the 5xx rows share one. The remaining rows, a 302
// included, fall to the general sentence.
TEST(ApiErrors, TheSentenceDependsOnTheStatusAlone) {
    const struct {
        int status;
        const char* sentence;
    } cases[] = {
        {401, "Your session expired. Please sign in again."},
        {403, "You don't have access to that."},
        {404, "We couldn't find what you asked for."},
        {429, "The service is busy. Please try again in a moment."},
        {500, "The service had a problem. Please try again in a moment."},
        {502, "The service had a problem. Please try again in a moment."},
        {599, "The service had a problem. Please try again in a moment."},
        {400, "Something went wrong with that request. Please try again."},
        {402, "Something went wrong with that request. Please try again."},
        {405, "Something went wrong with that request. Please try again."},
        {302, "Something went wrong with that request. Please try again."},
    };
    for (const auto& c : cases) {
        const ApiError error(c.status, "upstream said: KeyError 'foo' at /srv/app.py:12");
        EXPECT_EQ(toUserMessage(std::make_exception_ptr(error)), c.sentence) << c.status;
        EXPECT_EQ(error.status(), c.status);
        EXPECT_STREQ(error.what(), "upstream said: KeyError 'foo' at /srv/app.py:12");
        EXPECT_EQ(error.code(), "http");
        EXPECT_FALSE(isExpected(error));  // reported when it escapes
    }
}

TEST(ApiErrors, LimitsAreExpectedAndSayWhatHappened) {
    const RateLimitError rate;
    EXPECT_EQ(rate.code(), "rate_limited");
    EXPECT_TRUE(isExpected(rate));
    EXPECT_EQ(toUserMessage(rate),
              "Rate-limited: the service is busy right now. Wait a moment and try again.");
    // A message given to the constructor replaces the default sentence and reaches the user
    // unchanged.
    EXPECT_EQ(toUserMessage(RateLimitError("voiceover is rate-limited")),
              "voiceover is rate-limited");

    const CreditLimitError credit(Json{{"used", 500}, {"limit", 500}});
    EXPECT_EQ(credit.code(), "credit_limit");
    EXPECT_TRUE(isExpected(credit));
    EXPECT_EQ(toUserMessage(credit),
              "You've reached your credit limit. It resets at the start of your next window.");
    EXPECT_EQ(credit.detail()["limit"], 500);
    // The detail needn't be an object: a bare string comes back as given.
    EXPECT_EQ(CreditLimitError(Json("over quota")).detail(), Json("over quota"));
}

}  // namespace
}  // namespace reelmint
