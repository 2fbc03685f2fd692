// A clip's face: the files looked up for it in a project on disk (thumbnail, poster, still
// proxy, the still itself), placeholders' status lines, a text clip's plain text and colour,
// look-ups redone when files change and never per paint; and waveform bars per pixel column.
#include "ui/media/clip_thumbnail.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <memory>

#include "lib/async.h"
#include "lib/events.h"
#include "media/proxy_paths.h"
#include "storage/local_fs.h"
#include "store/editor/editor_store.h"
#include "support/run_until_done.h"
#include "ui/media/clip_waveform.h"

namespace reelmint {
namespace {

using test::spinUntil;

class ClipThumbnailTest : public ::testing::Test {
protected:
    ClipThumbnailTest() {
        dir = temp.filePath("project").toStdString();
        QDir().mkpath(QString::fromStdString(dir + "/library"));
        QDir().mkpath(QString::fromStdString(dir + "/internals/cache/posters"));
        QDir().mkpath(QString::fromStdString(dir + "/internals/cache/proxies"));
        QDir().mkpath(QString::fromStdString(dir + "/internals/cache/thumbnails"));
        store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
    }
    // Look-ups the last event started end before the next case.
    ~ClipThumbnailTest() override {
        spinUntil([] { return detachedTasksInFlight() == 0; });
    }
    // A 64×36 picture of one colour at `rel`.
    void picture(const std::string& rel, QColor colour, const char* format = "PNG") {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString(dir + "/" + rel), format));
    }
    static Json mediaClip(const std::string& ref) {
        return Json{{"id", "c"}, {"media_ref", ref}, {"timeline_in", 0}, {"timeline_out", 30}};
    }
    // The colour the thumbnail shows, once it has one.
    QColor shown(ClipThumbnail& face) {
        EXPECT_TRUE(spinUntil([&] { return !face.image().isNull(); }));
        return face.image().pixelColor(face.image().width() / 2, face.image().height() / 2);
    }

    QTemporaryDir temp;
    std::string dir;
    ProjectStorePtr store;
};

TEST_F(ClipThumbnailTest, StillsShowTheirPosterTheirPngProxyOrThemselves) {
    // A TIFF without a poster: its PNG proxy (the file itself is never read).
    { QFile(QString::fromStdString(dir + "/library/scan.tiff")).open(QIODevice::WriteOnly); }
    picture("internals/cache/proxies/" + imageProxyName(proxyKey("library/scan.tiff")), Qt::red);
    ClipThumbnail tiff;
    tiff.set(store, mediaClip("library/scan.tiff"), "video", std::nullopt, 24);
    EXPECT_EQ(shown(tiff), QColor(Qt::red));
    EXPECT_LE(tiff.image().height(), 48) << "decoded at most twice the lane's height";

    // A PNG without a poster: itself. With a poster: the poster.
    picture("library/pic.png", Qt::blue);
    ClipThumbnail png;
    png.set(store, mediaClip("library/pic.png"), "video");
    EXPECT_EQ(shown(png), QColor(Qt::blue));

    // A video's poster lands later: the files-changed event looks it up again.
    ClipThumbnail movie;
    { QFile(QString::fromStdString(dir + "/library/clip.mp4")).open(QIODevice::WriteOnly); }
    movie.set(store, mediaClip("library/clip.mp4"), "video");
    ASSERT_TRUE(spinUntil([&] { return detachedTasksInFlight() == 0; }));
    EXPECT_TRUE(movie.image().isNull());
    picture("internals/cache/posters/" + posterName(proxyKey("library/clip.mp4")), Qt::green,
            "JPG");
    const int before = movie.lookups();
    QImage canvas(200, 40, QImage::Format_ARGB32);
    for (int i = 0; i < 10; ++i) {
        QPainter painter(&canvas);
        movie.paint(painter, QRectF(0, 0, 200, 40));
    }
    EXPECT_EQ(movie.lookups(), before) << "never per paint";
    EventHub::instance().emit(EVENT_FILES_CHANGED);
    const QColor green = shown(movie);
    EXPECT_LT(green.red(), 40);
    EXPECT_GT(green.green(), 200);

    // A library item's own thumbnail comes before its poster.
    picture("internals/cache/thumbnails/clip.jpg", Qt::white, "JPG");
    ClipThumbnail listed;
    listed.set(store, mediaClip("library/clip.mp4"), "video");
    EXPECT_TRUE(spinUntil(
        [&] { return !listed.image().isNull() && listed.image().pixelColor(32, 18).red() > 200; }));
}

// The editor re-publishing a timeline whose tracks are all the previous one's (a proxy or
// poster became ready) looks again; an edit that changed a track does not.
TEST_F(ClipThumbnailTest, ARepublishedTimelineWithTheSameTracksLooksAgain) {
    const EditorStorePtr editor = activeEditorStore();
    const TimelinePtr first = Timeline::fromJson(
        Json::parse(R"({"units":"frames","canvas":{"width":1080,"height":1920,"fps":30},)"
                    R"("tracks":[{"id":"v1","kind":"video","z":0,"clips":[]}]})"));
    editor->update([&](EditorState& s) { s.timeline = first; });
    { QFile(QString::fromStdString(dir + "/library/late.mp4")).open(QIODevice::WriteOnly); }
    ClipThumbnail face;
    face.set(store, mediaClip("library/late.mp4"), "video");
    ASSERT_TRUE(spinUntil([&] { return detachedTasksInFlight() == 0; }));
    EXPECT_EQ(face.lookups(), 1);
    picture("internals/cache/posters/" + posterName(proxyKey("library/late.mp4")), Qt::green,
            "JPG");

    const TimelinePtr edited = first->withTracks({first->tracks()[0]->with("hidden", true)});
    editor->update([&](EditorState& s) { s.timeline = edited; });
    EXPECT_EQ(face.lookups(), 1) << "a changed track is an edit, not a proxy landing";
    editor->update([&](EditorState& s) { s.timeline = edited->withTracks(edited->tracks()); });
    EXPECT_EQ(face.lookups(), 2);
    EXPECT_GT(shown(face).green(), 200);
    editor->update([](EditorState& s) { s = EditorState(); });
}

TEST_F(ClipThumbnailTest, PlaceholdersAndTextClipsSayWhatTheyAre) {
    struct Case {
        const char* name;
        Json clip;
        std::string kind;
        std::optional<std::string> status;
        QString label;
    };
    const std::vector<Case> cases{
        {"failed text clip", Json{{"text", "Title"}}, "text", "failed", "Generation failed"},
        {"generating", mediaClip("media_gen_0123456789ab"), "video", "generating", "Generating…"},
        {"content list", Json{{"content", Json::array({Json{{"text", " Hello "}}, "world"})}},
         "text", std::nullopt, "Hello world"},
        {"blank text, string content", Json{{"text", "  "}, {"content", "Plain"}}, "text",
         std::nullopt, "Plain"},
        {"markup stays text", Json{{"text", "<b>x</b>"}}, "text", std::nullopt, "<b>x</b>"},
        {"nothing", Json::object(), "text", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipThumbnail face;
        face.set(store, c.clip, c.kind, c.status);
        EXPECT_EQ(face.label(), c.label);
        EXPECT_EQ(face.lookups(), 0) << "no files for these";
    }

    EXPECT_EQ(thumbnailTextColour(Json{{"style", {{"color", "#ff0000"}}}}), QColor(Qt::red));
    EXPECT_EQ(thumbnailTextColour(Json{{"style", {{"color", "not a colour"}}}}), QColor(Qt::white));
    EXPECT_EQ(thumbnailTextColour(Json{{"style", {{"color", 3}}}}), QColor(Qt::white));

    // The markup is drawn as its characters: as wide as the plain string, not as a bold "x".
    ClipThumbnail markup;
    markup.set(store, Json{{"text", "<b>x</b>"}, {"style", {{"color", "#ff0000"}}}}, "text");
    QImage canvas(300, 30, QImage::Format_ARGB32);
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        markup.paint(painter, QRectF(0, 0, 300, 30));
    }
    int right = 0;
    for (int x = 0; x < canvas.width(); ++x)
        for (int y = 0; y < canvas.height(); ++y)
            if (canvas.pixelColor(x, y).red() > 100) right = std::max(right, x);
    EXPECT_GT(right, 30) << "seven characters, not one";
}

TEST(ClipWaveformPaint, OneBarPerColumnHoldingTheLargestPeakItCovers) {
    // Four peaks over 8 columns: each column's bar is its two nearest points' larger one.
    const Peaks peaks{0.5f, 0.0f, 1.0f, 0.2f};
    QImage canvas(8, 100, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        paintWaveform(painter, QRectF(0, 0, 8, 100), peaks);
    }
    std::vector<int> heights;
    for (int x = 0; x < 8; ++x) {
        int filled = 0;
        for (int y = 0; y < 100; ++y) filled += canvas.pixelColor(x, y).alpha() > 0;
        heights.push_back(filled);
    }
    EXPECT_EQ(heights, (std::vector<int>{50, 50, 100, 100, 100, 100, 20, 20}));
}

}  // namespace
}  // namespace reelmint
