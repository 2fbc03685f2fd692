// Quits, as the editor does, while the preview draws captions: the client is asked for a
// screenful of captions, each in a face and size of its own, and the application object goes
// as soon as one is being drawn. Exits 0 when nothing of the preview outlived the application.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThreadPool>
#include <memory>
#include <string>

#include "preview/decode_pool.h"
#include "preview/preview_client.h"
#include "support/fake_preview_worker.h"
#include "timeline/plan/caption_style.h"

int main(int argc, char** argv) {
    using namespace reelmint;
    QGuiApplication app(argc, argv);
    // Left to the end of the process: the application object is the first thing to go, as
    // when the editor quits with the stage still showing captions.
    auto* worker = new test::FakePreviewWorker();
    PreviewClientDeps deps;
    deps.createWorker = worker->factory();
    PreviewClient* client = createPreviewClient(std::move(deps)).release();
    (void)client;
    QElapsedTimer clock;
    clock.start();
    while (worker->received().empty() && clock.elapsed() < 10000) QCoreApplication::processEvents();
    for (int i = 0; i < 24; ++i) {
        TextLayer layer;
        layer.text = "Caption " + std::to_string(i) + std::string(400, 'W');
        layer.box = Rect{0, 0, 1080, 1920};
        layer.fontPx = 60 + i;
        layer.color = "#ffffff";
        layer.font = std::string(BUNDLED_FONTS[std::size_t(i) % BUNDLED_FONTS.size()]);
        worker->send(PreviewNeedText{"text:" + std::to_string(i), layer});
    }
    clock.restart();
    const auto drawing = [] {
        return QThreadPool::globalInstance()->activeThreadCount() > 0 ||
               decodePool().activeThreadCount() > 0;
    };
    while (!drawing() && clock.elapsed() < 10000) QCoreApplication::processEvents();
    return drawing() ? 0 : 2;
}
