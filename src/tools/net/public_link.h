// The check every link a net tool hands a child program passes first: http or https only,
// and a host whose every address is public. The child then fetches through a relay that
// checks each host again (tools/net/relay), so a redirect cannot undo this.
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

#include "tools/net/relay/connect_relay.h"

namespace reelmint {

// The refusal text of `url`, or nullopt when it may be fetched. `prefix` names the asking
// tool in the text ("download" gives "download refused: <host> is not a public internet
// address"). Hosts resolve through the link policy's resolver (linkPolicySeam) when it has
// one; numeric forms are read as the C library reads them, whatever the resolver.
QCoro::Task<std::optional<std::string>> refuseLink(std::string url, std::string prefix);

// The relay's rules from the link policy: its address test and its byte ceiling.
RelayPolicy relayPolicy();

}  // namespace reelmint
