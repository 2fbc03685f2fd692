// The library listing as Qt item models: the tree for the list view and its media files,
// in grid order, for the thumbnail view. Both read one listing; only visible items paint.
#pragma once

#include <QAbstractItemModel>
#include <memory>
#include <vector>

#include "media/library_tree.h"

namespace reelmint {

enum LibraryRole {
    RefRole = Qt::UserRole + 1,  // the library reference (FileNode::path)
    NameRole,
    OfflineRole,
    SizeRole,  // qulonglong, or invalid when unknown
    IsDirRole,
    IsMediaRole,
};

using Listing = std::shared_ptr<const std::vector<FileNode>>;

// The listing's tree: folders hold their children.
class LibraryTreeModel : public QAbstractItemModel {
public:
    using QAbstractItemModel::QAbstractItemModel;
    void setListing(Listing listing);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    struct Entry {
        const FileNode* node;
        const Entry* parent;
        int row;
        std::vector<std::unique_ptr<Entry>> children;
    };
    void build(const std::vector<FileNode>& nodes, Entry* parent,
               std::vector<std::unique_ptr<Entry>>& into);
    const std::vector<std::unique_ptr<Entry>>& childrenOf(const QModelIndex& parent) const;

    Listing listing_;
    std::vector<std::unique_ptr<Entry>> top_;
};

// The listing's media files, depth first.
class LibraryGridModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setListing(Listing listing);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    Listing listing_;
    std::vector<const FileNode*> media_;
};

// A node's value for a role (shared by both models).
QVariant libraryNodeData(const FileNode& node, int role);

}  // namespace reelmint
