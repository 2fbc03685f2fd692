// Session generations and the close drain. A project's generation rises each time its
// editing session ends; every ProjectStoreAccess remembers the generation it was built in
// and abandons its guarded writes once that is stale. A close also drains the folder's
// lock queue, so a reopen never races a commit of the closing session. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/async.h"

namespace reelmint {

// 0 for a project never closed in this run.
std::uint64_t currentProjectSession(std::string_view projectDir);

// Raises the generation by one.
void endProjectSession(std::string_view projectDir);

// Ends the session at once, then starts the close drain or joins the one running. The drain
// resolves once every lock operation queued on the folder before it has settled; it never
// rejects.
Deferred<void> beginProjectClose(std::string projectDir);

// The running close drain of the project, or an already resolved one.
Deferred<void> whenProjectIdle(std::string_view projectDir);

// True while the project's close drain runs.
bool isProjectClosing(std::string_view projectDir);

}  // namespace reelmint
