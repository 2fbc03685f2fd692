// The arguments the model may hand ffmpeg. In ffmpeg any bare word after the options is one
// more output, and many options and filters open files, devices or network locations by
// name, so the arguments are parsed against what is known to open nothing: `-i` takes only
// an input placeholder, the one output is exactly `{out}`, output formats and filters come
// from allow-lists, and the only filters that read a file (subtitles, ass) read exactly one
// input placeholder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/resolved_path.h"

namespace reelmint {

// The placeholders (`{word}`) the arguments name that are neither `{out}` nor one of
// `{in0}` ... `{in<inputCount-1>}`, sorted and unique.
std::vector<std::string> unknownPlaceholders(const std::vector<std::string>& args,
                                             std::size_t inputCount);

// Why the arguments (placeholders not yet substituted) may not run, naming the first refused
// argument and its index; nullopt when they may. `outputName` is the file `{out}` names.
std::optional<std::string> refuseFfmpegArgs(const std::vector<std::string>& args,
                                            std::string_view outputName);

struct SubstitutedArgs {
    std::vector<std::string> args;
    // Where `{out}` stands; the caller puts the output's path there.
    std::size_t outIndex = 0;
};

// The checked arguments with every input placeholder replaced: as a program file argument
// after `-i`, escaped for the filter graph inside one.
SubstitutedArgs substituteFfmpegArgs(const std::vector<std::string>& args,
                                     const std::vector<ResolvedPath>& inputs);

}  // namespace reelmint
