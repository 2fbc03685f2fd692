// What the build says about error reporting: where reports go (empty: nowhere), the
// release and environment they name, and whether this is a development build, which never
// reports (its errors are the developer's, not a user's).
#pragma once

#include <string_view>

namespace reelmint {

extern const std::string_view BUILD_ERROR_REPORTING_ADDRESS;
// "tovel-client@<version>".
extern const std::string_view BUILD_RELEASE;
extern const std::string_view BUILD_ENV;
// True unless the build defines NDEBUG.
extern const bool IS_DEVELOPMENT_BUILD;

}  // namespace reelmint
