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
    std::string id = boundProjectId(key);
    if (id.empty()) id = std::string(lastPathSegment(key));
    return openDocumentById(id);
}

}  // namespace reelmint
