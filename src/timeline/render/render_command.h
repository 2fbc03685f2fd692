// A whole timeline compiled into one ffmpeg run with a single filter graph: a black canvas,
// every video and image clip overlaid in plan order with its look, the caption bands burned
// in at their place in the stack, every audio clip's chain and their mix, the delivery size
// and the branding. Pure: it builds arguments and caption file texts and runs nothing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "timeline/model/timeline.h"
#include "timeline/render/export_options.h"

namespace reelmint {

// Caption family -> its font file in the application's font folder.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> FONT_FILES{{
    {"Anton", "Anton-Regular.ttf"},
    {"Bebas Neue", "BebasNeue-Regular.ttf"},
    {"Oswald", "Oswald-VF.ttf"},
    {"Playfair Display", "PlayfairDisplay-VF.ttf"},
    {"Poppins", "Poppins-Regular.ttf"},
}};

// Graphs longer than this go to a script file in the run's working folder: Linux refuses a
// single argument over 128 KiB, and a thousand-clip graph runs to half a megabyte.
inline constexpr std::size_t INLINE_GRAPH_MAX = 64 * 1024;

// From this many clip inputs on, each decoder runs on one thread.
inline constexpr std::size_t MANY_INPUTS = 16;

// The name of that script file.
inline constexpr std::string_view GRAPH_SCRIPT_NAME = "filter_graph.txt";

struct RenderFile {
    std::string name;  // a bare file name inside the run's working folder
    std::string content;
};

// One compiled ffmpeg job.
struct RenderPlan {
    std::vector<std::string> args;  // the complete argument list
    std::string filterComplex;      // the graph text
    // Set when the graph is passed as a script: the working folder must hold this file
    // with the graph text (the arguments name it by its bare name).
    std::optional<RenderFile> graphScript;
    double duration = 0;                   // seconds of output
    std::vector<std::string> warnings;     // in the order raised
    std::vector<RenderFile> assFiles;      // one per caption band
    std::vector<std::string> fonts;        // FONT_FILES names the captions use, first use first
    std::vector<std::string> stillImages;  // distinct paths of still-image inputs
    std::vector<std::string> clipInputs;   // every clip input's path, in input order
};

// The largest numeric out point over every clip, in seconds (0 when none): the render's
// length. Accepts a frames document or its seconds view.
double canvasDuration(const TimelinePtr& timeline);

// The timeline (frames or seconds view) as one ffmpeg job writing `outPath`: the picture,
// the audio mix, then the delivery options and branding, which only append. Clip
// `media_ref` values must already be absolute paths. Never fails on timeline content.
RenderPlan buildRenderCommand(const TimelinePtr& timeline, const std::string& outPath,
                              const ExportOptions& options = {});

}  // namespace reelmint
