// Where the checkout and the build folder lie, for tests that read a file of the tree or
// start a built program. Only one file of the support library knows the absolute paths, so
// every other test object is the same in any checkout and comes from the compiler cache.
#pragma once

#include <QString>

namespace reelmint::test {

// The checkout's root folder.
QString sourceDir();

// The build folder (where bin/ lies).
QString binaryDir();

}  // namespace reelmint::test
