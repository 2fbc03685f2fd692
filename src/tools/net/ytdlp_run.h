// Every yt-dlp run: the player clients tried in turn, the same reliability flags, no user
// configuration, and all traffic through a relay of the call's own that reaches public
// addresses only.
#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_context.h"

namespace reelmint {

inline constexpr std::array<std::string_view, 3> YTDLP_PLAYER_CLIENTS = {"default", "web_safari",
                                                                         "ios"};

struct YtdlpOutcome {
    CommandResult result;
    // The relay stopped the run: more than the link policy's byte ceiling came in.
    bool overLimit = false;
};

struct YtdlpRun {
    std::vector<std::string> args;  // the tool's own options
    std::string link;               // passed after "--", so it is never read as an option
    bool wantsOutput = false;       // an attempt that prints nothing has failed
    std::string refusalPrefix = "download";
    // Runs before each attempt (a download empties its folder).
    std::function<QCoro::Task<void>()> beforeAttempt;
};

// `path` as a literal output template: yt-dlp reads "%" there as the start of a field.
std::string ytdlpOutputTemplate(std::string_view path);

// The first attempt that exits 0 (and prints something when asked to), else the last one.
// A stop or the relay's ceiling ends the tries.
QCoro::Task<YtdlpOutcome> runYtdlp(ClientToolContextPtr ctx, YtdlpRun run);

}  // namespace reelmint
