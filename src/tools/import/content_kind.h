// Whether a file's content agrees with the kind its name gave it, before anything is
// placed: a page saved as ".png" or a playlist named ".mp4" must not enter the library.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/media_formats.h"
#include "platform/command_runner.h"
#include "storage/resolved_path.h"

namespace reelmint {

// A PNG, JPEG, GIF, WebP, BMP, TIFF or ISO-BMFF image-brand (AVIF, HEIF) header.
bool looksLikeImage(std::string_view head);

// The refusal "'<filename>' is not a readable <kind> file — its content doesn't match its
// name.", or nullopt when the content agrees. Images are judged by `head`; the other kinds
// by ffprobe, which may read only the file itself and only the demuxers media comes in.
QCoro::Task<std::optional<std::string>> contentMismatch(std::shared_ptr<CommandRunner> runner,
                                                        ResolvedPath file, QByteArray head,
                                                        MediaKind kind, std::string filename);

}  // namespace reelmint
