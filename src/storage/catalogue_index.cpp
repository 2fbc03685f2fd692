/*
 * Indexes the catalogue rows once by position and answers each query from hash maps. The
 * constructor visits rows in order, so every position list ascends and its front is the earliest
 * row. Queries return pointers into rows_, or null when nothing matches, so a result must not
 * outlive the index.
 */
#include "storage/catalogue_index.h"

#include <algorithm>

#include "lib/paths.h"

namespace reelmint {

namespace {

bool isPlaceholderRow(const Json& row) {
    const std::string* status = stringMember(row, "status");
    return status && (*status == "generating" || *status == "failed");
}

}  // namespace

CatalogueIndex::CatalogueIndex(std::string_view projectDir, std::vector<Json> rows)
    : rows_(std::move(rows)) {
    // Positions index rows_, since the parameter has been moved from. A non-object row is skipped
    // but keeps its place.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Json& row = rows_[i];
        if (!row.is_object()) continue;
        const std::string* id = stringMember(row, "id");
        if (id) {
            note(ids_, *id, i);
            // try_emplace keeps the earliest row when two share a file. Only rows with a string id
            // get here, so idAtPath finds an id at each stored position.
            idAtPath_.try_emplace(clipAbs(projectDir, row), i);
        }
        if (const std::string* filename = stringMember(row, "filename")) note(names_, *filename, i);
        const auto aliases = row.find("aliases");
        if (aliases != row.end() && aliases->is_array())
            for (const Json& alias : *aliases)
                if (alias.is_string()) note(names_, alias.get<std::string>(), i);
        if (const std::string* path = stringMember(row, "path"))
            note(baseNames_, std::string(lastPathSegment(*path)), i);
    }
}

// Needs ascending calls: a repeat of the same row can then only be at the back.
void CatalogueIndex::note(Positions& map, std::string key, std::size_t at) {
    std::vector<std::size_t>& positions = map[std::move(key)];
    // A row naming itself twice (a file name repeated as an alias) counts once.
    if (positions.empty() || positions.back() != at) positions.push_back(at);
}

const std::vector<std::size_t>* CatalogueIndex::lookUp(const Positions& map, std::string_view key) {
    const auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &it->second;
}

const Json* CatalogueIndex::first(const Positions& map, std::string_view key) const {
    const auto* positions = lookUp(map, key);
    // front() needs no check, because note never leaves a list empty.
    return positions ? &rows_[positions->front()] : nullptr;
}

const Json* CatalogueIndex::byId(std::string_view id) const {
    return first(ids_, id);
}

const Json* CatalogueIndex::byNameOrAlias(std::string_view name) const {
    return first(names_, name);
}

const Json* CatalogueIndex::byBaseNameOrStem(std::string_view base, std::string_view stemId) const {
    // rows_.size() stands for no match. With the base name first at row 5 and the id at row 2, row
    // 2 wins.
    std::size_t best = rows_.size();
    if (const auto* positions = lookUp(baseNames_, base)) best = positions->front();
    if (!stemId.empty())
        if (const auto* positions = lookUp(ids_, stemId)) best = std::min(best, positions->front());
    return best < rows_.size() ? &rows_[best] : nullptr;
}

const std::string* CatalogueIndex::idAtPath(std::string_view absPath) const {
    const auto it = idAtPath_.find(std::string(absPath));
    return it == idAtPath_.end() ? nullptr : stringMember(rows_[it->second], "id");
}

const Json* CatalogueIndex::placeholder(std::string_view ref) const {
    std::size_t best = rows_.size();
    for (const Positions* map : {&ids_, &names_}) {
        const auto* positions = lookUp(*map, ref);
        if (!positions) continue;
        // A finished row does not hide a later placeholder. The first hit in an ascending list is
        // its earliest, hence the break.
        for (std::size_t at : *positions)
            if (at < best && isPlaceholderRow(rows_[at])) {
                best = at;
                break;
            }
    }
    return best < rows_.size() ? &rows_[best] : nullptr;
}

}  // namespace reelmint
