/*
 * Extends the local file service with two operations that are sent to the host as commands: moving
 * a path to the trash and probing a media file. Each first checks that the capability has not been
 * left out, then awaits the reply and turns a failed one into an FsError. The probe also opens a
 * channel for progress while the host reads.
 */
#include "tools/host/host_fs.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "host/lib/host_bridge.h"
#include "platform/import_progress.h"

namespace reelmint {

namespace {

// The host's failure message as it stands: its text already names the path.
void throwUnlessOk(const HostReply& reply) {
    if (!reply.ok()) throw FsError(FsErrorKind::Other, reply.error);
}

QByteArray headBytesOf(const Json& head) {
    QByteArray bytes;
    // A missing or non-array head counts as no bytes, not as an error.
    if (!head.is_array()) return bytes;
    bytes.reserve(static_cast<qsizetype>(head.size()));
    for (const Json& byte : head) {
        // Anything but an integer becomes -1 and so fails the same range check: 255 is kept, while
        // 256 and 12.5 make the whole probe fail.
        const int value = byte.is_number_integer() ? byte.get<int>() : -1;
        if (value < 0 || value > 255) throw FsError(FsErrorKind::Other, "malformed probe head");
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

}  // namespace

// The base class is initialised first, so it reads the set before the move empties it.
HostFs::HostFs(std::set<FsCapability> omit) : LocalFs(omit), omit_(std::move(omit)) {}

bool HostFs::has(FsCapability op) const {
    // This class provides the probe itself, so its own omit set decides; the other capabilities
    // are answered by LocalFs.
    if (op == FsCapability::ProbeMedia) return !omit_.contains(op);
    return LocalFs::has(op);
}

QCoro::Task<void> HostFs::trash(std::string path) {
    if (!has(FsCapability::Trash)) throwUnsupported(FsCapability::Trash);
    QCoro::Task<HostReply> call = invokeHost("trash_path", Json{{"path", path}});
    const HostReply reply = co_await std::move(call);
    throwUnlessOk(reply);
}

QCoro::Task<MediaProbe> HostFs::probeMedia(std::string path, std::uint64_t headBytes) {
    if (!has(FsCapability::ProbeMedia)) throwUnsupported(FsCapability::ProbeMedia);
    // Read when each report arrives, so a sink installed mid-import gets the rest.
    auto channel = HostChannel::create([path](const Json& message) {
        const ImportProgressSink sink = importProgressSeam().get();
        if (!sink || !message.is_object()) return;
        sink(path, message.value("read", std::uint64_t{0}),
             message.value("total", std::uint64_t{0}));
    });
    QCoro::Task<HostReply> call =
        invokeHost("probe_media_file", Json{{"path", path}, {"headBytes", headBytes}}, channel);
    const HostReply reply = co_await std::move(call);
    throwUnlessOk(reply);
    const Json& value = reply.value;
    MediaProbe probe;
    // Fields missing from the reply fall back to an empty id, size 0 and an empty head.
    probe.id12 = value.value("id12", std::string());
    probe.size = value.value("size", std::uint64_t{0});
    probe.head = headBytesOf(value.contains("head") ? value["head"] : Json());
    co_return probe;
}

}  // namespace reelmint
