// Turns a clip's media reference into the file the preview worker opens: the project's own
// resolution of the reference, or the proxy made for it when one exists. The worker opens
// only local files, so a reference that is already a URL (http, https, blob, data or the
// asset scheme) resolves to nothing. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/project_store_access.h"

namespace reelmint {

// An absolute path to what the worker is handed for it. The identity by default: the
// worker reads files, not URLs.
using AssetUrlConverter = std::function<QCoro::Task<std::string>(std::string path)>;
// Null restores the identity.
void setAssetUrlConverter(AssetUrlConverter fn);

// An http, https, blob, data or asset-scheme URL (the scheme in any letter case).
bool isUrlShapedSource(std::string_view source);

// The source's own file, converted; nullopt for an empty or URL-shaped source and for one
// that does not resolve to an existing file. Successful resolutions are remembered per
// project and source; the file's existence is checked on every call.
QCoro::Task<std::optional<std::string>> resolveSourceUrl(ProjectStorePtr store, std::string source);

// As resolveSourceUrl, but a video with a finished proxy in the project's cache gives the
// proxy, and a still the preview cannot decode gives its PNG when that exists (looked for
// on every call, so one that lands later is picked up).
QCoro::Task<std::optional<std::string>> resolvePreviewUrl(ProjectStorePtr store,
                                                          std::string source);

// resolvePreviewUrl of every source, answered in order, in one pass: the catalogue is read
// at most once (ProjectStoreAccess::resolveRefs) and the proxy folder listed once.
QCoro::Task<std::vector<std::optional<std::string>>> resolvePreviewUrls(
    ProjectStorePtr store, std::vector<std::string> sources);

// Forgets every remembered resolution; called after a proxy or poster was made.
void clearSourceUrlCache();

}  // namespace reelmint
