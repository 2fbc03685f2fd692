// Text placed inside an ffmpeg filter graph.
#pragma once

#include <string>
#include <string_view>

namespace reelmint {

// A file path as the value of a filter's option inside a graph (-vf, -filter_complex):
// ffmpeg removes one level of escapes when it splits the graph and another when it splits
// the options, so a folder named with ":" "," ";" "[" "]" or "'" neither breaks the graph
// nor adds filters to it.
std::string filterGraphPathValue(std::string_view path);

}  // namespace reelmint
