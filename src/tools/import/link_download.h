// Downloads a link the model named into a spool file. The model's text picks the address,
// so only https to public internet addresses is fetched: the host is resolved and checked
// first, the request goes to the checked address (the name kept for Host and for the
// certificate check, so a second DNS answer cannot move it), redirects are followed by hand
// with each hop checked, and no proxy from the environment is used.
#pragma once

#include <qcoro/qcorotask.h>

#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "lib/abort.h"
#include "lib/seam.h"
#include "storage/project_store_access.h"
#include "tools/net/relay/public_address.h"

namespace reelmint {

inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = 5368709120ull;  // 5 GiB
inline constexpr int MAX_DOWNLOAD_REDIRECTS = 5;

// What a download may reach. The default resolves through the system and allows public
// addresses only; tests put in their own to reach a stand-in on 127.0.0.1.
struct LinkPolicy {
    // The addresses of a host name; empty when it does not resolve.
    std::function<QCoro::Task<QList<QHostAddress>>(QString host)> resolve{};
    std::function<bool(const QHostAddress&)> allowed{};
    // Trusted besides the system's certificate authorities.
    QList<QSslCertificate> extraRoots{};
    std::uint64_t maxBytes = MAX_DOWNLOAD_BYTES;
};
Seam<LinkPolicy>& linkPolicySeam();

// A download that was refused or failed; the text is the tool's error.
struct DownloadFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// GETs `url` and appends its body, in order, to `spool` (created on the first byte) as it
// arrives. Returns the byte count. A refusal or failure throws DownloadFailure, an abort of
// `signal` AbortError; either way no spool is left.
QCoro::Task<std::uint64_t> downloadLink(std::string url, ProjectStorePtr store, std::string spool,
                                        AbortSignalPtr signal);

}  // namespace reelmint
