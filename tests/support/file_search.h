// Whether a text appears in any file below a folder: the check that a secret never landed
// in a settings or data file.
#pragma once

#include <QString>
#include <string>
#include <vector>

namespace reelmint::test {

// The files below `root` (recursively, hidden ones included) whose bytes contain `needle`.
std::vector<std::string> filesContaining(const QString& root, const std::string& needle);

}  // namespace reelmint::test
