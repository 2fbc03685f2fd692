/*
 * Wraps a QMediaPlayer in a widget that paints the frames itself. Each decoded frame lands in
 * frame_ and schedules a repaint, while the player's own signals are passed on with milliseconds
 * turned into seconds. file_ decides whether frames are taken and whether play() does anything, so
 * it changes before the player is told.
 */
#include "ui/media/media_player_view.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>
#include <cmath>
#include <utility>

namespace reelmint {

// A variable that is set but empty counts as unset here; a non-empty value chosen by the user
// wins.
void preferFfmpegMediaBackend() {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

MediaPlayerView::MediaPlayerView(QWidget* parent) : QWidget(parent) {
    // Must come before the QMediaPlayer below, since Qt picks its backend when the first one is
    // made.
    preferFfmpegMediaBackend();
    // Qt skips erasing the background, so paintEvent has to cover the whole rectangle, which its
    // black fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    player_ = new QMediaPlayer(this);
    sink_ = new QVideoSink(this);
    player_->setVideoSink(sink_);
    // With an output and no device the ffmpeg backend crashes in its audio thread.
    if (!QMediaDevices::defaultAudioOutput().isNull()) {
        audio_ = new QAudioOutput(this);
        player_->setAudioOutput(audio_);
    }
    connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        if (!file_) return;  // a late frame of the file just cleared
        QImage image = frame.toImage();
        // A frame that gives no image leaves the last picture in place.
        if (image.isNull()) return;
        frame_ = std::move(image);
        update();
    });
    connect(player_, &QMediaPlayer::positionChanged, this,
            [this](qint64 ms) { Q_EMIT positionChanged(double(ms) / 1000); });
    connect(player_, &QMediaPlayer::durationChanged, this,
            [this](qint64 ms) { Q_EMIT durationChanged(double(ms) / 1000); });
    connect(player_, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState s) {
                Q_EMIT playingChanged(s == QMediaPlayer::PlayingState);
            });
    connect(player_, &QMediaPlayer::hasVideoChanged, this,
            [this](bool video) { Q_EMIT hasVideoChanged(video); });
}

MediaPlayerView::~MediaPlayerView() {
    // Stops playback while the sink and the audio output, children the base class deletes later,
    // still exist.
    player_->stop();
}

void MediaPlayerView::setFile(std::optional<std::string> path) {
    if (path == file_) return;
    // Set before stop(), so a frame delivered while clearing is dropped by the sink's handler.
    file_ = std::move(path);
    frame_ = QImage();
    player_->stop();
    player_->setSource(file_ ? QUrl::fromLocalFile(QString::fromStdString(*file_)) : QUrl());
    update();
}

void MediaPlayerView::play() {
    if (file_) player_->play();
}

void MediaPlayerView::pause() {
    player_->pause();
}

void MediaPlayerView::togglePlay() {
    if (playing())
        pause();
    else
        play();
}

// Until the duration is known just the lower bound applies. In a 10 s file, 12 becomes 10000 ms
// and -1 becomes 0; NaN and infinities are ignored.
void MediaPlayerView::seek(double seconds) {
    if (!std::isfinite(seconds)) return;
    double to = std::max(0.0, seconds);
    if (duration() > 0) to = std::min(to, duration());
    player_->setPosition(static_cast<qint64>(std::llround(to * 1000)));
}

double MediaPlayerView::position() const {
    return double(player_->position()) / 1000;
}

double MediaPlayerView::duration() const {
    return double(player_->duration()) / 1000;
}

bool MediaPlayerView::playing() const {
    return player_->playbackState() == QMediaPlayer::PlayingState;
}

bool MediaPlayerView::hasVideo() const {
    return player_->hasVideo();
}

void MediaPlayerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (frame_.isNull()) return;
    // A 1920x1080 frame in a 400x400 widget becomes 400x225, with its top at 87.
    const QSize fitted = frame_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                       fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame_);
}

void MediaPlayerView::mousePressEvent(QMouseEvent* event) {
    // Taken, so the release (the click) comes here too.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void MediaPlayerView::mouseReleaseEvent(QMouseEvent* event) {
    // A press dragged off the widget and released there is no click. The base call below still
    // uses this object, so a slot on clicked must not delete the view directly.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace reelmint
