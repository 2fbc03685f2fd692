/*
 * Holds the one visible export job and changes it through patches. Starting replaces the whole
 * job, progress is merged only while it runs, and finishing merges the outcome and drops the abort
 * callback. The changed signal follows each applied change, so listeners read the new values.
 */
#include "store/export_job.h"

#include <QDateTime>
#include <utility>

namespace reelmint {

std::string_view exportPhaseName(ExportPhase phase) {
    switch (phase) {
        case ExportPhase::Idle:
            return "idle";
        case ExportPhase::Preparing:
            return "preparing";
        case ExportPhase::Rendering:
            return "rendering";
        case ExportPhase::Done:
            return "done";
        case ExportPhase::Failed:
            return "failed";
        case ExportPhase::Cancelled:
            return "cancelled";
    }
    return "idle";
}

ExportJobPatch progressPatch(const RenderProgress& progress, double totalMs) {
    ExportJobPatch patch;
    patch.phase = ExportPhase::Rendering;
    patch.fraction = progressFraction(progress.outMs, totalMs);
    patch.etaSec = etaSeconds(progress.outMs, totalMs, progress.speed);
    patch.speed = progress.speed;
    patch.frame = progress.frame;
    return patch;
}

ExportJobStore::ExportJobStore(QObject* parent) : QObject(parent) {}

// Starts from a blank job, so an error or saved path of the previous export cannot show up in this
// one. It replaces a running job as well; a caller that must not do so asks exportRunning first.
void ExportJobStore::begin(Abort abort) {
    job_ = ExportJob{};
    job_.phase = ExportPhase::Preparing;
    job_.startedAt = QDateTime::currentMSecsSinceEpoch();
    abort_ = std::move(abort);
    Q_EMIT changed();
}

void ExportJobStore::update(const ExportJobPatch& patch) {
    if (!exportRunning()) return;
    apply(patch);
    Q_EMIT changed();
}

// Unlike update, this applies in any phase. Fields the patch leaves out keep their last value: an
// export that fails at fraction 0.4 still shows 0.4.
void ExportJobStore::finish(const ExportJobPatch& patch) {
    apply(patch);
    abort_ = nullptr;
    Q_EMIT changed();
}

void ExportJobStore::reset() {
    job_ = ExportJob{};
    abort_ = nullptr;
    Q_EMIT changed();
}

bool ExportJobStore::exportRunning() const {
    return job_.phase == ExportPhase::Preparing || job_.phase == ExportPhase::Rendering;
}

// For the doubly optional fields, the outer level says whether the patch touches the field and the
// inner one is the new value, so a present but empty inner value clears it.
void ExportJobStore::apply(const ExportJobPatch& patch) {
    if (patch.phase) job_.phase = *patch.phase;
    if (patch.fraction) job_.fraction = *patch.fraction;
    if (patch.etaSec) job_.etaSec = *patch.etaSec;
    if (patch.speed) job_.speed = *patch.speed;
    if (patch.frame) job_.frame = *patch.frame;
    if (patch.savedTo) job_.savedTo = *patch.savedTo;
    if (patch.error) job_.error = *patch.error;
}

ExportJobStore& useExportJob() {
    static ExportJobStore* store = new ExportJobStore();
    return *store;
}

}  // namespace reelmint
