// Small documents for the commit tests, random documents and edits for the property
// tests, and a plain clip-by-clip diff of two whole documents to hold the fast one to.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "lib/json.h"
#include "support/timeline_builders.h"
#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint::test {

// A video clip of `ref` whose source window matches its span at speed 1.
Json media(const std::string& id, const std::string& ref, double in, double out,
           Json extra = Json::object());

// Slides the clips at `which` on track `t` by `by` frames.
void shiftClips(TimelineDraft& draft, std::size_t t, const std::vector<std::size_t>& which,
                double by);

// Four tracks (two video, audio, text) of clips with source windows, speeds, linked
// same-source and cross-source partners, and knobs that need clamping.
TimelinePtr randomDoc(std::mt19937& rng);
// One random change of any kind, valid or not: moves, trims, removals, new and duplicate
// ids, clips moved between tracks as the same object, track inserts, removals, swaps and
// renames, link changes, knobs out of range, a changed frame rate.
void randomEdit(TimelineDraft& draft, std::mt19937& rng);

// The change delta computed the plain way: index every clip of both whole documents by id
// and compare their JSON texts.
Json referenceDiff(const Json& before, const Json& after);

}  // namespace reelmint::test
