/*
 * Turns stored percentages into pixel sizes for a splitter, and handle drags back into
 * percentages. stored_ is the source: setPanel, resizeEvent and resetSizes all end in applySizes,
 * which runs the shown panels through fitPanelSizes and hands the pixels to QSplitter. A drag
 * arrives through splitterMoved in onMoved, which changes the two panels beside the handle,
 * applies the result and writes it to local storage. A resize leaves stored_ alone, so a group
 * squeezed and widened again returns to the same proportions. The list of live groups lets
 * resetPanelLayout reach those already on screen.
 */
#include "ui/shell/panel_group.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "lib/json.h"
#include "lib/local_storage.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

constexpr double EDGE_STRENGTH = 0.4;

std::vector<QPointer<PanelGroup>>& liveGroups() {
    static std::vector<QPointer<PanelGroup>> groups;
    return groups;
}

double sizeOf(const PanelSpec& item, const PanelSizes& stored) {
    const auto it = stored.find(item.id);
    return it == stored.end() ? item.defaultSize : it->second;
}

}  // namespace

// The panel's place in the splitter. It asks for no room of its own, so only the group's
// percentages size the panel, whatever the widget inside would like.
struct PanelGroup::Slot : QWidget {
    // setParent hides a widget, hence the explicit show. From here on the slot owns the content,
    // and deleting the slot deletes it too.
    Slot(QWidget* content, QWidget* parent) : QWidget(parent), content(content) {
        content->setParent(this);
        content->show();
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }
    QSize minimumSizeHint() const override { return {0, 0}; }
    QSize sizeHint() const override { return {0, 0}; }
    // The slot has no layout, which would bring the content's minimum size back in, so the content
    // is stretched by hand.
    void resizeEvent(QResizeEvent*) override {
        if (content) content->setGeometry(rect());
    }
    QPointer<QWidget> content;
};

// One bad entry rejects the whole object: a size given as text beside a valid 30 yields none, and
// the group then starts from its defaults. Ids that match no panel are kept here and written back
// by store.
std::optional<PanelSizes> readPanelSizes(std::string_view raw) {
    const std::optional<Json> parsed = parseJson(raw);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    PanelSizes sizes;
    for (const auto& [id, value] : parsed->items()) {
        if (!value.is_number()) return std::nullopt;
        const double size = value.get<double>();
        if (!std::isfinite(size) || size < 0) return std::nullopt;
        sizes[id] = size;
    }
    return sizes;
}

std::vector<double> fitPanelSizes(const std::vector<PanelSpec>& shown, const PanelSizes& stored) {
    const std::size_t n = shown.size();
    std::vector<double> sizes(n);
    for (std::size_t i = 0; i < n; ++i) sizes[i] = sizeOf(shown[i], stored);
    // Sizes that are all zero hold no proportions to scale, so the defaults take their place.
    if (std::accumulate(sizes.begin(), sizes.end(), 0.0) <= 0) {
        for (std::size_t i = 0; i < n; ++i) sizes[i] = shown[i].defaultSize;
    }
    // A size out of its range is pinned at the bound; the free panels are scaled to fill what
    // the pinned ones leave, and any pushed past its range is pinned in turn.
    std::vector<bool> pinned(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const double bounded = std::clamp(sizes[i], shown[i].minSize, shown[i].maxSize);
        pinned[i] = bounded != sizes[i];
        sizes[i] = bounded;
    }
    // With a library stored at 50 (maximum 42), a centre at 60 and an assistant at 20, the library
    // is pinned at 42 and the others share 58 as 43.5 and 14.5. A round that pins nothing more
    // ends the loop; any other takes at least one panel out of the free set, so n + 1 rounds are
    // enough.
    for (std::size_t round = 0; round <= n; ++round) {
        double pinnedSum = 0, freeSum = 0;
        std::size_t freeCount = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (pinned[i]) {
                pinnedSum += sizes[i];
            } else {
                freeSum += sizes[i];
                ++freeCount;
            }
        }
        // With no panel left to scale, the sizes stay at their bounds whatever their sum;
        // applySizes gives the last panel the pixels that remain.
        if (freeCount == 0) break;
        const double room = std::max(0.0, 100.0 - pinnedSum);
        for (std::size_t i = 0; i < n; ++i) {
            if (pinned[i]) continue;
            sizes[i] = freeSum > 0 ? sizes[i] * room / freeSum : room / double(freeCount);
        }
        bool pinnedMore = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (pinned[i]) continue;
            const double bounded = std::clamp(sizes[i], shown[i].minSize, shown[i].maxSize);
            if (bounded != sizes[i]) {
                sizes[i] = bounded;
                pinned[i] = true;
                pinnedMore = true;
            }
        }
        if (!pinnedMore) break;
    }
    return sizes;
}

PanelHandle::PanelHandle(Qt::Orientation orientation, QSplitter* parent)
    : QSplitterHandle(orientation, parent) {
    setAttribute(Qt::WA_Hover);
    setAccessibleName(orientation == Qt::Horizontal ? QStringLiteral("Resize columns")
                                                    : QStringLiteral("Resize rows"));
}

void PanelHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(),
                     hovered_ ? theme::ACCENT.toQColor() : theme::EDGE.toQColor(EDGE_STRENGTH));
}

void PanelHandle::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QSplitterHandle::enterEvent(event);
}

void PanelHandle::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QSplitterHandle::leaveEvent(event);
}

PanelGroup::PanelGroup(std::string groupId, Qt::Orientation orientation,
                       std::vector<PanelSpec> panels, QWidget* parent)
    : QSplitter(orientation, parent), groupId_(std::move(groupId)), specs_(std::move(panels)) {
    setObjectName(QString::fromStdString(groupId_));
    setChildrenCollapsible(false);
    setHandleWidth(PANEL_HANDLE_PX);
    setOpaqueResize(true);
    if (const auto raw = LocalStorage::shared().getItem(storageKey())) {
        if (auto sizes = readPanelSizes(*raw)) stored_ = std::move(*sizes);
    }
    connect(this, &QSplitter::splitterMoved, this, [this](int, int index) { onMoved(index); });
    liveGroups().emplace_back(this);
}

PanelGroup::~PanelGroup() {
    auto& groups = liveGroups();
    // The QPointer to this group is cleared later, in the base destructors, so its own entry has
    // to be matched by address.
    std::erase_if(groups, [this](const QPointer<PanelGroup>& g) { return !g || g == this; });
}

QSplitterHandle* PanelGroup::createHandle() {
    return new PanelHandle(orientation(), this);
}

std::vector<PanelSpec> PanelGroup::shownSpecs() const {
    std::vector<PanelSpec> shown;
    // Walks specs_ and not slots_: the map is sorted by id, while the splitter follows the order
    // of the specs.
    for (const PanelSpec& item : specs_) {
        if (slots_.count(item.id)) shown.push_back(item);
    }
    return shown;
}

int PanelGroup::shownIndex(const std::string& id) const {
    const auto shown = shownSpecs();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i].id == id) return int(i);
    }
    return -1;
}

void PanelGroup::setPanel(const std::string& id, QWidget* widget) {
    const bool known =
        std::any_of(specs_.begin(), specs_.end(), [&](const PanelSpec& s) { return s.id == id; });
    if (!known) return;
    if (auto it = slots_.find(id); it != slots_.end()) {
        QWidget* old = it->second;
        slots_.erase(it);
        // Out of the splitter at once, so its handle goes with it.
        old->hide();
        old->setParent(nullptr);
        // Deletion waits for the event loop, because the call may come from a click on a control
        // inside this very panel.
        old->deleteLater();
    }
    if (widget) {
        auto* slot = new Slot(widget, nullptr);
        slot->setObjectName(QString::fromStdString(id));
        slots_[id] = slot;
        // Counted after the slot is recorded, so the index includes it: a library added beside
        // centre and assistant gets 0 and moves them along.
        const int index = shownIndex(id);
        insertWidget(index, slot);
    }
    applySizes();
}

QWidget* PanelGroup::panel(const std::string& id) const {
    const auto it = slots_.find(id);
    return it == slots_.end() ? nullptr : static_cast<Slot*>(it->second)->content.data();
}

std::vector<std::pair<std::string, double>> PanelGroup::shownSizes() const {
    std::vector<std::pair<std::string, double>> out;
    const auto shown = shownSpecs();
    const auto sizes = fitPanelSizes(shown, stored_);
    for (std::size_t i = 0; i < shown.size(); ++i) out.emplace_back(shown[i].id, sizes[i]);
    return out;
}

PanelHandle* PanelGroup::handleBefore(const std::string& id) const {
    const int index = shownIndex(id);
    if (index <= 0) return nullptr;
    // The cast relies on createHandle, which makes each handle of the group a PanelHandle.
    return static_cast<PanelHandle*>(handle(index));
}

void PanelGroup::resetSizes() {
    stored_.clear();
    applySizes();
}

void PanelGroup::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    applySizes();
}

void PanelGroup::applySizes() {
    const auto shown = shownSpecs();
    if (shown.empty()) return;
    const std::vector<double> percent = fitPanelSizes(shown, stored_);
    const int extent = orientation() == Qt::Horizontal ? width() : height();
    // Handles take their pixels first. A 1000 px group with three panels and 4 px handles has 992
    // to share: 20 and 60 percent round to 198 and 595, and the last panel takes the other 199, so
    // rounding leaves no gap. The early return above keeps size() - 1 from wrapping.
    const int room = std::max(0, extent - int(shown.size() - 1) * handleWidth());
    QList<int> px;
    int used = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const int size =
            i + 1 == shown.size() ? room - used : int(std::lround(percent[i] * room / 100.0));
        px.append(std::max(0, size));
        used += px.back();
    }
    // While this is set, onMoved ignores splitterMoved, so sizes applied here are not taken for a
    // drag and stored.
    applying_ = true;
    setSizes(px);
    applying_ = false;
}

void PanelGroup::onMoved(int index) {
    if (applying_) return;
    const auto shown = shownSpecs();
    if (index <= 0 || index >= int(shown.size())) return;
    const QList<int> px = sizes();
    const double room = std::accumulate(px.begin(), px.end(), 0.0);
    if (room <= 0) return;
    std::vector<double> percent = fitPanelSizes(shown, stored_);
    // Handle `index` lies between panels index - 1 and index, and their sum is held fixed so the
    // others keep their size. With 20/60/20 and ranges 12-42 and 30-100, the first handle has a
    // pair of 80 and limits 12 and 42: a drag to 50 percent ends as 42 and 38.
    const PanelSpec& before = shown[std::size_t(index - 1)];
    const PanelSpec& after = shown[std::size_t(index)];
    const double pair = percent[std::size_t(index - 1)] + percent[std::size_t(index)];
    const double low = std::max(before.minSize, pair - after.maxSize);
    const double high = std::min(before.maxSize, pair - after.minSize);
    const double dragged = px[index - 1] * 100.0 / room;
    // std::clamp needs its bounds in order; when the two ranges cannot both be met, low wins.
    const double first = std::clamp(dragged, low, std::max(low, high));
    percent[std::size_t(index - 1)] = first;
    percent[std::size_t(index)] = pair - first;
    // Back onto the stored scale, where the panels taken out keep their share.
    double scale = 0;
    // With a library of 20 taken out, centre 60 and assistant 20 sum to 80, so the scale is 0.8.
    // Shown as 75/25 and dragged to 70/30, they are stored as 56 and 24, and the library still has
    // its 20 of 100 on return. The sum must be read before the loop below overwrites it.
    for (const PanelSpec& item : shown) scale += sizeOf(item, stored_);
    scale = scale > 0 ? scale / 100.0 : 1.0;
    for (const PanelSpec& item : specs_) stored_.try_emplace(item.id, item.defaultSize);
    for (std::size_t i = 0; i < shown.size(); ++i) stored_[shown[i].id] = percent[i] * scale;
    applySizes();
    store();
}

void PanelGroup::store() const {
    Json sizes = Json::object();
    for (const auto& [id, size] : stored_) sizes[id] = size;
    LocalStorage::shared().setItem(storageKey(), toJsonText(sizes, 0));
}

void resetPanelLayout() {
    LocalStorage& storage = LocalStorage::shared();
    for (const std::string& key : storage.keys()) {
        if (key.starts_with(PANEL_KEY_PREFIX)) storage.removeItem(key);
    }
    // Iterates over a copy, so a group created or destroyed during a reset cannot disturb the
    // loop; one destroyed meanwhile reads as null.
    const auto groups = liveGroups();
    for (const QPointer<PanelGroup>& group : groups) {
        if (group) group->resetSizes();
    }
}

}  // namespace reelmint
