// The refusal every edit operation throws: the commit pipeline turns it into a failed
// result with nothing written. The message is read by the model and the user, so it names
// the clip or track and says what to do instead.
#pragma once

#include <string>

#include "lib/tovel_error.h"

namespace reelmint {

class OpError : public TovelError {
public:
    explicit OpError(std::string message) : TovelError("OpError", "op", std::move(message)) {}
};

}  // namespace reelmint
