// A path the store's resolvers checked, and the only kind of path handed to an outside
// program (ffprobe, ffmpeg). Only ProjectStoreAccess::resolveMediaRef and resolveWritable
// build one, so text the model typed can reach a program's arguments only through them: a
// plain string where a ResolvedPath is wanted does not compile.
#pragma once

#include <string>
#include <utility>

namespace reelmint {

class ResolvedPath {
public:
    const std::string& str() const { return path_; }
    bool operator==(const ResolvedPath&) const = default;

private:
    friend class ProjectStoreAccess;
    explicit ResolvedPath(std::string path) : path_(std::move(path)) {}

    std::string path_;
};

// The program argument naming the file, "file:<absolute path>": with the protocol spelt out,
// no file name is read as an option ("-i") or as another protocol ("http:", "concat:").
// Throws std::logic_error for a path that is not absolute (a store over a relative folder),
// which a program would otherwise resolve against its working folder.
std::string programFileArgument(const ResolvedPath& path);

}  // namespace reelmint
