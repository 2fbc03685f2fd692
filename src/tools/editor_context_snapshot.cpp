/*
 * Holds one process-wide editor context in a function-local static; the setter replaces it whole
 * and the getter returns a copy.
 */
#include "tools/editor_context_snapshot.h"

#include <utility>

namespace reelmint {
namespace {

EditorContextSnapshot& snapshot() {
    static EditorContextSnapshot value;
    return value;
}

}  // namespace

void setEditorContextSnapshot(EditorContextSnapshot next) {
    snapshot() = std::move(next);
}

EditorContextSnapshot getEditorContextSnapshot() {
    return snapshot();
}

}  // namespace reelmint
