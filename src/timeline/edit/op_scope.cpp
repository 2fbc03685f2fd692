/*
 * Finishes an edit operation by running the transition pass over the tracks that differ from those
 * the scope saved, then attaching the distinct notes to the result.
 */
#include "timeline/edit/op_scope.h"

#include <algorithm>

#include "timeline/edit/stranded_transitions.h"
#include "timeline/model/time_units.h"

namespace reelmint::detail {

void addDistinct(std::vector<std::string>& into, const std::vector<std::string>& notes) {
    for (const std::string& note : notes)
        if (!note.empty() && std::find(into.begin(), into.end(), note) == into.end())
            into.push_back(note);
}

Json OpScope::finish(TimelineDraft& draft, Json result, std::vector<std::string> notes) const {
    addDistinct(notes, dropStrandedTransitions(draft, changedTracks(before_, draft)));
    // The `notes` key appears only when there is something to say.
    if (!notes.empty()) result["notes"] = notes;
    return result;
}

double draftFps(const TimelineDraft& draft) {
    return canvasFps(draft.fields());
}

}  // namespace reelmint::detail
