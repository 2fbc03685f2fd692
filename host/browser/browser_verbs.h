// The driver's verbs and their options, and one run: a fresh Chromium whose every fetch goes
// through a relay that reaches public addresses only, ended by a deadline.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/browser/browser_config.h"
#include "lib/json.h"

namespace reelmint {

inline constexpr std::chrono::seconds VERB_LIMIT{60};
inline constexpr std::size_t MAX_HTML_BYTES = std::size_t(8) << 20;
inline constexpr int MAX_CAPTURE_PIXELS = 16384;
inline constexpr std::uint64_t MAX_RUN_BYTES = std::uint64_t(256) << 20;

struct DriverRequest {
    std::string dataFile;  // empty: the copy in the resource folder
    std::string verb;      // search, page or shot
    std::string query;
    int n = 5;
    std::string url;
    int cssWidth = 1280;
    int cssHeight = 800;
    int scale = 1;
    bool mobile = false;
    std::string out;
};

// Reads the command line (without the program name): an optional data file, the verb, then
// options each followed by its value taken verbatim. Throws std::runtime_error.
DriverRequest parseDriverArgs(const std::vector<std::string>& args);

// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
std::string cutUtf8(std::string text, std::size_t bytes);

// Runs the request and gives the answer; throws std::runtime_error on a failure (the caller
// prints it and exits 1).
Json runDriver(const DriverRequest& request, const BrowserConfig& config);

}  // namespace reelmint
