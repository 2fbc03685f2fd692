/*
 * Gathers the collaborators of a project document into one ProjectDocumentParts and hands it to
 * installProjectDocuments, whose registry is returned.
 */
#include "app/document_parts.h"

#include <memory>
#include <string>
#include <utility>

#include "app/chat_part.h"
#include "app/editor_part.h"
#include "app/project_documents.h"
#include "platform/project_dir.h"
#include "storage/local_fs.h"
#include "storage/project_lock_file.h"
#include "store/project_notice.h"

namespace reelmint {

ProjectDocumentRegistryPtr installApplicationDocuments() {
    // The parts of a document join as their libraries come; until then each is skipped.
    ProjectDocumentParts parts;
    // Set before the lock part is built, because that part is given this same callback; in the
    // other order it would receive an empty function.
    parts.showNotice = [](std::string message) { useProjectNotice().notify(std::move(message)); };
    parts.chat = chatPart();
    parts.editor = editorPart();
    installEditorSeams();
    parts.timeline = timelineEnginePart();
    parts.toolHost = toolHostPart();
    parts.garbage = garbageCollectorPart();
    parts.lock = projectLockPart(
        projectLockService(), std::make_shared<LocalFs>(),
        [](std::string id) { return projectDirFor(std::move(id)); }, parts.showNotice);
    // Moved only now, after the last read of `parts`.
    return installProjectDocuments(std::move(parts));
}

}  // namespace reelmint
