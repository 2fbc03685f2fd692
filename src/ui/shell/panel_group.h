// A resizable group of panels: a splitter whose panels are sized in percent of the group,
// each within its own minimum and maximum, kept on resizes and handle drags. The sizes are
// remembered in local storage under PANEL_KEY_PREFIX + the group's id, as a JSON object of
// panel id to percent, so a panel taken out keeps its size and comes back at it.
#pragma once

#include <QSplitter>
#include <QSplitterHandle>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelmint {

inline constexpr std::string_view PANEL_KEY_PREFIX = "tovel-panels:";
inline constexpr int PANEL_HANDLE_PX = 4;

struct PanelSpec {
    std::string id;
    double defaultSize = 0;  // percent of the group
    double minSize = 0;
    double maxSize = 100;
};

using PanelSizes = std::map<std::string, double>;

// The stored sizes when `raw` is a JSON object of finite, non-negative numbers; else none.
std::optional<PanelSizes> readPanelSizes(std::string_view raw);

// The percentages the shown panels get: each one's stored size (its default when none),
// clamped to its range, the others scaled so the whole is 100.
std::vector<double> fitPanelSizes(const std::vector<PanelSpec>& shown, const PanelSizes& stored);

class PanelHandle : public QSplitterHandle {
    Q_OBJECT
public:
    PanelHandle(Qt::Orientation orientation, QSplitter* parent);
    bool hovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovered_ = false;
};

class PanelGroup : public QSplitter {
    Q_OBJECT
public:
    // `panels` in their order in the group; none is shown until setPanel gives it a widget.
    PanelGroup(std::string groupId, Qt::Orientation orientation, std::vector<PanelSpec> panels,
               QWidget* parent = nullptr);
    ~PanelGroup() override;

    const std::string& groupId() const { return groupId_; }
    std::string storageKey() const { return std::string(PANEL_KEY_PREFIX) + groupId_; }

    // Shows `widget` as panel `id` in its place; null takes the panel out and destroys its
    // widget, handle and all.
    void setPanel(const std::string& id, QWidget* widget);
    QWidget* panel(const std::string& id) const;
    // The shown panels' percentages, in order.
    std::vector<std::pair<std::string, double>> shownSizes() const;
    // The handle before panel `id` (none for the first shown panel).
    PanelHandle* handleBefore(const std::string& id) const;

    // Back to the defaults (the stored sizes are already gone).
    void resetSizes();

protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Slot;
    std::vector<PanelSpec> shownSpecs() const;
    int shownIndex(const std::string& id) const;
    void applySizes();
    void onMoved(int index);
    void store() const;

    std::string groupId_;
    std::vector<PanelSpec> specs_;
    std::map<std::string, QWidget*> slots_;  // the shown panels' wrappers
    PanelSizes stored_;                      // every panel's size, shown or not
    bool applying_ = false;
};

// Removes every stored panel size and returns the live groups to their defaults.
void resetPanelLayout();

}  // namespace reelmint
