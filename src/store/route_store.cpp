/*
 * Keeps the current route and signals each navigation, storing the new path before listeners hear
 * of it.
 */
#include "store/route_store.h"

namespace reelmint {

RouteStore::RouteStore(QObject* parent) : QObject(parent) {}

void RouteStore::navigate(std::string path) {
    current_ = std::move(path);
    Q_EMIT navigated(current_);
}

RouteStore& useRoute() {
    static RouteStore* store = new RouteStore();
    return *store;
}

}  // namespace reelmint
