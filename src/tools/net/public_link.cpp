/*
 * Decides whether a link may be fetched, in steps that can each refuse it: the form of the link,
 * then whether its host has addresses, then a test of those addresses. The test and the resolver
 * come from the link policy seam, read anew on each call. The relay is given the same address
 * test, so both checks judge alike.
 */
#include "tools/net/public_link.h"

#include <netdb.h>
#include <sys/socket.h>

#include <QUrl>

#include "lib/async.h"
#include "tools/import/link_download.h"

namespace reelmint {

namespace {

// The address a numeric host stands for ("2130706433", "0x7f.1", "[::1]"), without DNS.
std::optional<QHostAddress> numericHost(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With this flag getaddrinfo fails on a name instead of looking it up, and the caller goes on
    // to a resolver. "2130706433" is 0x7f000001, so it comes back as 127.0.0.1.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    const QHostAddress address(found->ai_addr);
    ::freeaddrinfo(found);
    if (address.isNull()) return std::nullopt;
    return address;
}

}  // namespace

QCoro::Task<std::optional<std::string>> refuseLink(std::string url, std::string prefix) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != "http" && scheme != "https") || parsed.host().isEmpty())
        co_return prefix + " refused: only http and https links can be fetched";
    const std::string host = parsed.host().toStdString();
    const LinkPolicy policy = linkPolicySeam().get();
    const auto allowed = policy.allowed ? policy.allowed : isPublicAddress;
    std::vector<QHostAddress> addresses;
    if (const std::optional<QHostAddress> literal = numericHost(host)) {
        addresses.push_back(*literal);
    } else if (policy.resolve) {
        auto resolving = policy.resolve(QString::fromStdString(host));
        const QList<QHostAddress> found = co_await std::move(resolving);
        addresses.assign(found.begin(), found.end());
    } else {
        // systemResolve blocks until the lookup ends, so it runs off the calling thread.
        auto resolving = runInPool([host] { return systemResolve(host); });
        addresses = co_await std::move(resolving);
    }
    if (addresses.empty()) co_return prefix + " failed: " + host + " could not be found";
    // One disallowed address refuses the host even if its others pass, since the fetch could use
    // any of them.
    for (const QHostAddress& address : addresses) {
        if (!allowed(address)) co_return notPublicRefusal(prefix, host);
    }
    co_return std::nullopt;
}

RelayPolicy relayPolicy() {
    const LinkPolicy link = linkPolicySeam().get();
    // resolve stays unset, so ConnectRelay falls back to systemResolve.
    RelayPolicy policy;
    policy.allowed = link.allowed ? link.allowed : isPublicAddress;
    policy.maxBytes = link.maxBytes;
    return policy;
}

}  // namespace reelmint
