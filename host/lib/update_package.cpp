/*
 * Turns a downloaded update zip into a folder tree and exchanges that tree with the installed one.
 * Unpacking has two stages: every archive entry is first read into a checked list, and only then
 * is anything written, as folders and files, then links, then folder permissions. The later stages
 * rely on what the first one proved, such as names without ".." and links that stay inside the
 * package. The check of the installed folder shares the name splitting and stands apart from the
 * unpacking. Failures are thrown as std::runtime_error, except in the final tree removal, which
 * ignores them.
 */
#include "host/lib/update_package.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "lib/unique_fd.h"

namespace reelmint {
namespace {

namespace fs = std::filesystem;

// One buffer of this size serves a whole file, so memory use does not grow with the size of an
// entry.
constexpr std::size_t UNPACK_CHUNK_BYTES = 1 << 20;
constexpr int MAX_LINK_HOPS = 32;
constexpr zip_uint64_t MAX_LINK_TARGET_BYTES = 4096;

[[noreturn]] void unsafeEntry(const std::string& name, std::string_view why) {
    throw std::runtime_error("the update package holds an unsafe entry (" + std::string(why) +
                             "): " + name);
}

[[noreturn]] void unpackFailed(const std::string& what) {
    throw std::runtime_error("could not unpack the update: " + what);
}

std::string errnoText(int error) {
    return std::strerror(error);
}

using Parts = std::vector<std::string>;

// Gives the parts with single slashes and no leading one, so "a//b" and "./a/b" become the same
// key "a/b" in the link map and the same path below the root.
std::string joined(const Parts& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// The segments of an entry name, without empty and "." ones; refuses an absolute name or a
// ".." anywhere.
Parts entryParts(const std::string& name) {
    if (name.starts_with('/')) unsafeEntry(name, "absolute name");
    Parts parts;
    std::size_t start = 0;
    // The bound is inclusive so that the last segment is taken too: without a further slash `end`
    // is the name's size, and `start` then passes it and ends the loop. "a//./b/" gives {a, b};
    // "./" gives no parts.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part == "..") unsafeEntry(name, "\"..\" in its name");
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// Where `target` leads from the folder `base`, following the package's own links; none when
// it leaves the package (an absolute target, ".." above the top) or goes round in a loop.
std::optional<Parts> resolveInside(Parts base, const std::string& target,
                                   const std::map<std::string, std::string>& links, int hops) {
    // `hops` counts nested links, not path segments. A loop such as a -> a has no end of its own,
    // so the depth limit stops it; an honest chain deeper than the limit is refused as well.
    if (target.starts_with('/') || hops > MAX_LINK_HOPS) return std::nullopt;
    std::size_t start = 0;
    while (start <= target.size()) {
        const std::size_t end = std::min(target.find('/', start), target.size());
        const std::string part = target.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // `base` is empty at the package's top, so one more ".." would step out of it.
            if (base.empty()) return std::nullopt;
            base.pop_back();
            continue;
        }
        base.push_back(part);
        // Each prefix is looked up as soon as it is complete, since a link may stand in the middle
        // of a path. With lib/a -> ../bin, the target "a/tool" seen from lib becomes lib/a, then
        // bin, then bin/tool.
        const auto link = links.find(joined(base));
        if (link == links.end()) continue;
        // A link's target counts from the folder that holds the link, so the link's own name comes
        // off before its target is followed.
        base.pop_back();
        std::optional<Parts> through = resolveInside(base, link->second, links, hops + 1);
        if (!through) return std::nullopt;
        base = std::move(*through);
    }
    return base;
}

// Discarding closes the archive without writing anything back, which suits an archive that is only
// read.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;
using ArchiveFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

enum class EntryKind { Folder, File, Link };

// One archive entry after its checks. `parts` is never empty, `permissions` holds only the nine
// rwx bits, and `linkTarget` is filled for links alone.
struct Entry {
    zip_uint64_t index = 0;
    std::string name;
    Parts parts;
    EntryKind kind = EntryKind::File;
    mode_t permissions = 0644;
    std::string linkTarget;
};

ArchiveFile openEntry(zip_t* archive, const Entry& entry) {
    ArchiveFile file(zip_fopen_index(archive, entry.index, 0));
    if (!file) unpackFailed(entry.name + ": " + zip_strerror(archive));
    return file;
}

// A zip keeps a link's target as the entry's content. The size is checked before the string is
// allocated, so a false size cannot ask for a huge buffer.
std::string readLinkTarget(zip_t* archive, const Entry& entry, zip_uint64_t size) {
    if (size == 0 || size > MAX_LINK_TARGET_BYTES) unsafeEntry(entry.name, "link target");
    ArchiveFile file = openEntry(archive, entry);
    std::string target(size, '\0');
    if (zip_fread(file.get(), target.data(), size) != static_cast<zip_int64_t>(size))
        unpackFailed(entry.name + ": " + zip_file_strerror(file.get()));
    // symlink() reads up to the first NUL, so a target with one inside would create a different
    // link from the one resolveInside checked.
    if (target.find('\0') != std::string::npos) unsafeEntry(entry.name, "link target");
    return target;
}

// Every entry, checked, before anything is written.
std::vector<Entry> readEntries(zip_t* archive, const InstallLayout& layout) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    std::vector<Entry> entries;
    std::map<std::string, std::string> links;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0 || !stat.name)
            unpackFailed(zip_strerror(archive));
        Entry entry;
        entry.index = zip_uint64_t(i);
        entry.name = stat.name;
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            unsafeEntry(entry.name, "encrypted");
        entry.parts = entryParts(entry.name);
        // An entry that names the root itself has nothing to create, and later code takes the last
        // part off `parts`, which needs at least one.
        if (entry.parts.empty()) continue;  // "./" itself

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, entry.index, 0, &system, &attributes);
        const bool folderName = entry.name.ends_with('/');
        // Unix archivers keep the file mode in the upper 16 bits: attributes 0x81ED0000 give
        // 0x81ED, octal 100755, a regular file with permissions 755. For other systems the mode
        // stays 0, and the trailing slash alone tells a folder from a file.
        mode_t mode = system == ZIP_OPSYS_UNIX ? mode_t(attributes >> 16) : 0;
        if (mode & (S_ISUID | S_ISGID)) unsafeEntry(entry.name, "set-user-id or set-group-id");
        const mode_t type = mode & S_IFMT;
        if (type == S_IFLNK) {
            entry.kind = EntryKind::Link;
        } else if (type == S_IFDIR || (type == 0 && folderName)) {
            entry.kind = EntryKind::Folder;
        } else if (type == S_IFREG || type == 0) {
            entry.kind = EntryKind::File;
        } else {
            unsafeEntry(entry.name, "special file");
        }
        // A name ending in a slash whose mode says file or link contradicts itself; the slash is
        // lost in `parts`, so it has to be caught here.
        if (folderName && entry.kind != EntryKind::Folder) unsafeEntry(entry.name, "file type");
        const mode_t fallback = entry.kind == EntryKind::Folder ? 0755 : 0644;
        // The fallback has no execute bit for files, so a package without Unix modes cannot pass
        // the check for an executable program below.
        entry.permissions = type != 0 ? (mode & 0777) : fallback;
        if (entry.kind == EntryKind::Link) {
            entry.linkTarget = readLinkTarget(archive, entry, stat.size);
            links[joined(entry.parts)] = entry.linkTarget;
        }
        entries.push_back(std::move(entry));
    }

    // Links are resolved in a second pass because a target may run through a link that comes later
    // in the archive; `links` has to be complete first.
    for (const Entry& entry : entries) {
        if (entry.kind != EntryKind::Link) continue;
        Parts folder = entry.parts;
        folder.pop_back();
        if (!resolveInside(folder, entry.linkTarget, links, 0))
            unsafeEntry(entry.name, "link leading outside the package");
    }

    // The program has to be a regular file with at least one execute bit; a link named
    // bin/<program> does not count.
    bool program = false;
    for (const Entry& entry : entries)
        program = program ||
                  (entry.kind == EntryKind::File && entry.parts == Parts{"bin", layout.program} &&
                   (entry.permissions & 0111) != 0);
    if (!program)
        throw std::runtime_error("the update package has no executable bin/" + layout.program);
    return entries;
}

// Creates the first `count` parts below `root`, one level at a time, so that each level can be
// checked. Callers pass one less than the size to leave out the entry's own name. Parents without
// an entry of their own are made this way and keep the mode given here, less the umask.
void makeFolders(const fs::path& root, const Parts& parts, std::size_t count) {
    fs::path at = root;
    for (std::size_t i = 0; i < count; ++i) {
        at /= parts[i];
        if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST)
            unpackFailed(at.string() + ": " + errnoText(errno));
        struct stat st;
        // Created here or by an earlier entry; never a link, since links come last.
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            unpackFailed(at.string() + ": not a folder");
    }
}

// O_EXCL makes a second entry of the same name fail instead of overwriting the first. The file is
// private to its owner while it fills.
void writeFile(zip_t* archive, const Entry& entry, const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) unpackFailed(entry.name + ": " + errnoText(errno));
    ArchiveFile file = openEntry(archive, entry);
    std::vector<char> buffer(UNPACK_CHUNK_BYTES);
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
        if (got < 0) unpackFailed(entry.name + ": " + zip_file_strerror(file.get()));
        if (got == 0) break;
        // write() may take only part of the buffer, so `done` moves on by what was accepted and
        // the rest is offered again.
        for (zip_int64_t done = 0; done < got;) {
            const ssize_t wrote = ::write(fd.get(), buffer.data() + done, std::size_t(got - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) unpackFailed(entry.name + ": " + errnoText(errno));
            done += wrote;
        }
    }
    // Set through the open descriptor once the content is in: a read-only file could still be
    // written, and the umask does not trim the mode.
    if (::fchmod(fd.get(), entry.permissions) != 0)
        unpackFailed(entry.name + ": " + errnoText(errno));
    // Some file systems report a failed write only at close, so its result counts as well.
    if (const int error = fd.close()) unpackFailed(entry.name + ": " + errnoText(error));
}

}  // namespace

void checkSelfContained(const std::string& installDir, const InstallLayout& layout) {
    // Tells whether the layout accounts for a path, given as its parts below the installation
    // folder. Parent folders have to be accepted too, since the walk visits them:
    // share/icons/hicolor/48x48 passes with n = 4, and only an "apps" folder may follow, holding
    // files that start with the application id and a dot.
    const auto named = [&](const Parts& p) {
        const std::size_t n = p.size();
        if (p[0] == "bin")
            return n == 1 ||
                   (n == 2 && (p[1] == layout.program ||
                               std::find(layout.otherPrograms.begin(), layout.otherPrograms.end(),
                                         p[1]) != layout.otherPrograms.end()));
        // Everything below the program's own libexec folder belongs to it, at any depth; the same
        // holds for its share folder.
        if (p[0] == "libexec") return n == 1 || p[1] == layout.program;
        if (p[0] != "share") return false;
        if (n == 1 || p[1] == layout.program) return true;
        if (p[1] == "applications") return n == 2 || (n == 3 && p[2] == layout.appId + ".desktop");
        if (p[1] != "icons") return false;
        // share/icons/hicolor/<size>/apps/<id>.<extension>
        if (n == 2) return true;
        if (p[2] != "hicolor") return false;
        if (n <= 4) return true;
        if (p[4] != "apps") return false;
        return n == 5 || (n == 6 && p[5].starts_with(layout.appId + "."));
    };
    std::error_code error;
    fs::recursive_directory_iterator it(installDir, error);
    if (error) throw std::runtime_error("could not read the installation: " + error.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) throw std::runtime_error("could not read the installation: " + error.message());
        const Parts parts = entryParts(fs::relative(it->path(), installDir).generic_string());
        if (parts.empty() || !named(parts))
            throw std::runtime_error(std::string(SHARED_INSTALLATION));
    }
}

void unpackUpdatePackage(const std::string& zipPath, const std::string& into,
                         const InstallLayout& layout) {
    int openError = 0;
    Archive archive(zip_open(zipPath.c_str(), ZIP_RDONLY, &openError));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        // Copied before zip_error_fini, which frees the text that the error owns.
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error("the update package is not a readable zip: " + text);
    }
    // The whole package is judged here, so one that is refused leaves `into` untouched.
    const std::vector<Entry> entries = readEntries(archive.get(), layout);
    const fs::path root(into);

    for (const Entry& entry : entries) {
        if (entry.kind == EntryKind::Folder) {
            makeFolders(root, entry.parts, entry.parts.size());
        } else if (entry.kind == EntryKind::File) {
            // Archives need not list a folder before its files, or at all, so the parents are made
            // on demand.
            makeFolders(root, entry.parts, entry.parts.size() - 1);
            writeFile(archive.get(), entry, root / joined(entry.parts));
        }
    }
    // Links last: nothing was written through one.
    for (const Entry& entry : entries) {
        if (entry.kind != EntryKind::Link) continue;
        // If a parent is itself a link made earlier in this loop, makeFolders sees the link rather
        // than its target and refuses, so no link is created through another.
        makeFolders(root, entry.parts, entry.parts.size() - 1);
        const fs::path at = root / joined(entry.parts);
        if (::symlink(entry.linkTarget.c_str(), at.c_str()) != 0)
            unpackFailed(entry.name + ": " + errnoText(errno));
    }
    // Folder permissions last, so a read-only folder did not stop its own files.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (entry->kind == EntryKind::Folder &&
            ::chmod((root / joined(entry->parts)).c_str(), entry->permissions | S_IRWXU) != 0)
            unpackFailed(entry->name + ": " + errnoText(errno));
}

// Both paths have to exist. On failure neither name has changed, so the caller can still throw the
// staged tree away.
void exchangeFolders(const std::string& a, const std::string& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        throw std::runtime_error("could not put the update in place: " + errnoText(errno));
}

void removeTreeQuietly(const std::string& path) noexcept {
    // With an error code the call reports file system errors here instead of throwing, which a
    // noexcept function could not let out. A path that does not exist is no error.
    std::error_code error;
    fs::remove_all(path, error);
}

}  // namespace reelmint
