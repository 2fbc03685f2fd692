// Where the engine posts a warning that belongs to the open project (the menu bar shows it).
// The notice store sits above this library and installs the hook; until then a notice goes
// nowhere.
#pragma once

#include <functional>
#include <string>

#include "lib/seam.h"

namespace reelmint {

struct ProjectNoticeHook {
    // Shows `message`, replacing whatever notice was shown.
    std::function<void(std::string message)> notify;
    // Clears the notice, but only while `message` is the one shown: a newer notice about
    // something else stays.
    std::function<void(const std::string& message)> withdraw;
};

Seam<ProjectNoticeHook>& projectNoticeSeam();

void notifyProjectNotice(std::string message);
void withdrawProjectNotice(const std::string& message);

}  // namespace reelmint
