// The library browser of a project: its files as a two-column thumbnail grid or as a tree,
// with import ("＋", the menu, paste, desktop drops), refresh, relink of offline media,
// copy-in, "Add to chat", and drags of media onto the timeline's lanes.
#pragma once

#include <qcoro/qcorotask.h>

#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/subscription.h"
#include "media/library_tree.h"
#include "ui/files/library_items.h"
#include "ui/files/library_model.h"

class QLabel;
class QListView;

class QPushButton;
class QStackedWidget;
class QTreeView;

namespace reelmint {

struct MimeMedia;

class FileTree : public QWidget {
    Q_OBJECT
public:
    explicit FileTree(std::string projectId, QWidget* parent = nullptr);
    ~FileTree() override;

    LibraryView view() const { return view_; }
    void setView(LibraryView view);
    // Lists again (the "⟳" button, a landed import, "tovel:files-changed").
    void refresh();
    // Shows a listing that landed: both views' models, the top folders opened.
    void showListing(std::vector<FileNode> nodes);

    const std::vector<FileNode>& listing() const;
    bool loading() const { return loading_; }
    bool highlighted() const { return highlighted_; }
    // The small box at the bottom ("Relinked 1 file.", ...); empty when none shows.
    QString message() const;

    QListView* grid() const { return grid_; }
    QTreeView* list() const { return list_; }
    QPushButton* importButton() const { return importButton_; }
    QPushButton* refreshButton() const { return refreshButton_; }
    // The open menu and the open relink picker, if any.
    QMenu* menu() const { return menu_; }
    QFileDialog* relinkPicker() const { return picker_; }

Q_SIGNALS:
    // A listing landed (or failed and listed nothing).
    void listed();
    // An action of the item menu finished.
    void actionDone();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> relist(std::uint64_t generation);
    QCoro::Task<void> importWithDialog();
    QCoro::Task<void> importDropped(std::vector<std::string> paths);
    QCoro::Task<void> pasteMedia(MimeMedia media);
    QCoro::Task<void> relink(std::string id, std::string path);
    QCoro::Task<void> copyIn(std::string id);
    void setLoading(bool on);
    void setHighlighted(bool on);
    void showMessage(const std::string& text);
    void showBody();
    void openBackgroundMenu(QPoint global);
    void openItemMenu(const QModelIndex& index, QPoint global);
    void openRelinkPicker(std::string id, std::string name);
    void addToChat(const QModelIndex& index);

    std::string projectId_;
    LibraryView view_ = LibraryView::Thumbnails;
    Listing listing_;
    std::uint64_t generation_ = 0;
    bool loading_ = false;
    bool listingInFlight_ = false;
    bool highlighted_ = false;
    bool dragArmed_ = false;

    LibraryTreeModel treeModel_;
    LibraryGridModel gridModel_;
    QStackedWidget* body_ = nullptr;
    QLabel* loadingLabel_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QListView* grid_ = nullptr;
    QObject* tile_ = nullptr;  // the grid's delegate
    QTreeView* list_ = nullptr;
    QPushButton* importButton_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QPushButton* messageBox_ = nullptr;
    QLabel* dropLabel_ = nullptr;
    QPointer<QMenu> menu_;
    QPointer<QFileDialog> picker_;

    Subscription filesChanged_;
    Subscription drops_;
    Subscription dragOver_;
    Subscription editor_;
    Subscription dragChange_;
};

}  // namespace reelmint
