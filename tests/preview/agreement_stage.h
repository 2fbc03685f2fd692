// One frame of a timeline drawn the way the preview draws it (sources decoded by the preview's
// own video decoder, captions rasterised by its text layer, everything composited on the
// GPU) and the same frame of the export's render, for tests that hold the two side by side.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QOffscreenSurface>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "preview/owner_thread.h"
#include "preview/preview_renderer.h"
#include "preview/scene.h"
#include "preview/source_session.h"
#include "preview/text.h"
#include "support/source_tree.h"
#include "timeline/render/ffmpeg_run.h"
#include "timeline/render/render_command.h"

namespace reelmint::test {

class AgreementStage {
public:
    AgreementStage() {
        surface_ = std::make_unique<QOffscreenSurface>();
        surface_->setFormat(previewSurfaceFormat());
        surface_->create();
        renderer_ = std::make_unique<PreviewRenderer>(surface_.get());
    }
    ~AgreementStage() {
        sources_.clear();
        renderer_.reset();
        surface_.reset();
    }

    // The preview's picture of `timeline` at `seconds`, RGB, top row first.
    QImage preview(const TimelinePtr& timeline, double seconds) {
        std::map<std::string, AssetDims, std::less<>> dims;
        for (const TrackPtr& track : timeline->tracks())
            for (const ClipPtr& clip : track->clips()) {
                const Json* ref = clip->find("media_ref");
                if (ref == nullptr || !ref->is_string() || clip->kind() != "video") continue;
                SourceSession& source = sourceOf(ref->get<std::string>());
                const auto size = source.on([](VideoSource& s) { return s.dims(); });
                if (size) dims[ref->get<std::string>()] = {double(size->w), double(size->h)};
            }
        SceneCache cache;
        Scene scene = buildScene(cache, timeline, seconds, dims);
        for (const Layer& layer : scene.layers) {
            if (layer.solid || layer.kind != "video") continue;
            const VideoFramePtr frame = sourceOf(layer.source).frameAt(layer.sourceTime);
            if (!frame) {
                ADD_FAILURE() << "the preview decoded no frame of " << layer.source;
                continue;
            }
            renderer_->setTexture(layer.source, frame->data(), frame->width(), frame->height(),
                                  frame->stride());
        }
        // As the preview worker does: captions after the media, then ordered by z.
        for (const TextLayer& text : scene.textLayers) {
            const std::string key = textKey(text);
            const std::optional<QImage> bitmap = rasterizeText(text);
            if (!bitmap) {
                ADD_FAILURE() << "no caption bitmap";
                continue;
            }
            renderer_->setTexture(key, bitmap->constBits(), bitmap->width(), bitmap->height(),
                                  int(bitmap->bytesPerLine()));
            scene.layers.push_back(textLayerToImageLayer(text, key));
        }
        std::stable_sort(scene.layers.begin(), scene.layers.end(),
                         [](const Layer& a, const Layer& b) { return a.z < b.z; });
        renderer_->render(scene);
        return renderer_->readImage().convertToFormat(QImage::Format_RGB888);
    }

private:
    SourceSession& sourceOf(const std::string& path) {
        auto it = sources_.find(path);
        if (it == sources_.end()) {
            it = sources_.emplace(path, std::make_unique<SourceSession>(owner_, path)).first;
            it->second->ready();
        }
        return *it->second;
    }

    OwnerThread owner_;
    std::map<std::string, std::unique_ptr<SourceSession>> sources_;
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<PreviewRenderer> renderer_;
};

// The export's frame `frame` of `timeline`, RGB as ffmpeg reads the output (its colour tags
// honoured); a null image after a failure. The render stops after that frame.
inline QImage exportedFrame(const TimelinePtr& timeline, int frame, int fps,
                            ExportOptions options = {}) {
    QTemporaryDir dir;
    if (!options.quality) options.quality = "high";
    options.maxDurationSec = (frame + 1.0) / fps;
    const RenderPlan plan =
        buildRenderCommand(timeline, dir.filePath("out.mp4").toStdString(), options);
    // The caption faces, as the render run copies them.
    QDir().mkpath(dir.filePath("fonts"));
    for (const std::string& font : plan.fonts) {
        const QString name = QString::fromStdString(font);
        QFile::copy(sourceDir() + "/resources/fonts/" + name, dir.filePath("fonts/" + name));
    }
    std::string error;
    if (!runPlan(plan, dir, planArgs(plan, {}), &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    const QString png = dir.filePath("frame.png");
    if (runProgram("ffmpeg",
                   {"-y", "-v", "error", "-i", QString::fromStdString(plan.args.back()), "-vf",
                    "select=eq(n\\," + QString::number(frame) + ")", "-frames:v", "1", png},
                   dir.path(), &error) != 0) {
        ADD_FAILURE() << error;
        return {};
    }
    return QImage(png).convertToFormat(QImage::Format_RGB888);
}

}  // namespace reelmint::test
