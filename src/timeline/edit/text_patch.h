// Partial edits of a text clip's style: the inspector and the model send only what changes,
// and an outline's colour must survive a patch that sets only its width.
#pragma once

#include "lib/json.h"

namespace reelmint {

// `base` with `patch` merged over it, as a new object. A null in the patch deletes the key
// (the only way to remove an outline, since omission means "leave it"). Under `outline`,
// `shadow`, `box`, `position` and `emphasis` an object patch is merged into the base's
// object (a fresh one when the base has none); every other value replaces, lists included.
// A base that is not an object reads as {}; a patch that is not an object changes nothing.
Json mergePatch(const Json& base, const Json& patch);

// A bare string as one run [{text}]; anything else as it is.
Json normalizeContent(const Json& content);

}  // namespace reelmint
