// Where the user is looking in the frontmost project's editor: the editor publishes its
// playhead and selection here whenever they change and whenever another project's editor
// comes to the front; the timeline read takes it as ambient context. Main thread only.
#pragma once

#include "timeline/read/editor_context.h"

namespace reelmint {

// `projectId` names the project whose editor published it; the empty snapshot (nothing
// open) has none, so no project's read ever takes it as its own.
using EditorContextSnapshot = EditorContext;

// Replaces the snapshot.
void setEditorContextSnapshot(EditorContextSnapshot next);
// The latest snapshot; the empty one until the editor publishes.
EditorContextSnapshot getEditorContextSnapshot();

}  // namespace reelmint
