/*
 * Reads ffmpeg's key=value progress output as it arrives in chunks and turns it into records, a
 * completed fraction and a time left. The reader appends each chunk to a buffer, parses out the
 * finished blocks and keeps the unfinished tail for the next call. A "progress" line closes a
 * block. The remaining functions are stateless arithmetic on a record's numbers.
 */
#include "timeline/render/ffmpeg_progress.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "lib/numbers.h"
#include "lib/text.h"

namespace reelmint {

namespace {

// Bounds the buffer when no "progress" line ever arrives: past 64000 bytes, just the newest 8000
// are kept.
constexpr std::size_t REST_CEILING = 64000;
constexpr std::size_t REST_KEPT = 8000;

// A number that does not parse counts as 0; none is negative.
double nonNegative(std::string_view text) {
    const std::optional<double> value = parseNumber(text);
    return value && std::isfinite(*value) && *value > 0 ? *value : 0;
}

bool digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

RenderProgress recordOf(const std::map<std::string, std::string, std::less<>>& fields,
                        std::string_view progress) {
    // A missing key reads as empty text, which the number parsing turns into 0.
    const auto field = [&](std::string_view key) -> std::string_view {
        const auto it = fields.find(key);
        return it == fields.end() ? std::string_view() : std::string_view(it->second);
    };
    RenderProgress r;
    r.frame = std::max(0.0, jsRound(nonNegative(field("frame"))));
    r.fps = nonNegative(field("fps"));
    // The presence of a key decides, not its value, so an unreadable out_time_us gives 0 without
    // trying the next one. 1500000 microseconds become 1500 ms.
    if (fields.count("out_time_us") != 0)
        r.outMs = nonNegative(field("out_time_us")) / 1000;
    else if (fields.count("out_time_ms") != 0)
        r.outMs = nonNegative(field("out_time_ms")) / 1000;  // microseconds too
    else
        r.outMs = hhmmssToMs(field("out_time"));
    std::string_view speed = field("speed");
    // "1.25x" becomes 1.25. An unreadable speed such as "N/A" becomes 0, for which etaSeconds
    // gives no estimate.
    if (!speed.empty() && speed.back() == 'x') speed.remove_suffix(1);
    r.speed = nonNegative(jsTrim(speed));
    r.done = progress == "end";
    return r;
}

}  // namespace

ProgressBlocks parseProgressBlocks(std::string_view text) {
    ProgressBlocks out;
    std::map<std::string, std::string, std::less<>> fields;
    std::size_t blockStart = 0;
    std::size_t at = 0;
    while (true) {
        const std::size_t end = text.find('\n', at);
        // A line without its newline may still be growing, so it is left for the rest.
        if (end == std::string_view::npos) break;
        const std::string_view line = jsTrim(text.substr(at, end - at));
        at = end + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        const std::string_view key = jsTrim(line.substr(0, eq));
        const std::string_view value = jsTrim(line.substr(eq + 1));
        if (key == "progress") {
            out.records.push_back(recordOf(fields, value));
            fields.clear();
            blockStart = at;
        } else {
            fields[std::string(key)] = std::string(value);
        }
    }
    // The rest starts after the last "progress" line and includes complete lines of the open
    // block, because their parsed fields are dropped on return.
    // "frame=10\nprogress=continue\nfps=2" gives one record and the rest "fps=2".
    out.rest = std::string(text.substr(blockStart));
    return out;
}

std::function<void(const std::string&)> createProgressReader(
    std::function<void(const RenderProgress&)> onRecord) {
    auto buffer = std::make_shared<std::string>();
    // The buffer is held by a shared pointer, so copies of the returned function continue the same
    // stream.
    return [buffer, onRecord = std::move(onRecord)](const std::string& chunk) {
        *buffer += chunk;
        ProgressBlocks blocks = parseProgressBlocks(*buffer);
        *buffer = std::move(blocks.rest);
        if (buffer->size() > REST_CEILING) buffer->erase(0, buffer->size() - REST_KEPT);
        // Runs after the buffer has been updated, so a callback that throws does not cause its
        // records to be parsed again.
        for (const RenderProgress& record : blocks.records) onRecord(record);
    };
}

// Strict about form: "00:01:02.5" gives 62500, while a sign, a one-digit minute or a bare trailing
// dot gives 0. Hours may have any number of digits.
double hhmmssToMs(std::string_view text) {
    text = jsTrim(text);
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos) return 0;
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos) return 0;
    const std::string_view hours = text.substr(0, first);
    const std::string_view minutes = text.substr(first + 1, second - first - 1);
    const std::string_view seconds = text.substr(second + 1);
    const std::size_t dot = seconds.find('.');
    const std::string_view whole = seconds.substr(0, dot);
    if (!digits(hours) || minutes.size() != 2 || !digits(minutes) || whole.size() != 2 ||
        !digits(whole))
        return 0;
    if (dot != std::string_view::npos && !digits(seconds.substr(dot + 1))) return 0;
    const double s = parseNumber(seconds).value_or(0);
    return (parseNumber(hours).value_or(0) * 3600 + parseNumber(minutes).value_or(0) * 60 + s) *
           1000;
}

double progressFraction(double outMs, double totalMs) {
    // The negated comparisons also send NaN to 0 and rule out a division by zero.
    if (!(outMs > 0) || !(totalMs > 0)) return 0;
    return std::min(1.0, outMs / totalMs);
}

std::optional<double> etaSeconds(double outMs, double totalMs, double speed) {
    if (!(totalMs > 0) || !(speed > 0)) return std::nullopt;
    const double remaining = totalMs - outMs;
    // Output at or past the total counts as finished, not as a negative time. Otherwise 30000 ms
    // left at speed 2 take 15 seconds.
    if (remaining <= 0) return 0.0;
    return remaining / 1000 / speed;
}

std::string formatEta(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return "";
    // Rounded up before the split into minutes, so 59.2 reads "1m 00s" and never "60s". There is
    // no hours part: 3661 reads "61m 01s".
    const auto s = static_cast<long long>(std::ceil(*seconds));
    if (s < 60) return std::to_string(s) + "s";
    const long long rest = s % 60;
    return std::to_string(s / 60) + "m " + (rest < 10 ? "0" : "") + std::to_string(rest) + "s";
}

}  // namespace reelmint
