// What the net tool tests read back from a project folder on disk.
#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <string>

#include "lib/json.h"
#include "media/catalogue_rows.h"

namespace reelmint::test {

// The rows of the project's library catalogue; [] before the first.
inline Json catalogueRows(const std::string& project) {
    QFile file(QString::fromStdString(catalogueFilePath(project)));
    if (!file.open(QIODevice::ReadOnly)) return Json::array();
    return parseJson(file.readAll().toStdString()).value()["clips"];
}

// The names in a folder of the project, hidden ones too.
inline QStringList projectEntries(const std::string& project, const std::string& rel) {
    return QDir(QString::fromStdString(project + "/" + rel))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace reelmint::test
