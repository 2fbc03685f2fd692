// A plain video player for local files: a QMediaPlayer whose frames arrive through a video
// sink and are painted here, kept whole and centred on black. The rendered export on the
// stage and the source monitor use it. It is only ever given a local file, never a URL from
// elsewhere. Main thread only.
#pragma once

#include <QImage>
#include <QWidget>
#include <optional>
#include <string>

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

namespace reelmint {

// Qt's gstreamer backend crashes here for want of plugins: the ffmpeg backend is chosen
// unless QT_MEDIA_BACKEND is set. Takes effect only before the first player is made.
void preferFfmpegMediaBackend();

class MediaPlayerView : public QWidget {
    Q_OBJECT
public:
    explicit MediaPlayerView(QWidget* parent = nullptr);
    ~MediaPlayerView() override;

    // A local file's absolute path; nothing clears the player. The same path again keeps
    // it as it is.
    void setFile(std::optional<std::string> path);
    const std::optional<std::string>& file() const { return file_; }

    void play();
    void pause();
    void togglePlay();
    // Seconds, clamped to [0, duration] once the duration is known.
    void seek(double seconds);

    double position() const;
    // 0 until the file reports it.
    double duration() const;
    bool playing() const;
    bool hasVideo() const;
    // Whether sound goes anywhere: only when the system has an output device.
    bool hasAudioOutput() const { return audio_ != nullptr; }
    // The newest frame; null before the first.
    const QImage& frame() const { return frame_; }

Q_SIGNALS:
    void positionChanged(double seconds);
    void durationChanged(double seconds);
    void playingChanged(bool playing);
    void hasVideoChanged(bool hasVideo);
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QMediaPlayer* player_ = nullptr;
    QVideoSink* sink_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    std::optional<std::string> file_;
    QImage frame_;
};

}  // namespace reelmint
