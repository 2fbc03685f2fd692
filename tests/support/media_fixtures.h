// Media files for integration tests, made by ffmpeg from its lavfi sources. CTest runs each
// test case in a process of its own, so a file is made once per build folder rather than
// once per case: it is kept in <build>/test-media under a name drawn from its ffmpeg
// arguments, and every case and every later run asking for the same arguments shares it.
#pragma once

#include <string>
#include <vector>

namespace reelmint::test {

// The path of the file ffmpeg writes from `args` (inputs and output options, without the
// output file) into a file ending in ".<extension>", which also picks the container.
// Made on first use. When ffmpeg fails the test fails and the result is empty.
std::string mediaFixture(const std::vector<std::string>& args, const std::string& extension);

}  // namespace reelmint::test
