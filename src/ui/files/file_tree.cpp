/*
 * Shows a project's media as a thumbnail grid or a folder tree and brings in new files from a
 * picker, a drop from the OS or a paste. Finished imports, relinks and copies lead to refresh(),
 * which starts a numbered listing; its result goes through showListing() into both models, and
 * showBody() picks the page to show. The delegates paint from the models' roles alone, apart from
 * the thumbnails that the grid's delegate caches. Mouse events on either view pass through
 * eventFilter(), which opens the menus, starts drags towards timeline tracks and reports the
 * selection to the editor store. The longer jobs are coroutines that may outlast the widget, so
 * each checks a QPointer before it updates the view at the end.
 */
#include "ui/files/file_tree.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>
#include <unordered_map>

#include "lib/async.h"
#include "lib/events.h"
#include "lib/local_storage.h"
#include "lib/paths.h"
#include "media/relink.h"
#include "platform/desktop_store.h"
#include "store/chat/chat_store.h"
#include "store/editor/editor_store.h"
#include "store/editor/upload.h"
#include "store/project_notice.h"
#include "timeline/read/mention.h"
#include "ui/clip_drop.h"
#include "ui/drag.h"
#include "ui/media/clip_thumbnail.h"
#include "ui/os_drop.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

// Half of the gap is trimmed from each side of a cell, so a 140 px cell holds a 134 px picture and
// neighbouring pictures stand 6 px apart.
constexpr int TILE_GAP = 6;
constexpr int NAME_PX = 16;

// Rethrows the stored exception, since its type can only be recovered by catching it. The pointer
// must not be null; callers pass std::current_exception() from inside a catch block.
std::string errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

QColor offlineRed() {
    return theme::RED.toQColor();
}

// A grid tile: a dark 16:9 picture with the kind icon (and the red "Media Offline" band for
// a missing file), the name under it; the selected item has an accent ring.
class LibraryTile : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Works from the top down: picture or icon, offline band, selection ring, name. The geometry
    // has to agree with tileSize(), which reserves the height for exactly these parts.
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect cell =
            option.rect.adjusted(TILE_GAP / 2, TILE_GAP / 2, -TILE_GAP / 2, -TILE_GAP / 2);
        const QRect picture(cell.left(), cell.top(), cell.width(), cell.width() * 9 / 16);
        // A cell under 2 px wide gives 1 * 9 / 16 = 0 rows of picture. The painter is restored
        // before leaving, because save() and restore() must stay paired on every path.
        if (picture.height() <= 0) {
            p->restore();
            return;
        }
        p->fillRect(picture, theme::GREY_950.toQColor());
        const QString name = index.data(NameRole).toString();
        const bool offline = index.data(OfflineRole).toBool();
        const std::string kind = mediaMentionKind(name.toStdString());
        // Stays null without a store, for an offline file and for audio; those tiles fall back to
        // the kind icon, as does a thumbnail whose image has not arrived yet.
        const ClipThumbnail* thumb = nullptr;
        if (store && !offline && kind != "audio")
            thumb =
                &thumbnailFor(index.data(RefRole).toString().toStdString(), kind, picture.height());
        if (thumb && !thumb->image().isNull()) {
            thumb->paint(*p, QRectF(picture));
        } else {
            p->setFont(theme::uiFont(20));
            p->setPen(theme::INK_DIM.toQColor());
            p->drawText(picture, Qt::AlignCenter,
                        QString::fromUtf8(kindIcon(name.toStdString()).data()));
        }
        if (offline) {
            // QRect::bottom() is the last row inside the rectangle, so starting 15 rows above it
            // with a height of 16 ends the band exactly on the picture's lower edge.
            const QRect band(picture.left(), picture.bottom() - 15, picture.width(), 16);
            p->fillRect(band, offlineRed());
            p->setFont(theme::uiFont(theme::TEXT_MICRO, QFont::DemiBold));
            p->setPen(theme::WHITE.toQColor());
            p->drawText(band, Qt::AlignCenter, QStringLiteral("Media Offline"));
        }
        if (option.state & QStyle::State_Selected) {
            // The 2 px pen straddles its path, so the 1 px inset below keeps the whole ring on the
            // picture.
            p->setPen(QPen(theme::ACCENT.toQColor(), 2));
            p->drawRoundedRect(QRectF(picture).adjusted(1, 1, -1, -1), 3, 3);
        }
        const QRect nameRect(cell.left(), picture.bottom() + 2, cell.width(), NAME_PX);
        p->setFont(theme::uiFont(theme::TEXT_MICRO));
        p->setPen(offline ? offlineRed() : theme::INK.toQColor());
        // The elided text is measured with the painter's current font, so the font has to be set
        // before this call.
        p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(name, Qt::ElideRight, nameRect.width()));
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return tileSize(tileWidth);
    }

    // Height is picture, name and spacing: a width of 140 gives 134 * 9 / 16 = 75, plus 16 + 6 +
    // 2, so 99. Widths below 40 are raised to 40, which keeps the picture from vanishing in a very
    // narrow panel. The same function feeds sizeHint() and the grid size, so the two cannot drift
    // apart.
    static QSize tileSize(int width) {
        width = std::max(40, width);
        return {width, (width - TILE_GAP) * 9 / 16 + NAME_PX + TILE_GAP + 2};
    }

    // Asked for only by the tiles that paint; one per item, kept until the next listing.
    ClipThumbnail& thumbnailFor(const std::string& ref, const std::string& kind, int height) const {
        // The reference stays good while other tiles are added, because an unordered_map does not
        // move its elements when it grows. Clearing the map in showListing() ends its life.
        auto& slot = thumbnails[ref];
        if (!slot) {
            // The repaint callback holds a guarded pointer, so a picture that arrives after the
            // view is gone repaints nothing.
            QPointer<QWidget> viewport = view ? view->viewport() : nullptr;
            slot = std::make_unique<ClipThumbnail>([viewport] {
                if (viewport) viewport->update();
            });
            // The picture is requested in device pixels: 75 rows on a display with ratio 2 ask for
            // 150. The height counts only when the entry is created; later calls for the same ref
            // return the cached one.
            const qreal ratio = view ? view->devicePixelRatioF() : 1.0;
            slot->set(store, Json{{"media_ref", ref}}, kind, std::nullopt,
                      static_cast<int>(height * ratio));
        }
        return *slot;
    }

    // Overwritten by FileTree::eventFilter() whenever the grid's viewport is resized.
    int tileWidth = 140;
    QAbstractItemView* view = nullptr;
    // Set anew by showListing() with each listing; while it is null the tiles show icons and
    // create no thumbnails.
    ProjectStorePtr store;  // the loaded editor's, for thumbnails
    // Mutable because paint() is const yet fills the cache on first use.
    mutable std::unordered_map<std::string, std::unique_ptr<ClipThumbnail>> thumbnails;
};

// A list row: the kind icon (a folder's "📁"), the name (red when offline), an "offline"
// chip, and the size at the right when above 0.
class Node : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The row is laid out by shrinking one rectangle: the icon takes 20 px from the left, then the
    // size and the chip take their widths from the right, and the name gets what remains. Changing
    // that order moves the parts or makes them overlap.
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        p->save();
        // Only media rows get the selection fill, so a selected folder or other file looks
        // unselected.
        const bool media = index.data(IsMediaRole).toBool();
        if (media && (option.state & QStyle::State_Selected))
            p->fillRect(option.rect, theme::ACCENT.toQColor(0.25));
        const QString name = index.data(NameRole).toString();
        const bool dir = index.data(IsDirRole).toBool();
        const bool offline = index.data(OfflineRole).toBool();
        QRect r = option.rect.adjusted(2, 0, -4, 0);
        p->setFont(theme::uiFont(12));
        const QString icon =
            dir ? QStringLiteral("📁") : QString::fromUtf8(kindIcon(name.toStdString()).data());
        p->setPen(theme::INK.toQColor());
        p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, icon);
        r.setLeft(r.left() + 20);
        const QVariant size = index.data(SizeRole);
        // A missing or zero size draws nothing and takes no width, leaving the space to the chip
        // and the name.
        if (size.isValid() && size.toULongLong() > 0) {
            const QString shown = QString::fromStdString(formatFileSize(size.toULongLong()));
            p->setPen(theme::INK_DIM.toQColor());
            p->drawText(r, Qt::AlignRight | Qt::AlignVCenter, shown);
            // Text 40 px wide moves the right edge in by 48, which leaves an 8 px gap before
            // whatever is drawn next.
            r.setRight(r.right() - p->fontMetrics().horizontalAdvance(shown) - 8);
        }
        if (offline) {
            const QString chip = QStringLiteral("offline");
            p->setFont(theme::uiFont(theme::TEXT_MICRO));
            const int w = p->fontMetrics().horizontalAdvance(chip) + 8;
            const QRect chipRect(r.right() - w, r.center().y() - 7, w, 14);
            p->setPen(Qt::NoPen);
            p->setBrush(offlineRed().darker(200));
            p->drawRoundedRect(chipRect, 3, 3);
            p->setPen(offlineRed());
            p->drawText(chipRect, Qt::AlignCenter, chip);
            r.setRight(chipRect.left() - 6);
            // The chip switched to the small font; the name must be measured and drawn at 12
            // again.
            p->setFont(theme::uiFont(12));
        }
        // Offline wins over the other colours; otherwise media and folders are bright, and files
        // that are neither are dimmed.
        p->setPen(offline ? offlineRed() : (media || dir ? theme::INK : theme::INK_DIM).toQColor());
        p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(name, Qt::ElideRight, r.width()));
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {120, 22};
    }
};

QPushButton* headerButton(const QString& text, const QString& tip, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // Qt may render a tooltip as rich text, so the tip is escaped here, while the accessible name
    // takes the plain string.
    button->setToolTip(tip.toHtmlEscaped());
    button->setAccessibleName(tip);
    button->setFlat(true);
    button->setFixedSize(24, 24);
    button->setFont(theme::uiFont(14));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; "
                                         "border: none; padding: 0; }"
                                         "QPushButton:hover { background: %2; }")
                              .arg(theme::INK_DIM.css(), theme::RAISED.css()));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

FileTree::FileTree(std::string projectId, QWidget* parent)
    : QWidget(parent), projectId_(std::move(projectId)) {
    setAccessibleName(QStringLiteral("Library"));
    // This tag has to match the "library" given to onOsDrop() and compared in the drag-over
    // handler below; changing one of them alone breaks dropping on the panel.
    setProperty(TOVEL_DROP_PROPERTY, QStringLiteral("library"));
    // Lets the panel take focus by click or Tab, so that keyPressEvent() can receive a paste.
    setFocusPolicy(Qt::StrongFocus);
    view_ = readLibraryView(LocalStorage::shared());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(theme::SPACE_2, theme::SPACE_1, theme::SPACE_1, theme::SPACE_1);
    auto* title = new QLabel(QStringLiteral("LIBRARY"), this);
    title->setFont(theme::uiFont(theme::TEXT_MICRO, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: %1").arg(theme::INK_DIM.css()));
    header->addWidget(title);
    header->addStretch(1);
    importButton_ = headerButton(QStringLiteral("＋"), QStringLiteral("Import media"), this);
    refreshButton_ = headerButton(QStringLiteral("⟳"), QStringLiteral("Refresh files"), this);
    header->addWidget(importButton_);
    header->addWidget(refreshButton_);
    column->addLayout(header);

    // Holds four pages: loading, empty, grid and list. showBody() is the one place that switches
    // between them.
    body_ = new QStackedWidget(this);
    loadingLabel_ = new QLabel(QStringLiteral("Loading…"), body_);
    emptyLabel_ = new QLabel(QStringLiteral("No files yet."), body_);
    for (QLabel* label : {loadingLabel_, emptyLabel_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: %1").arg(theme::INK_DIM.css()));
        body_->addWidget(label);
    }
    grid_ = new QListView(body_);
    grid_->setAccessibleName(QStringLiteral("Library thumbnails"));
    grid_->setViewMode(QListView::IconMode);
    grid_->setResizeMode(QListView::Adjust);
    // Static items cannot be dragged about by the view itself; drags start from eventFilter()
    // instead.
    grid_->setMovement(QListView::Static);
    grid_->setUniformItemSizes(true);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setModel(&gridModel_);
    // A view does not own its delegate, so the grid is made the delegate's parent and deletes it.
    auto* tile = new LibraryTile(grid_);
    tile->view = grid_;
    // Kept for later use and cast back to LibraryTile in showListing() and eventFilter(), so it
    // must always point to a LibraryTile.
    tile_ = tile;
    grid_->setItemDelegate(tile);
    grid_->setSpacing(0);
    grid_->setFrameShape(QFrame::NoFrame);
    list_ = new QTreeView(body_);
    list_->setAccessibleName(QStringLiteral("Library files"));
    list_->setHeaderHidden(true);
    list_->setIndentation(12);
    list_->setUniformRowHeights(true);
    list_->setModel(&treeModel_);
    list_->setItemDelegate(new Node(list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    for (QAbstractItemView* v :
         {static_cast<QAbstractItemView*>(grid_), static_cast<QAbstractItemView*>(list_)}) {
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Right clicks are handled as mouse presses in eventFilter(), so the views' own context
        // menu handling is switched off.
        v->setContextMenuPolicy(Qt::NoContextMenu);
        // Mouse and resize events of a scrolling view go to its viewport, so that is the object to
        // watch.
        v->viewport()->installEventFilter(this);
        body_->addWidget(v);
    }
    column->addWidget(body_, 1);

    messageBox_ = new QPushButton(this);
    messageBox_->setAccessibleName(QStringLiteral("Library message"));
    messageBox_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                       "border-radius: 4px; padding: 6px; text-align: left; }")
            .arg(theme::RAISED.css(), theme::INK.css(), theme::EDGE.css()));
    messageBox_->hide();
    column->addWidget(messageBox_);
    connect(messageBox_, &QPushButton::clicked, messageBox_, &QWidget::hide);

    // Floats above the body outside the layout, so setHighlighted() and resizeEvent() place it by
    // hand. It lets mouse events through to the views beneath.
    dropLabel_ = new QLabel(QStringLiteral("Drop to import"), this);
    dropLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropLabel_->setStyleSheet(
        QStringLiteral("background: %1; color: %2; border-radius: 6px; padding: 6px 12px;")
            .arg(theme::ACCENT.css(0.2), theme::ACCENT.css()));
    dropLabel_->adjustSize();
    dropLabel_->hide();

    connect(importButton_, &QPushButton::clicked, this,
            [this] { fireAndForget(importWithDialog()); });
    connect(refreshButton_, &QPushButton::clicked, this, &FileTree::refresh);

    filesChanged_ =
        EventHub::instance().on(EVENT_FILES_CHANGED, [this](const Json&) { refresh(); });
    drops_ = onOsDrop("library", [this](const OsDrop& drop) {
        // The drop ends the highlight even when none of its files is media and the handler stops
        // early.
        setHighlighted(false);
        std::vector<std::string> media;
        for (const std::string& path : drop.paths)
            if (isMediaName(std::string(lastPathSegment(path)))) media.push_back(path);
        if (media.empty()) return;
        fireAndForget(importDropped(std::move(media)));
    });
    dragOver_ = onOsDragOver([this](const std::optional<OsDragOver>& over) {
        // No drag at all, or one over another target, turns the highlight off.
        setHighlighted(over && over->target == "library");
    });
    dragChange_ = onDragChange([this](const std::optional<DragPayload>& payload) {
        // Records that the press became a real drag. The next left press on an item clears it, and
        // the release handler reads it to tell a click from a drag.
        if (payload) dragArmed_ = true;
    });
    // The editor's store arrives after the tree on a cold open.
    editor_ = useEditor<ProjectStorePtr>([](const EditorState& s) { return s.store; },
                                         [this](const ProjectStorePtr&) { refresh(); });
    showBody();
}

FileTree::~FileTree() = default;

// Before the first listing this returns a shared empty vector. The reference is only good until
// the next showListing() replaces the listing, so callers should not keep it.
const std::vector<FileNode>& FileTree::listing() const {
    static const std::vector<FileNode> none;
    return listing_ ? *listing_ : none;
}

QString FileTree::message() const {
    // isHidden() reports an explicit hide, unlike isVisible(), so the message is still returned
    // while the panel itself is off screen.
    return messageBox_->isHidden() ? QString() : messageBox_->text();
}

// The choice is stored at once and read back by the constructor, so it survives a restart. Both
// models are already filled, so switching needs no new listing.
void FileTree::setView(LibraryView view) {
    view_ = view;
    storeLibraryView(LocalStorage::shared(), view);
    showBody();
}

// Each call makes earlier listings stale. If a second refresh comes while listing 1 is still
// waiting, generation_ becomes 2; listing 1 then drops its result and listing 2 alone updates the
// view.
void FileTree::refresh() {
    const std::uint64_t generation = ++generation_;
    fireAndForget(relist(generation));
}

QCoro::Task<void> FileTree::relist(std::uint64_t generation) {
    QPointer<FileTree> self(this);
    listingInFlight_ = true;
    showBody();
    std::vector<FileNode> nodes;
    try {
        auto listing = listProjectFiles(projectId_);
        nodes = co_await std::move(listing);
    } catch (...) {
        nodes.clear();  // a failing listing shows nothing rather than stale files
    }
    // The pointer is tested first because generation_ belongs to the widget. A stale listing also
    // leaves listingInFlight_ set, since the newer one is still running and will clear it.
    if (!self || generation != generation_) co_return;  // a newer listing owns the view
    listingInFlight_ = false;
    showListing(std::move(nodes));
    Q_EMIT listed();
}

void FileTree::showListing(std::vector<FileNode> nodes) {
    // The listing is const and shared by this class and both models, so a refresh swaps in a new
    // vector and does not alter the one in use.
    listing_ = std::make_shared<const std::vector<FileNode>>(std::move(nodes));
    treeModel_.setListing(listing_);
    auto* tile = static_cast<LibraryTile*>(tile_);
    // Cached thumbnails belong to the previous listing and store. They are dropped, and the store
    // replaced, before the grid model changes, so the repaint that follows builds from the new
    // state.
    tile->thumbnails.clear();
    tile->store = desktopStore(projectId_);
    gridModel_.setListing(listing_);
    // Visits top-level rows only, hence depth 0; folders further down are not expanded here.
    for (int row = 0; row < treeModel_.rowCount(); ++row) {
        const QModelIndex index = treeModel_.index(row, 0);
        if (index.data(IsDirRole).toBool()) list_->setExpanded(index, folderOpenByDefault(0));
    }
    showBody();
}

// The loading page appears only when there is nothing to show. A refresh or import over a filled
// library keeps the current files on screen, so the view does not flicker.
void FileTree::showBody() {
    const bool empty = !listing_ || listing_->empty();
    if ((loading_ || listingInFlight_) && empty)
        body_->setCurrentWidget(loadingLabel_);
    else if (empty)
        body_->setCurrentWidget(emptyLabel_);
    else if (view_ == LibraryView::List)
        body_->setCurrentWidget(list_);
    else
        body_->setCurrentWidget(grid_);
}

// Covers imports, while listingInFlight_ covers listings; showBody() treats either one as loading.
void FileTree::setLoading(bool on) {
    loading_ = on;
    showBody();
}

void FileTree::setHighlighted(bool on) {
    // Drag-over reports can repeat the same state, so unchanged calls skip the repaint.
    if (highlighted_ == on) return;
    highlighted_ = on;
    dropLabel_->setVisible(on);
    if (on) {
        dropLabel_->move((width() - dropLabel_->width()) / 2,
                         (height() - dropLabel_->height()) / 2);
        // The label has to be above the body to be seen, and update() below then repaints the
        // frame drawn by paintEvent().
        dropLabel_->raise();
    }
    update();
}

void FileTree::showMessage(const std::string& text) {
    messageBox_->setText(QString::fromStdString(text));
    messageBox_->show();
}

// Lists again only when the picker brought something in; a cancelled or empty pick just ends the
// loading state. Errors go to the project notice and not to the panel's message box, so they can
// be reported even if the panel has gone.
QCoro::Task<void> FileTree::importWithDialog() {
    QPointer<FileTree> self(this);
    setLoading(true);
    try {
        auto picking = importViaDialog(projectId_, "Import media");
        const auto landed = co_await std::move(picking);
        if (!self) co_return;
        // Without a picker (no desktop host) there is nothing else to offer here.
        if (landed && !landed->empty()) refresh();
    } catch (...) {
        useProjectNotice().notify("Couldn't import: " + errorText(std::current_exception()));
    }
    if (self) setLoading(false);
}

QCoro::Task<void> FileTree::importDropped(std::vector<std::string> paths) {
    QPointer<FileTree> self(this);
    setLoading(true);
    try {
        auto importing = importPaths(projectId_, std::move(paths));
        co_await std::move(importing);
    } catch (...) {
        useProjectNotice().notify("Couldn't import: " + errorText(std::current_exception()));
    }
    if (!self) co_return;
    setLoading(false);
    // Runs after a failure too, so files that landed before the error still show up.
    refresh();
}

// Paths go through importPaths() first, then the other clipboard items through uploadFiles(). An
// error in the first step skips the second, and the library is listed again in either case.
QCoro::Task<void> FileTree::pasteMedia(MimeMedia media) {
    QPointer<FileTree> self(this);
    try {
        if (!media.paths.empty()) {
            auto linking = importPaths(projectId_, std::move(media.paths));
            co_await std::move(linking);
        }
        std::vector<BrowserFile> files = filesFromItems(std::move(media.items));
        if (!files.empty()) {
            auto copying = uploadFiles(projectId_, std::move(files));
            co_await std::move(copying);
        }
    } catch (...) {
        useProjectNotice().notify("Couldn't import: " + errorText(std::current_exception()));
    }
    if (self) refresh();
}

void FileTree::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        // A clipboard without data counts as empty media, so the key falls through to the base
        // class.
        MimeMedia media = data ? mediaFromMimeData(*data) : MimeMedia{};
        // Items that yield no file leave the paste alone.
        const bool anyFile = !media.paths.empty() || !filesFromItems(media.items).empty();
        if (anyFile) {
            event->accept();
            fireAndForget(pasteMedia(std::move(media)));
            return;
        }
    }
    // The base class ignores the event, which lets a parent widget act on the key.
    QWidget::keyPressEvent(event);
}

// Returning true swallows an event, false lets the view handle it as well. Only the grid's resize
// and the press and release of the mouse get special treatment.
bool FileTree::eventFilter(QObject* watched, QEvent* event) {
    auto* view = watched == grid_->viewport()   ? static_cast<QAbstractItemView*>(grid_)
                 : watched == list_->viewport() ? static_cast<QAbstractItemView*>(list_)
                                                : nullptr;
    if (!view) return QWidget::eventFilter(watched, event);
    const auto type = event->type();
    if (view == grid_ && type == QEvent::Resize) {
        // Two columns filling the width.
        auto* tile = static_cast<LibraryTile*>(tile_);
        // A viewport 292 px wide gives (292 - 12) / 2 = 140 per tile. Two tiles take 280, and the
        // 12 px held back keep rounding from pushing the second column to the next row.
        tile->tileWidth = (grid_->viewport()->width() - 2 * TILE_GAP) / 2;
        grid_->setGridSize(LibraryTile::tileSize(tile->tileWidth));
        return false;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    // The event was sent to the viewport, so its position is already in the coordinates indexAt()
    // expects.
    const QModelIndex index = view->indexAt(mouse->position().toPoint());
    const bool media = index.isValid() && index.data(IsMediaRole).toBool();
    // Media gets the item menu and empty space the background menu; a folder or other file gets
    // none. All three swallow the press, so a right click does not change the selection.
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::RightButton) {
        if (media)
            openItemMenu(index, mouse->globalPosition().toPoint());
        else if (!index.isValid())
            openBackgroundMenu(mouse->globalPosition().toPoint());
        return true;
    }
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && media) {
        // Must be cleared before beginDrag(), as the flag may still be set from the previous drag.
        dragArmed_ = false;
        const std::string ref = index.data(RefRole).toString().toStdString();
        beginDrag(static_cast<QWidget*>(watched), *mouse,
                  DragPayload{ref, index.data(NameRole).toString().toStdString()},
                  [ref](QWidget* target, QPoint global) {
                      // The release handler holds its own copy of the ref, so a refresh during the
                      // drag cannot change what is dropped.
                      QWidget* lane = dropZoneOf(target, "track");
                      if (!lane) return;  // released anywhere else: nothing
                      ClipDropEvent drop(ref, lane->mapFromGlobal(global));
                      // sendEvent() delivers before it returns, which is why the event can live on
                      // the stack.
                      QCoreApplication::sendEvent(lane, &drop);
                  });
        return false;  // the view still selects the item under the press
    }
    // A plain click selects on release. When the press turned into a drag, dragArmed_ is set and
    // the editor's library selection stays as it was.
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton && media &&
        !dragArmed_) {
        activeEditorStore()->setSelectedLibraryRef(index.data(RefRole).toString().toStdString());
    }
    return QWidget::eventFilter(watched, event);
}

void FileTree::openBackgroundMenu(QPoint global) {
    // menu_ is shared with openItemMenu(), so opening either menu closes the one before it.
    if (menu_) menu_->close();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(QStringLiteral("Library menu"));
    const auto tick = [this](LibraryView v, const char* label) {
        return QString::fromUtf8(view_ == v ? "✓ " : "   ") + QString::fromUtf8(label);
    };
    menu->addAction(tick(LibraryView::Thumbnails, "Thumbnails"), this,
                    [this] { setView(LibraryView::Thumbnails); });
    menu->addAction(tick(LibraryView::List, "List"), this, [this] { setView(LibraryView::List); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Import media…"), this,
                    [this] { fireAndForget(importWithDialog()); });
    menu_ = menu;
    menu->popup(global);
}

void FileTree::openItemMenu(const QModelIndex& index, QPoint global) {
    if (menu_) menu_->close();
    // The actions copy these strings because popup() returns at once and a refresh may replace the
    // listing while the menu is open.
    const std::string ref = index.data(RefRole).toString().toStdString();
    const std::string name = index.data(NameRole).toString().toStdString();
    const bool offline = index.data(OfflineRole).toBool();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(QStringLiteral("Library item menu"));
    const QPersistentModelIndex kept(index);
    menu->addAction(QStringLiteral("Add to chat"), this, [ref, name] {
        activeChatStore()->addMention(buildMediaMention(ref, name, mediaMentionKind(name)));
    });
    // Relinking is offered just for files that are missing.
    if (offline)
        menu->addAction(QStringLiteral("Link Media…"), this,
                        [this, ref, name] { openRelinkPicker(ref, name); });
    menu->addAction(QStringLiteral("Copy into project"), this,
                    [this, ref] { fireAndForget(copyIn(ref)); });
    menu_ = menu;
    menu->popup(global);
}

void FileTree::openRelinkPicker(std::string id, std::string name) {
    if (picker_) picker_->close();
    auto* dialog = new QFileDialog(
        window(), QStringLiteral("Locate \"%1\"").arg(QString::fromStdString(name)));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    picker_ = dialog;
    // A cancelled dialog emits no fileSelected, so nothing is relinked. With this as the context
    // object, the connection also ends with the panel.
    connect(dialog, &QFileDialog::fileSelected, this,
            [this, id](const QString& path) { fireAndForget(relink(id, path.toStdString())); });
    dialog->open();
}

// Both strings are taken by value, since the coroutine needs them after the caller's copies are
// gone.
QCoro::Task<void> FileTree::relink(std::string id, std::string path) {
    QPointer<FileTree> self(this);
    std::string text;
    try {
        // Looked up now and not when the picker opened, as the project may have closed in between.
        // The throw sends that case through the same message as other failures.
        ProjectStorePtr store = desktopStore(projectId_);
        if (!store) throw std::runtime_error("the project is not open");
        auto relinking = relinkMedia(store, id, path);
        const RelinkResult result = co_await std::move(relinking);
        text = relinkMessage(result.relinked.size(), result.remaining);
    } catch (...) {
        text = "Couldn't relink: " + errorText(std::current_exception());
    }
    if (!self) co_return;
    // This only starts a listing; actionDone marks the end of the relink, and listed reports when
    // the listing itself has been shown.
    refresh();
    showMessage(text);
    Q_EMIT actionDone();
}

QCoro::Task<void> FileTree::copyIn(std::string id) {
    QPointer<FileTree> self(this);
    std::string text;
    try {
        ProjectStorePtr store = desktopStore(projectId_);
        if (!store) throw std::runtime_error("the project is not open");
        auto copying = copyIntoProject(store, id);
        const CopyIntoResult result = co_await std::move(copying);
        // A refused copy comes back as a result with its own error text, shown unchanged; a thrown
        // error gets the prefix below.
        text = result.ok ? "Copied into the project." : result.error;
    } catch (...) {
        text = "Couldn't copy into the project: " + errorText(std::current_exception());
    }
    if (!self) co_return;
    refresh();
    showMessage(text);
    Q_EMIT actionDone();
}

void FileTree::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!highlighted_) return;
    QPainter p(this);
    p.setPen(QPen(theme::ACCENT.toQColor(), 2));
    // Half of the 2 px pen falls on each side of the line, so the 1 px inset keeps the frame from
    // being cut off at the widget's edge.
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void FileTree::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the label, so it is centred again here even while hidden.
    dropLabel_->move((width() - dropLabel_->width()) / 2, (height() - dropLabel_->height()) / 2);
}

}  // namespace reelmint
