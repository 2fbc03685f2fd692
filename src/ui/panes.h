// Which of the hideable panes are shown (the library, the inspector and the assistant; the
// stage and the timeline never hide), kept in local storage under "tovel-panes-v1" for every
// project, and the pane keys that toggle them.
#pragma once

#include <QObject>
#include <array>
#include <string>
#include <string_view>

class QWidget;

namespace reelmint {

class LocalStorage;

inline constexpr std::string_view PANES_STORAGE_KEY = "tovel-panes-v1";
inline constexpr std::array<std::string_view, 3> PANE_IDS{"library", "inspector", "chat"};
inline constexpr std::array<std::string_view, 3> PANE_LABELS{"Library", "Inspector", "Assistant"};
using PaneId = std::string_view;

struct PaneVisibility {
    bool library = true;
    bool inspector = true;
    bool chat = true;
    bool operator==(const PaneVisibility&) const = default;
    bool shown(PaneId id) const;
};

// The stored visibility: only the known ids with boolean values are taken; anything else
// keeps its default, and an unreadable entry gives the defaults.
PaneVisibility readPanes(const LocalStorage& storage);

class Panes final : public QObject {
    Q_OBJECT
public:
    explicit Panes(LocalStorage* storage = nullptr);

    const PaneVisibility& visible() const { return visible_; }
    // Each change is saved at once; a failed save is ignored (the layout then does not last).
    void toggle(PaneId id);
    void setVisible(PaneId id, bool on);
    void showAll();

Q_SIGNALS:
    void changed();

private:
    void save();

    LocalStorage* storage_;
    PaneVisibility visible_;
};

// The application's pane visibility over the shared local storage.
Panes& usePanes();

// The pane keys on `window`: with Ctrl or Meta held, the physical key decides (so Ctrl+Alt on
// a layout where Alt changes the letter still finds it): A with Alt toggles the assistant, 0
// (either row) toggles the inspector with Alt and the library without. A matched press is
// consumed.
void installPaneKeys(QWidget* window, Panes& panes = usePanes());

}  // namespace reelmint
