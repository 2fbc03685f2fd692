// The source monitor: the library item selected in the file tree, apart from the timeline.
// Video and sound play in the media player with a small transport (sound alone, or a video
// without a picture, shows a music note), stills show whole, anything else says it has no
// preview. It reads the active editor's selected library reference and project store; the
// preview proxy is played when one exists. Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/subscription.h"
#include "storage/project_store_access.h"

class QLabel;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace reelmint {

class ElidedLabel;
class MediaPlayerView;

// "<minutes>:<two-digit seconds>" of whole seconds (rounded down); "0:00" for a time that is
// not a finite number.
QString formatSourceTime(double seconds);

struct SourceMonitorDeps {
    // The file to play for a reference (default resolvePreviewUrl) and its own path for its
    // kind (default the store's resolveRef).
    std::function<QCoro::Task<std::optional<std::string>>(ProjectStorePtr, std::string)>
        resolvePreview;
    std::function<QCoro::Task<std::optional<std::string>>(ProjectStorePtr, std::string)>
        resolvePath;
};

class SourceMonitor : public QWidget {
    Q_OBJECT
public:
    explicit SourceMonitor(SourceMonitorDeps deps = {}, QWidget* parent = nullptr);
    ~SourceMonitor() override;

    // What the body shows: "empty", "loading", "unresolved", "player", "still", "other".
    QString showing() const;
    MediaPlayerView* player() const { return player_; }

private:
    struct Selection {
        std::optional<std::string> ref;
        ProjectStorePtr store;
        bool operator==(const Selection&) const = default;
    };
    void onSelection(const Selection& selection);
    void resolved(std::uint64_t ticket, std::optional<std::string> file, std::string path);
    void showPage(QWidget* page);
    void refreshTransport();

    SourceMonitorDeps deps_;
    Selection selection_;
    std::uint64_t ticket_ = 0;

    ElidedLabel* name_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* loading_ = nullptr;
    QLabel* unresolved_ = nullptr;
    QLabel* other_ = nullptr;
    QLabel* still_ = nullptr;
    QWidget* playerPage_ = nullptr;
    MediaPlayerView* player_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* play_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* time_ = nullptr;
    bool audioOnly_ = false;
    bool settingSlider_ = false;

    Subscription editor_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace reelmint
