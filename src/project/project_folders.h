// Making, copying and re-homing project folders, and the settings commit. Every new folder
// is built beside its destination and renamed into place when complete, and only then
// registered, so a failure leaves destination, source and registry as they were.
#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "lib/json.h"
#include "project/run_project_mutation.h"
#include "storage/project_registry.h"

namespace reelmint {

struct ProjectCanvas {
    double width = 0;
    double height = 0;
    double fps = 0;
};

struct CreatedProject {
    std::string id;
    std::string dir;
};

struct DuplicatedProject {
    std::string id;
    std::string name;
    std::string path;
};

struct SavedProjectAs {
    std::string id;
    std::string path;
};

// A new project folder at `at` (an absolute folder, absent or empty) or the default
// location, holding the settings and an empty timeline at the canvas. Not registered:
// that is the caller's step. Throws "fps must be between 1 and 120 (got <fps>)", "choose a
// folder for the project", "there is already a project in "<folder>"" and "choose an empty
// folder for the project ("<folder>" is not empty)".
QCoro::Task<CreatedProject> createProject(ProjectRegistry registry, std::string name,
                                          ProjectCanvas canvas, std::string modelId = "",
                                          std::optional<std::string> at = std::nullopt);

// A copy of the project under a new id at the default location, without its cache, holding
// the open document's unsaved timeline; registered and made active.
QCoro::Task<DuplicatedProject> duplicateProject(ProjectRegistry registry, std::string srcId,
                                                std::string name);

// The project continues in `destDir` under the same id; the old folder stays as it was
// last saved. The registry moves only once the copy has landed.
QCoro::Task<SavedProjectAs> saveProjectAs(ProjectRegistry registry, std::string id,
                                          std::string destDir);

// Read, edit, write of the settings as one commit through the project's mutation gate (or
// folder lock when it is not open); gives what was written.
QCoro::Task<Json> updateProject(ProjectRegistry registry, std::string id, JsonEdit edit,
                                MutationOptions opts = {});

}  // namespace reelmint
