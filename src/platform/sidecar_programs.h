// The five outside programs the application runs, and where each one's executable is: the
// copy that ships with the application when there is one, else the system's installed one.
// Besides them only heif-convert runs, called by the editor's own code (never named by a
// tool or the model) for the HEIC and HEIF stills the installed ffmpeg cannot read. Every
// program runs by absolute path.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace reelmint {

inline constexpr std::string_view BROWSER_BIN = "reelmint-browser";
inline constexpr std::array<std::string_view, 5> SIDECAR_BINS = {"ffmpeg", "ffprobe", "yt-dlp",
                                                                 "whisper-cli", BROWSER_BIN};

inline constexpr std::string_view HEIF_CONVERT_BIN = "heif-convert";

bool isSidecar(std::string_view program);

// Where a program name leads: an absolute executable, or why it may not or cannot run.
struct ProgramLocation {
    std::string path;   // absolute; empty when there is nothing to run
    std::string error;  // the readable reason when `path` is empty
};

// Folders holding the application's own copies, in search order: the executable's folder
// (a portable build) and ../libexec/reelmint beside it (an installed build, whose bin folder
// is shared with the system's programs of the same names).
std::vector<std::string> bundledSidecarDirs();

// The folders of PATH.
std::vector<std::string> searchPathDirs();

// The sidecar's executable: the first executable file named `program` in `bundledDirs`,
// then in `searchPath`. Relative folders are skipped, so the working folder never decides
// which program runs.
ProgramLocation locateSidecar(std::string_view program, const std::vector<std::string>& bundledDirs,
                              const std::vector<std::string>& searchPath);
ProgramLocation locateSidecar(std::string_view program);

// locateSidecar, and also heif-convert, taken from `searchPath` only (it ships with the
// system, not with the application). Any other name is refused as locateSidecar refuses it.
ProgramLocation locateProgram(std::string_view program, const std::vector<std::string>& bundledDirs,
                              const std::vector<std::string>& searchPath);
ProgramLocation locateProgram(std::string_view program);

}  // namespace reelmint
