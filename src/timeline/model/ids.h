// Identifiers of timeline objects: `<prefix>_<8 lowercase hex>` ("clip", "aud", "txt",
// "lg" for link groups, "cap" for caption groups, "track").
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "timeline/model/timeline.h"

namespace reelmint {

// Every id a document already uses: track ids, clip ids, link and caption groups.
std::unordered_set<std::string> usedIds(const std::vector<TrackPtr>& tracks);
std::unordered_set<std::string> usedIds(const Timeline& timeline);

// True when a track, clip, link group or caption group of `tracks` carries `id`. Reads the
// document in place, so drawing one fresh id costs no set of every id.
bool usesId(const std::vector<TrackPtr>& tracks, std::string_view id);

// A fresh id that is not in `used`; it is added to `used`, so ids drawn for one edit never
// collide with each other either. A duplicate clip id would let a later removal delete an
// unrelated clip.
std::string newId(std::string_view prefix, std::unordered_set<std::string>& used);

// A fresh id that `timeline` does not use.
std::string newId(std::string_view prefix, const Timeline& timeline);

}  // namespace reelmint
