// The file work of installing an update, all blocking (run it on a pool): whether the
// installation folder holds only what an installation of this application writes, the
// package unpacked with every unsafe entry refused, and the one-step exchange of two folders.
// Each throws std::runtime_error with the message the user sees.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace reelmint {

// The names an installation is made of: the program's file name under bin/ and the
// desktop-entry id its entry and icons are named after.
struct InstallLayout {
    std::string program;  // "reelmint": bin/reelmint, libexec/reelmint/, share/reelmint/
    std::vector<std::string> otherPrograms;  // installed beside it in bin/
    std::string appId;  // share/applications/<id>.desktop, share/icons/hicolor/*/apps/<id>.*
};

inline constexpr std::string_view SHARED_INSTALLATION =
    "this installation shares its folder with other programs; update it the way it was "
    "installed";

// Throws SHARED_INSTALLATION when `installDir` holds anything the layout does not name
// (another program's files in a shared prefix, a build folder), since the update replaces
// the whole folder.
void checkSelfContained(const std::string& installDir, const InstallLayout& layout);

// Unpacks the zip at `zipPath` into the empty folder `into`. Refused before anything is
// written: absolute names, ".." segments, links leading outside the package, set-user-id or
// set-group-id bits, other special files, encrypted entries, and a package without an
// executable bin/<program>. Files are created new and never through a link.
void unpackUpdatePackage(const std::string& zipPath, const std::string& into,
                         const InstallLayout& layout);

// Swaps the two folders (same file system) in one step: each name then holds the other's
// tree, and no moment exists where either name is missing.
void exchangeFolders(const std::string& a, const std::string& b);

// Removes a tree without following links out of it; errors are ignored.
void removeTreeQuietly(const std::string& path) noexcept;

}  // namespace reelmint
