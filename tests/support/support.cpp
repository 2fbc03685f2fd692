// The support library's compiled part; most helpers are header templates.
#include "support/media_fixture.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"

namespace reelmint::test {

QString sourceDir() {
    return QStringLiteral(REELMINT_SOURCE_DIR);
}

QString binaryDir() {
    return QStringLiteral(REELMINT_BINARY_DIR);
}

const MediaFixtures& testMedia() {
    static const MediaFixtures media((binaryDir() + QStringLiteral("/test-media")).toStdString());
    return media;
}

}  // namespace reelmint::test
