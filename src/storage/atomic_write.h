// The two atomic write primitives. A reader never sees a half-written file: the contents
// go to a temp sibling first and a rename commits them. They do not order two writers;
// that is the business of the project lock and the mutation gate.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <functional>
#include <string>

#include "storage/fs_like.h"

namespace reelmint {

// Checked at the last moment before each commit point; false abandons the write.
using WriteGuard = std::function<bool()>;

// The temp sibling of a text file: ".tmp-<suffix>" inserted before the file name's last
// "." (timeline.json -> timeline.tmp-abc123.json), or appended when the name has none.
std::string textTempPath(const std::string& path, const std::string& suffix);

// Where media bound for `path` is staged before a rename commits it: "<path>.tmp-" and 6
// random base-36 characters, so a leftover never carries a media extension.
std::string bytesTempPath(const std::string& path);

// Writes `contents` to `path` through a temp sibling and a rename; true when committed,
// false when the guard abandoned it. Without `rename` the direct write is the commit. When
// the rename fails, the target is written directly (guard permitting) and the temp removed.
QCoro::Task<bool> atomicWriteText(FsPtr fs, std::string path, std::string contents,
                                  WriteGuard guard = {});

// The binary twin, without a guard, staged at bytesTempPath. Throws when the fs cannot write
// bytes.
QCoro::Task<void> atomicWriteBytes(FsPtr fs, std::string path, QByteArray data);

inline constexpr const char* NO_BINARY_WRITES = "this filesystem does not support binary writes";

}  // namespace reelmint
