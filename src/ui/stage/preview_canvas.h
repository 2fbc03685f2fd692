// The stage's picture: a scrollable view holding one box of the program monitor's size, in
// which the preview worker's frames are painted and the stage overlay is laid. It owns the
// preview client for as long as it lives, pushes the timeline and the playhead to it, and
// refreshes the project's thumbnail a while after the last change.
#pragma once

#include <QImage>
#include <QScrollArea>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "preview/preview_client.h"
#include "storage/project_store_access.h"

class QLabel;
class QPainter;

namespace reelmint {

// Paints the picture into `box`: black with rounded corners, `frame` (when there is one)
// scaled to fill it.
void paintPreviewFrame(QPainter& painter, const QRect& box, const QImage& frame);

class PreviewCanvas : public QScrollArea {
public:
    // The client is built here; when it cannot be, the error line says why and the rest
    // of the stage works without a picture.
    explicit PreviewCanvas(PreviewClientDeps deps, QWidget* parent = nullptr,
                           std::chrono::milliseconds thumbnailDelay = std::chrono::seconds(2));
    ~PreviewCanvas() override;

    // The project the sources resolve against; set it before the timeline of the same
    // change, so a project switch resolves the new timeline against the new project.
    void setStore(ProjectStorePtr store);
    void setTimeline(TimelinePtr timeline);
    void setTime(double seconds);
    // nullopt fits the canvas to the view; a number is canvas pixels per logical pixel.
    void setZoom(std::optional<double> zoom);
    void setOnStalled(std::function<void(bool)> fn);

    // The box the picture fills; the stage overlay goes in it, so its geometry is exactly
    // the picture's.
    QWidget* pictureBox() const;
    // "Preview unavailable: <message>", or empty.
    QString errorText() const;
    // A thumbnail write is scheduled.
    bool thumbnailPending() const { return thumbnailTimer_.isActive(); }
    PreviewClient* client() const { return client_.get(); }

protected:
    bool viewportEvent(QEvent* event) override;

private:
    class Box;
    void showError(const std::string& message);
    void relayout();
    void push();
    void scheduleThumbnail();
    void writeThumbnail();

    std::unique_ptr<PreviewClient> client_;
    Box* box_ = nullptr;
    QLabel* error_ = nullptr;
    ProjectStorePtr store_;
    TimelinePtr timeline_;
    double time_ = 0;
    std::optional<double> zoom_;
    std::function<void(bool)> onStalled_;
    QTimer thumbnailTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace reelmint
