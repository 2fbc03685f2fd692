/*
 * Serves one shared listing to Qt's views in two forms, a tree and a flat list of media files.
 * Both models point into the listing's nodes instead of copying them, and hold the shared listing
 * so that those nodes stay alive. A new listing replaces everything inside a model reset, which
 * makes earlier indexes invalid. Values for both come from libraryNodeData, so a role means the
 * same in either view.
 */
#include "ui/files/library_model.h"

#include "ui/files/library_items.h"

namespace reelmint {

QVariant libraryNodeData(const FileNode& node, int role) {
    const bool dir = node.type == FileNodeType::Dir;
    switch (role) {
        case Qt::DisplayRole:
        case NameRole:
            return QString::fromStdString(node.name);
        case Qt::AccessibleTextRole:
            return QString::fromStdString(node.name) +
                   (node.offline ? QStringLiteral(", offline") : QString());
        case RefRole:
            return QString::fromStdString(node.path);
        case OfflineRole:
            return node.offline;
        case SizeRole:
            // An unknown size gives an invalid variant, which a delegate can tell apart from an
            // empty file's 0.
            return node.size ? QVariant::fromValue<qulonglong>(*node.size) : QVariant();
        case IsDirRole:
            return dir;
        case IsMediaRole:
            return !dir && isMediaName(node.name);
        default:
            return {};
    }
}

void LibraryTreeModel::setListing(Listing listing) {
    beginResetModel();
    listing_ = std::move(listing);
    top_.clear();
    if (listing_) build(*listing_, nullptr, top_);
    endResetModel();
}

// Mirrors the nodes with entries that know their parent and row, which the nodes themselves don't.
// Entries are held by pointer so their addresses survive the move into the vector: children and
// model indexes keep those addresses.
void LibraryTreeModel::build(const std::vector<FileNode>& nodes, Entry* parent,
                             std::vector<std::unique_ptr<Entry>>& into) {
    into.reserve(nodes.size());
    for (const FileNode& node : nodes) {
        auto entry =
            std::make_unique<Entry>(Entry{&node, parent, static_cast<int>(into.size()), {}});
        build(node.children, entry.get(), entry->children);
        into.push_back(std::move(entry));
    }
}

const std::vector<std::unique_ptr<LibraryTreeModel::Entry>>& LibraryTreeModel::childrenOf(
    const QModelIndex& parent) const {
    // An invalid index stands for the root; for others the internal pointer is the entry set by
    // createIndex.
    if (!parent.isValid()) return top_;
    return static_cast<const Entry*>(parent.internalPointer())->children;
}

QModelIndex LibraryTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const auto& children = childrenOf(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(children.size())) return {};
    return createIndex(row, 0, children[static_cast<std::size_t>(row)].get());
}

QModelIndex LibraryTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const Entry* up = static_cast<const Entry*>(child.internalPointer())->parent;
    // A top-level entry has no parent entry, and its parent index is the invalid root.
    if (!up) return {};
    return createIndex(up->row, 0, const_cast<Entry*>(up));
}

int LibraryTreeModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention children hang from the first column alone.
    if (parent.column() > 0) return 0;
    return static_cast<int>(childrenOf(parent).size());
}

QVariant LibraryTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    return libraryNodeData(*static_cast<const Entry*>(index.internalPointer())->node, role);
}

void LibraryGridModel::setListing(Listing listing) {
    beginResetModel();
    listing_ = std::move(listing);
    // The media pointers are taken from the member and not the argument, which has been moved
    // from.
    media_ = listing_ ? flattenMedia(*listing_) : std::vector<const FileNode*>{};
    endResetModel();
}

int LibraryGridModel::rowCount(const QModelIndex& parent) const {
    // A list is flat, so its items report no rows of their own.
    return parent.isValid() ? 0 : static_cast<int>(media_.size());
}

QVariant LibraryGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(media_.size())) return {};
    return libraryNodeData(*media_[static_cast<std::size_t>(index.row())], role);
}

}  // namespace reelmint
