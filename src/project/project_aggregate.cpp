/*
 * Gathers the timeline, the catalogue and the settings of one project into a single value. The
 * three reads run one after another, each with its own catch, so a failed read falls back to its
 * own default and leaves the other two as they are.
 */
#include "project/project_aggregate.h"

#include "lib/paths.h"
#include "project/open_document.h"
#include "project/project_document.h"
#include "project/timeline_persistence.h"
#include "timeline/model/starter_timeline.h"

namespace reelmint {

std::string_view timelineSourceName(TimelineSource source) {
    return source == TimelineSource::Memory ? "memory" : "disk";
}

QCoro::Task<ProjectAggregate> projectAggregate(ProjectStorePtr store) {
    ProjectAggregate aggregate;
    aggregate.projectDir = store->projectDir();
    // The source is decided before the load, which may await.
    const ProjectDocumentPtr doc = openDocumentByDir(store->projectDir());
    aggregate.timelineSource =
        doc && doc->timeline() ? TimelineSource::Memory : TimelineSource::Disk;
    try {
        auto loading = loadTimeline(store);
        aggregate.timeline = co_await std::move(loading);
    } catch (...) {
        // Below: the empty timeline.
    }
    // Covers a load that threw and one that gave null, so readers may dereference the timeline.
    if (!aggregate.timeline) aggregate.timeline = emptyTimeline();

    const Json emptyCatalogue = {
        {"version", 1}, {"clips", Json::array()}, {"folders", Json::array()}};
    try {
        auto reading = store->readJson(joinPath(store->projectDir(), INTERNAL_DIR, "library.json"),
                                       emptyCatalogue);
        aggregate.library = co_await std::move(reading);
    } catch (...) {
        aggregate.library = emptyCatalogue;
    }
    // Valid JSON of another kind, such as [], is replaced too; the bundle later writes a member
    // into this object.
    if (!aggregate.library.is_object()) aggregate.library = emptyCatalogue;

    try {
        auto reading = store->readText(joinPath(store->projectDir(), INTERNAL_DIR, "project.json"));
        const std::string text = co_await std::move(reading);
        // Text that does not parse, or parses to something like 3, leaves project null.
        if (std::optional<Json> settings = parseJson(text); settings && settings->is_object())
            aggregate.project = std::move(*settings);
    } catch (...) {
        // No settings: null.
    }
    co_return aggregate;
}

}  // namespace reelmint
