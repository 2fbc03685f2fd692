// The visible export job: the one export the user watches in the export dialog and the menu
// badge, begun when the user chose a destination, fed by that encode's progress and
// finished when it settles. Main thread only; every change is signalled.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "timeline/render/ffmpeg_progress.h"

namespace reelmint {

enum class ExportPhase { Idle, Preparing, Rendering, Done, Failed, Cancelled };

// "idle", "preparing", "rendering", "done", "failed", "cancelled".
std::string_view exportPhaseName(ExportPhase phase);

struct ExportJob {
    ExportPhase phase = ExportPhase::Idle;
    std::optional<double> fraction;  // 0..1; none until ffmpeg reports a position
    std::optional<double> etaSec;
    double speed = 0;
    double frame = 0;
    std::optional<std::string> savedTo;
    std::optional<std::string> error;
    std::int64_t startedAt = 0;  // epoch milliseconds
};

// The delivery settings the user picked for a video export, handed to the run as the export
// tool's arguments.
struct ExportSettings {
    std::string resolution = "source";  // "source", "2160p", "1440p", "1080p", "720p", "480p"
    std::string quality = "medium";     // "high", "medium", "low"
    std::optional<int> fps;             // none: the project's own rate
    friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

// The fields a change sets; absent fields stay as they are.
struct ExportJobPatch {
    std::optional<ExportPhase> phase;
    std::optional<std::optional<double>> fraction;
    std::optional<std::optional<double>> etaSec;
    std::optional<double> speed;
    std::optional<double> frame;
    std::optional<std::optional<std::string>> savedTo;
    std::optional<std::optional<std::string>> error;
};

// What one progress record of the watched encode changes: phase "rendering", the fraction
// and time left against `totalMs`, the speed and the frame.
ExportJobPatch progressPatch(const RenderProgress& progress, double totalMs);

class ExportJobStore : public QObject {
    Q_OBJECT
public:
    using Abort = std::function<void()>;

    explicit ExportJobStore(QObject* parent = nullptr);

    const ExportJob& job() const { return job_; }
    // Cancels the running export; empty when there is none.
    const Abort& abort() const { return abort_; }

    // A fresh job in "preparing", started now, cancelled through `abort`.
    void begin(Abort abort);
    // Applied only while preparing or rendering: progress that arrives after the job
    // finished never brings it back.
    void update(const ExportJobPatch& patch);
    // Applies the patch and forgets the abort.
    void finish(const ExportJobPatch& patch);
    // Back to idle, with no abort.
    void reset();
    // While preparing or rendering the menu starts no second export.
    bool exportRunning() const;

Q_SIGNALS:
    void changed();

private:
    void apply(const ExportJobPatch& patch);

    ExportJob job_;
    Abort abort_;
};

// The process-wide visible job.
ExportJobStore& useExportJob();

}  // namespace reelmint
