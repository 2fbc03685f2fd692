// What the model is told about a video link: a curated reading of yt-dlp's single JSON,
// its slimmer form for search results, and the process-wide cache of curated readings.
#pragma once

#include <map>
#include <string>

#include "lib/json.h"

namespace reelmint {

inline constexpr std::size_t MAX_DESCRIPTION_CHARS = 2000;
inline constexpr std::size_t MAX_HEATMAP_BUCKETS = 10;

// The curated description of `info` (yt-dlp's JSON for `url`). Fields of the wrong type
// read as absent.
Json curateInfoJson(const Json& info, const std::string& url);

// The search-result form of curated metadata.
Json slimMetadata(const Json& curated);

// Link (trimmed, as given) to curated metadata; entries never expire. Main thread only.
std::map<std::string, Json>& videoMetadataCache();

}  // namespace reelmint
