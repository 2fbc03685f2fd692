/*
 * Holds the single, process-wide slot for the import progress sink.
 */
#include "platform/import_progress.h"

namespace reelmint {

Seam<ImportProgressSink>& importProgressSeam() {
    static Seam<ImportProgressSink> seam;
    return seam;
}

}  // namespace reelmint
