#include "project/open_document.h"

#include "lib/paths.h"
#include "platform/project_dir.h"
#include "project/project_document.h"
#include "storage/project_key.h"

namespace reelmint {

Seam<OpenDocumentResolver>& openDocumentResolverSeam() {
    static Seam<OpenDocumentResolver> seam;
    return seam;
}

OpenDocumentResolver setOpenDocumentResolver(OpenDocumentResolver resolver) {
    return openDocumentResolverSeam().install(std::move(resolver));
}

std::shared_ptr<ProjectDocument> openDocumentById(const std::string& id) {
    if (id.empty()) return nullptr;
    const OpenDocumentResolver resolver = openDocumentResolverSeam().get();
    return resolver ? resolver(id) : nullptr;
}

std::shared_ptr<ProjectDocument> openDocumentByDir(std::string_view projectDir) {
    const std::string key = projectDirKey(projectDir);
    if (key.empty()) return nullptr;
    if (std::string id = boundProjectId(key); !id.empty()) return openDocumentById(id);
    // A project's folder is named by its id. The name as written comes first: a folder in
    // the projects folder may be a link to one named otherwise.
    std::string written = collapsePath(projectDir);
    while (!written.empty() && written.back() == '/') written.pop_back();
    const std::string_view name = lastPathSegment(written);
    if (!name.empty() && name != ".") {
        if (auto doc = openDocumentById(std::string(name))) return doc;
    }
    const std::string_view target = lastPathSegment(key);
    if (target == name) return nullptr;
    return openDocumentById(std::string(target));
}

}  // namespace reelmint
