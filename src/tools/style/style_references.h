// The reference videos a style is learned from: library media, or links fetched once with
// yt-dlp into the project's cache; each re-encoded once to a small 360-line clip with its
// audio. Every program runs on the call's runner, so a Stop or a project close kills it, and
// every file a program makes reaches its cache name only once it is whole.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/resolved_path.h"
#include "tools/tool_context.h"

namespace reelmint {

// A reference that cannot be used; the text is the tool's error.
struct StyleFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct StyleReference {
    std::string text;  // as the caller gave it
    // Library media (or a project file) it names; nothing for a link.
    std::optional<ResolvedPath> media;
};

// Each reference resolved as the model's media references are; anything else is a link,
// which must be one a child program may fetch. Runs no program. Throws StyleFailure
// ("reference <i>: <refusal>").
QCoro::Task<std::vector<StyleReference>> resolveStyleReferences(ClientToolContextPtr ctx,
                                                                std::vector<std::string> refs);

// The local file of a reference: its media, else the link's cached download (made now when
// missing). `index` counts from 1. Throws StyleFailure when the download fails.
QCoro::Task<ResolvedPath> styleReferenceSource(ClientToolContextPtr ctx, StyleReference ref,
                                               std::size_t index);

// The cached 360-line encode of `source`, made now when missing; nothing when ffmpeg fails.
QCoro::Task<std::optional<std::string>> styleEncode(ClientToolContextPtr ctx, ResolvedPath source);

}  // namespace reelmint
