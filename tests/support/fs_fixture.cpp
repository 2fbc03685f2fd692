/*
 * Gives a parameterised test one set of helpers over either a MemoryFs or a real temporary folder.
 * SetUp() creates one of the two and sets root_; the helpers then branch on local() and turn
 * relative names into paths under that root. Seeding and inspection go straight to the backend,
 * while makeFs() hands out the wrapped file system the test exercises, so injected faults do not
 * disturb the setup.
 */
#include "support/fs_fixture.h"

#include <QFile>
#include <algorithm>
#include <filesystem>

#include "storage/local_fs.h"

namespace reelmint::test {

namespace stdfs = std::filesystem;

std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    switch (info.param) {
        case Backend::Memory:
            return "Memory";
        case Backend::Local:
            return "Local";
        case Backend::Host:
            return "Host";
    }
    return "Unknown";
}

bool matchesSuffixed(const std::string& text, const std::string& before, std::size_t count,
                     const std::string& alphabet, const std::string& after) {
    // Checking the length first keeps the prefix and suffix from overlapping and the substr in
    // range. "clip-4821.mp4" with "clip-", 4 digits and ".mp4" is 5 + 4 + 4 = 13 characters, which
    // leaves "4821" to test.
    if (text.size() != before.size() + count + after.size()) return false;
    if (!text.starts_with(before) || !text.ends_with(after)) return false;
    const std::string middle = text.substr(before.size(), count);
    return middle.find_first_not_of(alphabet) == std::string::npos;
}

// Sets just one of temp_ and memory_, so code that uses either must ask local() first.
void FsFixture::SetUp() {
    if (local()) {
        temp_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(temp_->isValid());
        root_ = temp_->path().toStdString();
    } else {
        memory_ = std::make_shared<MemoryFs>();
        root_ = "/mem/root";
        memory_->addDir(root_);
    }
}

std::shared_ptr<FaultyFs> FsFixture::makeFs(std::set<FsCapability> omit) {
    // Tested before local(), which is true for Host as well.
    if (GetParam() == Backend::Host) return std::make_shared<FaultyFs>(makeHostFs(std::move(omit)));
    if (local()) return std::make_shared<FaultyFs>(std::make_shared<LocalFs>(std::move(omit)));
    // memory_ is shared by all calls in a test, so this set lands on the same object an earlier
    // makeFs() wrapped.
    memory_->setOmitted(std::move(omit));
    return std::make_shared<FaultyFs>(memory_);
}

std::shared_ptr<FsLike> FsFixture::makeHostFs(std::set<FsCapability> omit) {
    // Fails the test but still returns a working file system, so the test body has no null pointer
    // to trip over.
    ADD_FAILURE() << "this fixture does not run the Host backend";
    return std::make_shared<LocalFs>(std::move(omit));
}

std::string FsFixture::path(const std::string& rel) const {
    return root_ + "/" + rel;
}

void FsFixture::seed(const std::string& rel, const std::string& contents) {
    if (!local()) return memory_->addFile(path(rel), contents);
    stdfs::create_directories(stdfs::path(path(rel)).parent_path());
    QFile file(QString::fromStdString(path(rel)));
    // A failed ASSERT leaves this helper only; the calling test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents.data(), qint64(contents.size()));
}

void FsFixture::seedDir(const std::string& rel) {
    if (!local()) return memory_->addDir(path(rel));
    stdfs::create_directories(path(rel));
}

void FsFixture::seedSized(const std::string& rel, std::uint64_t size) {
    if (!local()) return memory_->addFile(path(rel), std::string(size, '\0'));
    // resize_file needs an existing file; seed() creates it along with its parent folders.
    seed(rel, "");
    stdfs::resize_file(path(rel), size);  // sparse: costs no disk
}

void FsFixture::seedSymlink(const std::string& rel, const std::string& target) {
    if (!local()) return memory_->addSymlink(path(rel), target);
    stdfs::create_directories(stdfs::path(path(rel)).parent_path());
    // The target is stored as given, not placed under the root, so a relative one resolves from
    // the link's own folder.
    stdfs::create_symlink(target, path(rel));
}

std::optional<std::string> FsFixture::contents(const std::string& rel) const {
    if (!local()) return memory_->fileText(path(rel));
    QFile file(QString::fromStdString(path(rel)));
    // Folders and missing paths give nullopt, while an empty file gives an empty string.
    if (!stdfs::is_regular_file(path(rel)) || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll().toStdString();
}

std::vector<std::string> FsFixture::entries() const {
    std::vector<std::string> out;
    if (!local()) {
        // The cut drops the root and its slash: with "/mem/root", "/mem/root/a/b.txt" loses 10
        // characters and becomes "a/b.txt".
        for (const auto& p : memory_->paths(root_))
            if (p != root_) out.push_back(p.substr(root_.size() + 1));
    } else {
        // Links to folders are listed but not entered. The order of iteration is unspecified,
        // hence the sort below.
        for (const auto& e : stdfs::recursive_directory_iterator(root_))
            out.push_back(e.path().string().substr(root_.size() + 1));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace reelmint::test
