// Where the checkout and the build folder lie, for tests that read a file of the tree or
// start a built program. Only one file of the support library knows the absolute paths, so
// every other test object is the same in any checkout and comes from the compiler cache.
#pragma once

#include <QString>

namespace reelmint::test {

class MediaFixtures;

// The checkout's root folder.
QString sourceDir();

// The build folder (where bin/ lies).
QString binaryDir();

// The media files ffmpeg makes for the tests, kept in the build folder and shared by every
// test program and run.
const MediaFixtures& testMedia();

}  // namespace reelmint::test
