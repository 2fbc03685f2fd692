// Build-time helper that writes the files the application is installed with, from the same
// compiled-in manifest and artwork the program itself uses:
//   reelmint_manifest_tool desktop-entry <file>
//   reelmint_manifest_tool icon <pixels> <file.png>
#include <QFile>
#include <QImage>
#include <QString>
#include <cstdio>
#include <string>

#include "host/manifest/app_icon.h"
#include "host/manifest/manifest.h"

namespace {

// The returned 1 becomes the exit status through main, so a caller can print and fail in one
// statement.
int failWith(const std::string& message) {
    std::fprintf(stderr, "reelmint_manifest_tool: %s\n", message.c_str());
    return 1;
}

int writeDesktopEntry(const QString& path) {
    QFile file(path);
    const std::string entry = reelmint::desktopEntry();
    // The flush pushes buffered bytes out while the result can still be checked; left to the
    // destructor's close, a full disk would go unreported.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(entry.data(), static_cast<qint64>(entry.size())) !=
            static_cast<qint64>(entry.size()) ||
        !file.flush())
        return failWith(path.toStdString() + ": " + file.errorString().toStdString());
    return 0;
}

int writeIcon(const QString& pixelsText, const QString& path) {
    bool ok = false;
    const int pixels = pixelsText.toInt(&ok);
    // Text that is not a number gives a null image here, and renderAppIcon gives one for sizes of
    // zero or less, so "abc", "0" and "-5" all end in the same message.
    const QImage image = ok ? reelmint::renderAppIcon(pixels) : QImage();
    if (image.isNull()) return failWith("cannot draw the icon at " + pixelsText.toStdString());
    if (!image.save(path, "PNG")) return failWith(path.toStdString() + ": cannot write");
    return 0;
}

}  // namespace

// argc counts the program's own name, so desktop-entry needs exactly 3 and icon exactly 4; a
// missing or extra argument falls through to the usage message.
int main(int argc, char** argv) {
    const QString verb = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (verb == QStringLiteral("desktop-entry") && argc == 3)
        return writeDesktopEntry(QString::fromLocal8Bit(argv[2]));
    if (verb == QStringLiteral("icon") && argc == 4)
        return writeIcon(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    return failWith("usage: desktop-entry <file> | icon <pixels> <file.png>");
}
