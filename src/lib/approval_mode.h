// Whether the agent asks before the tools that need a person's yes, or runs them all. The
// chat, the turn runner and the session figures share this one type.
#pragma once

namespace reelmint {

enum class ApprovalMode { Default, Autopilot };

}  // namespace reelmint
