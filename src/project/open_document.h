// Finds the authority document of a project from its id or its folder without knowing the
// registry: the application installs a resolver over its registry at start-up (tests for a
// scope). Until one is installed, nothing is open. The mutation executor finds the document
// it submits to through the same lookup.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/seam.h"

namespace reelmint {

class ProjectDocument;

// The authority document of a project id (open, retained after a failed close, or
// closing), or null.
using OpenDocumentResolver = std::function<std::shared_ptr<ProjectDocument>(const std::string&)>;

Seam<OpenDocumentResolver>& openDocumentResolverSeam();

// Installs the resolver; gives the one it replaced.
OpenDocumentResolver setOpenDocumentResolver(OpenDocumentResolver resolver);

std::shared_ptr<ProjectDocument> openDocumentById(const std::string& id);

// By the id bound to the folder (any spelling of it) when the project lives away from its
// default place (Save As), else by the folder's last segment as written ("/" separators,
// "." segments and trailing "/" ignored), else by the last segment of the folder a link
// names. A folder without a last segment ("", "/") finds nothing.
std::shared_ptr<ProjectDocument> openDocumentByDir(std::string_view projectDir);

}  // namespace reelmint
