// Where tests leave what a person should look at (screenshots): build/test/artifacts/.
#pragma once

#include <QDir>
#include <QString>

#include "support/source_tree.h"

namespace reelmint::test {

// The path of `name` in the artifacts folder, which is created when missing.
inline QString artifactPath(const QString& name) {
    const QString dir = binaryDir() + "/artifacts";
    QDir().mkpath(dir);
    return dir + "/" + name;
}

}  // namespace reelmint::test
