// library_op on a large project on the real file system: the recursive folder list, and a
// delete of a row three clips use while the document is open with a full undo history.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "bench_once.h"
#include "lib/paths.h"
#include "media/catalogue_rows.h"
#include "open_document.h"
#include "project/mutation.h"
#include "project/project_document.h"
#include "project/timeline_engine.h"
#include "project/timeline_persistence.h"
#include "run_to_end.h"
#include "storage/local_fs.h"
#include "timeline/model/timeline_draft.h"
#include "tools/library/library_op.h"

namespace {

using reelmint::Json;
using reelmint::bench::runToEnd;

// `rows` catalogue rows spread over nested folders, every fifth one linked to a file outside
// the project (half of those missing); owned rows have their file in library/.
std::string libraryProject(const QTemporaryDir& temp, int rows) {
    const std::string dir = temp.path().toStdString() + "/project";
    QDir().mkpath(QString::fromStdString(dir + "/internals"));
    QDir().mkpath(QString::fromStdString(dir + "/library"));
    QDir().mkpath(temp.path() + "/outside");
    Json clips = Json::array();
    // The pattern repeats every ten rows: row 0 is linked and its file exists, row 5 is linked and
    // its file is missing, and the other eight are owned files in library/.
    for (int i = 0; i < rows; ++i) {
        // The number is padded with zeros to twelve digits, so row 7 is media_000000000007.
        // timelineOver and the delete build the same form, and their references match a row only
        // while the formats agree.
        const std::string id = fmt::format("media_{:012}", i);
        const bool linked = i % 5 == 0;
        const std::string path =
            linked ? fmt::format("{}/outside/{}.mp4", temp.path().toStdString(), id)
                   : "library/" + id + ".mp4";
        if (!linked || i % 10 == 0) {
            // A linked path is already absolute; an owned one is relative to the project and needs
            // the folder in front. The three bytes written match the size_bytes of the row.
            QFile file(QString::fromStdString(linked ? path : dir + "/" + path));
            if (file.open(QIODevice::WriteOnly)) file.write("abc");
        }
        // Every folder lies under "shoot", which is the folder BM_LibraryOpList asks for. The
        // remainders by 7 and 3 combine into 21 different camera folders.
        Json row{{"id", id},
                 {"filename", id + ".mp4"},
                 {"path", path},
                 {"kind", "video"},
                 {"size_bytes", 3},
                 {"added_by", "import_media"},
                 {"added_at", 1700000000 + i},
                 {"folder", fmt::format("shoot/day{}/cam{}", i % 7, i % 3)},
                 {"tags", Json{"b-roll", "outdoor"}},
                 {"notes", "a note about this take"}};
        if (linked) row["external"] = true;
        clips.push_back(std::move(row));
    }
    QFile catalogue(QString::fromStdString(reelmint::catalogueFilePath(dir)));
    if (catalogue.open(QIODevice::WriteOnly))
        catalogue.write(QByteArray::fromStdString(reelmint::toJsonText(
            Json{{"version", 1}, {"clips", clips}, {"folders", Json::array()}})));
    return dir;
}

reelmint::ClientToolContextPtr contextFor(const std::string& dir) {
    auto ctx = std::make_shared<reelmint::ClientToolContext>();
    ctx->store = reelmint::ProjectStoreAccess::create(dir, std::make_shared<reelmint::LocalFs>());
    return ctx;
}

void BM_LibraryOpList(benchmark::State& state) {
    QTemporaryDir temp;
    const std::string dir = libraryProject(temp, int(state.range(0)));
    const auto ctx = contextFor(dir);
    std::size_t listed = 0;
    for (auto _ : state) {
        const Json result =
            runToEnd(reelmint::libraryOpTool(Json{{"action", "list"}, {"folder", "shoot"}}, ctx));
        // Kept outside the loop so that the counter can report the size of the last list.
        listed = result["clips"].size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["clips"] = double(listed);
}
BENCHMARK(BM_LibraryOpList)
    ->Arg(reelmint::bench::sized(5000, 500))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One clip per row on ten video tracks; the first row is also used by two more clips.
reelmint::TimelinePtr timelineOver(int rows) {
    Json tracks = Json::array();
    for (int t = 0; t < 10; ++t)
        tracks.push_back(Json{
            {"id", fmt::format("v{}", t)}, {"kind", "video"}, {"z", t}, {"clips", Json::array()}});
    // The clips are dealt out over the tracks in turn. With 1,000 rows, clip 23 goes to track 3 at
    // frames 80 to 110, and the two extra clips, 1000 and 1001, go to tracks 0 and 1 at frame
    // 4000, both naming row 0. Each clip lasts 30 frames in a slot of 40, so clips on one track
    // never overlap.
    for (int i = 0; i < rows + 2; ++i) {
        const int row = i < rows ? i : 0;
        const int at = (i / 10) * 40;
        tracks[i % 10]["clips"].push_back(Json{{"id", fmt::format("c{}", i)},
                                               {"kind", "video"},
                                               {"media_ref", fmt::format("media_{:012}", row)},
                                               {"timeline_in", at},
                                               {"timeline_out", at + 30},
                                               {"source_in", 0},
                                               {"source_out", 30}});
    }
    return reelmint::Timeline::fromJson(
        Json{{"version", 1},
             {"canvas", Json{{"width", 1920}, {"height", 1080}, {"fps", 30}}},
             {"tracks", tracks}});
}

void BM_LibraryOpDelete(benchmark::State& state) {
    // Declared first and so destroyed last: the folder outlives the context and the document that
    // work on it.
    QTemporaryDir temp;
    const int rows = int(state.range(0));
    const std::string dir = libraryProject(temp, rows);
    const auto ctx = contextFor(dir);
    const reelmint::TimelinePtr timeline = timelineOver(rows);
    runToEnd(reelmint::writeTimelineToDisk(ctx->store, timeline));
    const auto doc = reelmint::bench::documentOver(timeline);
    // The returned guard has to stay in a named variable, since the override is meant to last for
    // this scope. It hands out the same document whatever folder is asked for, and the lambda's
    // copy of the pointer shares ownership of it.
    const auto authority = reelmint::mutationAuthoritySeam().overrideForScope(
        [doc](const std::string&) -> reelmint::MutationAuthorityPtr { return doc; });
    // A full history: 50 nudges of the last clip.
    for (int i = 0; i < 50; ++i) {
        // Track 9 ends with the clip of the last row, as the row counts are multiples of ten, so
        // the nudges leave the three clips of row 0 alone. Both ends move together, which keeps
        // the length at 30 frames, and each round uses a new position, so no nudge repeats the one
        // before.
        reelmint::Mutate nudge = [i](reelmint::TimelineDraft& draft) {
            auto& clips = draft.editClips(9);
            const auto& last = clips.back();
            clips.back() = last->with("timeline_in", 100000 + i)->with("timeline_out", 100030 + i);
        };
        runToEnd(reelmint::applyOp(ctx->store, "nudge", nudge));
    }
    const Json args{{"action", "delete"}, {"id", fmt::format("media_{:012}", 0)}};
    for (auto _ : state) {
        const Json result = runToEnd(reelmint::libraryOpTool(args, ctx));
        // Row 0 is used by clip 0 and the two extra clips, hence three. Any other count means that
        // the timing covers different work.
        if (result["removed_clips"].size() != 3) state.SkipWithError("the delete did not cascade");
        state.PauseTiming();
        // Undoing the delete outside the timed part brings the three clips back, so that the next
        // iteration has the same cascade to do.
        runToEnd(reelmint::doUndo(ctx->store));
        state.ResumeTiming();
    }
    // The document is closed while its folder and the authority override still exist.
    runToEnd(doc->close());
}
BENCHMARK(BM_LibraryOpDelete)
    ->Arg(reelmint::bench::sized(1000, 100))
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
