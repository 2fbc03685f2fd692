// One read of a project's library catalogue (internals/library.json), indexed so that many
// references resolve against it without reading or scanning the file again: a batch of
// placements over a catalogue of thousands of rows would otherwise parse it once per
// reference, on the main thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/json.h"

namespace reelmint {

class CatalogueIndex {
public:
    CatalogueIndex(std::string_view projectDir, std::vector<Json> rows);

    const std::vector<Json>& rows() const { return rows_; }

    // The first row whose `id` is `id`.
    const Json* byId(std::string_view id) const;
    // The first row whose `filename`, or one of whose `aliases`, is `name`.
    const Json* byNameOrAlias(std::string_view name) const;
    // The first row whose `path` ends in the segment `base`, or (with a non-empty `stemId`)
    // whose `id` is `stemId`.
    const Json* byBaseNameOrStem(std::string_view base, std::string_view stemId) const;
    // The `id` of the first row with an id whose file (clipAbs) is `absPath`.
    const std::string* idAtPath(std::string_view absPath) const;
    // The first row still being generated or whose generation failed (`status` "generating"
    // or "failed") whose id, file name or one of whose aliases is `ref`. Its file is not
    // there, so no resolver finds it.
    const Json* placeholder(std::string_view ref) const;

private:
    using Positions = std::unordered_map<std::string, std::vector<std::size_t>>;
    static void note(Positions& map, std::string key, std::size_t at);
    static const std::vector<std::size_t>* lookUp(const Positions& map, std::string_view key);
    const Json* first(const Positions& map, std::string_view key) const;

    std::vector<Json> rows_;
    Positions ids_;
    Positions names_;  // file names and aliases
    Positions baseNames_;
    std::unordered_map<std::string, std::size_t> idAtPath_;
};

using CataloguePtr = std::shared_ptr<const CatalogueIndex>;

}  // namespace reelmint
