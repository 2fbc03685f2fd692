// The parts every open project is made of in the running editor (its chat, editor store,
// timeline engine, tool host, garbage collection and lock), installed as the application's
// document registry. The editor's start-up and the whole-window tests build the same.
#pragma once

#include "project/document_registry.h"

namespace reelmint {

// Also installs the editor's seams the parts rely on. Called once per process.
ProjectDocumentRegistryPtr installApplicationDocuments();

}  // namespace reelmint
