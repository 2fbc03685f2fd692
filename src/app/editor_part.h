// The editor store's part of a project document, and the seams through which the rest of
// the editor reaches the editor store: the desktop store lookup and the chat's view of the
// frontmost project.
#pragma once

#include <memory>

#include "app/project_documents.h"
#include "platform/desktop_store.h"
#include "store/chat/chat_editor.h"

namespace reelmint {

// Opens the project's editor store (loaded or not decides the open) and disposes it.
std::shared_ptr<DocumentEditorStore> editorPart();

// The loaded store of a project, and fresh stores built as the editor builds its own.
EditorStoreProvider editorStoreProvider();
// The chat's view of the active instance; reloadTimeline is its reload, projectRules the
// project's configuration.
ChatEditorHooks chatEditorHooks();
// Installs both: editorStoreSeam() and chatEditorSeam().
void installEditorSeams();

}  // namespace reelmint
