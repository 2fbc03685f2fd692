// The project switch and the failed-close dialog close through the document registry.
#pragma once

#include <memory>

#include "store/project_switch.h"

namespace reelmint {

class ProjectDocumentRegistry;

ProjectCloser registryCloser(std::shared_ptr<ProjectDocumentRegistry> registry);

}  // namespace reelmint
