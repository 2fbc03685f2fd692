// The one way the editor reads the process environment, shaped like the host's get_env
// command so the host can serve it.
#pragma once

#include <optional>
#include <string>

namespace reelmint {

// The variable's value as set, or nullopt when it is unset or not valid UTF-8. Never throws.
std::optional<std::string> getEnv(const std::string& name);

}  // namespace reelmint
