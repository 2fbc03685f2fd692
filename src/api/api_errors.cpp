/*
 * Picks the sentence shown to the user from the HTTP status, exact matches first and the rest by
 * range.
 */
#include "api/api_errors.h"

namespace reelmint {

std::string ApiError::apiErrorUserMessage(int status) {
    switch (status) {
        case 401:
            return "Your session expired. Please sign in again.";
        case 403:
            return "You don't have access to that.";
        case 404:
            return "We couldn't find what you asked for.";
        case 429:
            return "The service is busy. Please try again in a moment.";
        default:
            // A 503 ends here, while a 400 or 422 falls through to the general sentence.
            if (status >= 500) return "The service had a problem. Please try again in a moment.";
            return "Something went wrong with that request. Please try again.";
    }
}

}  // namespace reelmint
