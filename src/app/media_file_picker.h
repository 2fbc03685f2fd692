// The file picker of media imports: the toolkit's own file dialog over the window, opened
// window-modal without blocking the event loop.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "store/editor/upload.h"

namespace reelmint {

// "Media (*.mp4 *.MP4 ...)": every video, image and audio extension, in both cases.
QString mediaPickerFilter();

// Shows the picker over `window` (existing files, several at once, the given title, the one
// "Media" filter) and gives the chosen paths in order; empty when cancelled or when the
// window goes away meanwhile.
QCoro::Task<std::vector<std::string>> pickMediaFiles(QPointer<QWidget> window, std::string title);

// The picker the window installs into mediaFilePickerSeam().
MediaFilePicker mediaFilePickerFor(QWidget* window);

}  // namespace reelmint
