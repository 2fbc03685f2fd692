// The chat's part of a project document: its open, close fence, final save and teardown go
// to the project's chat store.
#pragma once

#include <memory>

#include "app/project_documents.h"

namespace reelmint {

std::shared_ptr<DocumentChat> chatPart();

}  // namespace reelmint
