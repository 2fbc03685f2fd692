/*
 * Watches Qt's reachability reports and emits the online event on the app-wide hub at each change
 * to online.
 */
#include "platform/network_online.h"

#include <QNetworkInformation>
#include <QObject>
#include <memory>

#include "lib/events.h"

namespace reelmint {

bool watchNetworkReachability() {
    if (!QNetworkInformation::loadDefaultBackend() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return false;
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) return false;
    // Seeded with the current state and shared with the handler, so an application that starts
    // online emits nothing until it has left that state. Going from Online to Site to Online emits
    // once.
    auto last = std::make_shared<QNetworkInformation::Reachability>(info->reachability());
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, info,
                     [last](QNetworkInformation::Reachability now) {
                         const bool cameOnline = now == QNetworkInformation::Reachability::Online &&
                                                 *last != QNetworkInformation::Reachability::Online;
                         *last = now;
                         if (cameOnline) EventHub::instance().emit(EVENT_ONLINE);
                     });
    return true;
}

}  // namespace reelmint
