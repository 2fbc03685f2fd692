// Runs a test against the file systems: the in-memory one and the real one in a temporary
// folder, and, for a fixture that supplies it, the editor's host file system over the same
// kind of folder. Each is wrapped in a FaultyFs so a test can inject failures the same way.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/fs_like.h"
#include "support/memory_fs.h"

namespace reelmint::test {

enum class Backend { Memory, Local, Host };

std::string backendName(const ::testing::TestParamInfo<Backend>& info);

// `text` is `before`, then `count` characters all in `alphabet`, then `after`.
bool matchesSuffixed(const std::string& text, const std::string& before, std::size_t count,
                     const std::string& alphabet, const std::string& after = "");
inline constexpr const char* BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";
inline constexpr const char* DIGITS = "0123456789";

class FsFixture : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override;

    // Real files in a temporary folder (Local and Host).
    bool local() const { return GetParam() != Backend::Memory; }
    // The fs under test, without the given optional operations.
    std::shared_ptr<FaultyFs> makeFs(std::set<FsCapability> omit = {});
    // An absolute path under the test's root folder.
    std::string path(const std::string& rel) const;
    const std::string& root() const { return root_; }

    // The Host backend's fs, for a fixture that runs it (it lives above storage).
    virtual std::shared_ptr<FsLike> makeHostFs(std::set<FsCapability> omit);

    // Direct setup and inspection, bypassing the fs under test.
    void seed(const std::string& rel, const std::string& contents);
    void seedDir(const std::string& rel);
    void seedSized(const std::string& rel, std::uint64_t size);  // zero-filled
    void seedSymlink(const std::string& rel, const std::string& target);
    std::optional<std::string> contents(const std::string& rel) const;
    // Every file, folder and link under the root, relative and sorted.
    std::vector<std::string> entries() const;

private:
    std::unique_ptr<QTemporaryDir> temp_;
    std::shared_ptr<MemoryFs> memory_;
    std::string root_;
};

}  // namespace reelmint::test
