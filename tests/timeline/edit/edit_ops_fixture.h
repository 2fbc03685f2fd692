// Running edit operations through the commit pipeline over small documents, and checking
// what lands where.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "edit_fixture.h"
#include "lib/json.h"
#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint::ops_test {

using Op = std::function<Json(TimelineDraft&)>;
using Lanes = std::map<std::string, std::string>;

// A clip of `ref` (kind from the track's sense) whose window [sIn, sIn + length) plays at 1x.
Json media(const std::string& name, const std::string& kind, double in, double out,
           Json extra = Json::object(), double sourceIn = 0);

// A video and its own sound, linked.
Json pairVideo(const std::string& name, double in, double out, const char* group = "lg_1");
Json pairAudio(const std::string& name, double in, double out, const char* group = "lg_1");

struct Outcome {
    bool ok = false;
    Lanes lanes;
    Json result;
    std::string error;
    TimelinePtr next;
};

Outcome run(const TimelinePtr& base, const Op& op);

struct Case {
    const char* name;
    TimelinePtr base;
    Op op;
    Lanes lanes;  // the tracks named here, as they end
    Json result;  // keys checked in the result record; null skips
};

void expectCases(const std::vector<Case>& cases);

struct Refusal {
    Op op;
    const char* error;  // null: any refusal (a hostile value)
};

// Each op refuses, with its text when one is given.
void expectRefusals(const TimelinePtr& base, const std::vector<Refusal>& cases);

}  // namespace reelmint::ops_test
