// Project bundles of real project folders, read back with libzip's consistency check: what
// they hold and in which order, the unsaved timeline of an open project, the name, the
// media budget, and that no failure, cancel or crash harms an earlier bundle of that name.
#include "project/project_bundle.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "document_fixture.h"
#include "lib/paths.h"
#include "project/timeline_engine.h"
#include "project/timeline_persistence.h"
#include "storage/local_fs.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "support/timeline_builders.h"
#include "timeline/model/timeline_draft.h"
#include "timeline/model/timeline_file.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::runUntilDone;
using test::spinUntil;

// Incompressible bytes, as encoded media is.
std::string randomBytes(std::size_t n, unsigned seed) {
    // The engine's output is fixed by the C++ standard, so one seed gives the same bytes on every
    // run; the tests pass a different seed for each file so that no two files can be mistaken for
    // each other.
    std::mt19937_64 rng(seed);
    std::string out(n, '\0');
    // Each round copies up to eight bytes of one random word. The minimum stops the last copy at
    // the end of the string: n = 20 copies 8, 8 and 4 bytes, and n = 0 skips the loop.
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t word = rng();
        std::memcpy(out.data() + i, &word, std::min<std::size_t>(8, n - i));
    }
    return out;
}

// Replaces whatever the path held, because opening an ofstream for output truncates the file. The
// parent folder is made first, as the stream creates files but no folders.
void writeFile(const std::string& path, const std::string& bytes) {
    QDir().mkpath(QString::fromStdString(parentOf(path)));
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A missing file reads as the empty string, the same as an empty one. The comparisons with an
// earlier, non-empty bundle therefore also fail when that bundle has vanished.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One archive member with its data already decompressed; method keeps libzip's number for how it
// was compressed in the archive.
struct Entry {
    std::string name;
    std::string data;
    int method = 0;
};

// Every entry of the archive, in order; fails the test when libzip finds it inconsistent.
std::vector<Entry> readArchive(const std::string& path) {
    int code = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &code);
    EXPECT_NE(zip, nullptr) << "zip_open error " << code;
    // EXPECT records the failure but lets the function go on, so the null handle has to be turned
    // away here, before the calls below use it.
    if (!zip) return {};
    std::vector<Entry> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t info;
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &info);
        // The buffer takes the uncompressed size from the archive's directory, so that one read
        // can fetch the whole member and its return value can be held against that size.
        Entry entry{info.name, std::string(info.size, '\0'), info.comp_method};
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        EXPECT_EQ(zip_fread(file, entry.data.data(), info.size),
                  static_cast<zip_int64_t>(info.size));
        zip_fclose(file);
        entries.push_back(std::move(entry));
    }
    // Closes the handle and frees it without writing anything back, which suits an archive that
    // was only read.
    zip_discard(zip);
    return entries;
}

// Keeps the archive's order, so comparing the result with a list checks order, duplicates and
// unexpected members in one go.
std::vector<std::string> names(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const Entry& e : entries) out.push_back(e.name);
    return out;
}

// Points into the caller's vector, so the result holds only while that vector lives unchanged. It
// is null when no entry has the name, and the first match when several do.
const Entry* find(const std::vector<Entry>& entries, const std::string& name) {
    for (const Entry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

// Files of a folder other than `keep`: what a failed write would have left.
QStringList leftovers(const std::string& dir, const QString& keep) {
    // Without QDir::Hidden this listing skips dot files on Unix. The tests that wait for the
    // packer's temporary file therefore depend on that file having a visible name.
    QStringList files = QDir(QString::fromStdString(dir)).entryList(QDir::Files);
    files.removeAll(keep);
    return files;
}

// A project folder "trip" on the local file system, with a folder outside it for bundles.
class BundleTest : public ::testing::Test {
protected:
    // Leaves each test with a timeline on disk and an empty output folder, but with no settings
    // and no catalogue; a test writes those itself when it needs them.
    BundleTest() {
        EXPECT_TRUE(temp.isValid());
        writeFile(timelinePath(dir), serializeTimeline(*timeline()));
        QDir().mkpath(QString::fromStdString(out));
    }

    // Builds an equal one-clip document on each call. Its serialised text is what the constructor
    // puts on disk, so tests can serialise it again to tell whether the file or the bundle still
    // holds the original.
    static TimelinePtr timeline() {
        return test::doc(
            Json::array({test::track("v1", "video",
                                     Json::array({test::clip("c1", 0, 30,
                                                             {{"kind", "video"},
                                                              {"media_ref", "m1"},
                                                              {"source_in", 0},
                                                              {"source_out", 30}})}))}));
    }

    std::string internal(const std::string& name) const {
        return joinPath(dir, INTERNAL_DIR, name);
    }
    // The folders and note keys have no part in collecting media. They are there so that a test
    // can see the packer carry over catalogue keys besides the clips it rewrites.
    void writeCatalogue(Json clips) {
        writeFile(internal("library.json"), toJsonText(Json{{"version", 1},
                                                            {"clips", std::move(clips)},
                                                            {"folders", Json::array({"b-roll"})},
                                                            {"note", "kept"}},
                                                       2));
    }
    // Optional for a test: when it isn't called, the project has no settings file and the bundle
    // takes its name from the folder.
    void writeSettings(const std::string& name) {
        writeFile(internal("project.json"),
                  toJsonText(Json{{"schemaVersion", 1}, {"id", "trip"}, {"name", name}}, 2));
    }
    // An owned row and its file under library/.
    Json owned(const std::string& id, const std::string& file, const std::string& bytes) {
        // The media file is written while the row is being built, so using owned() inside a
        // catalogue list also puts the media on disk, with size_bytes equal to its real length.
        writeFile(joinPath(dir, "library", file), bytes);
        return {{"id", id},        {"filename", file},  {"path", "library/" + file},
                {"kind", "video"}, {"external", false}, {"size_bytes", bytes.size()}};
    }

    PackResult pack(const std::string& destination, PackOptions options = {},
                    AbortSignalPtr signal = nullptr) {
        // Drives the packing to its end and lets its exception through, which failure() relies on
        // to get the message.
        return runUntilDone(packProject(store, destination, std::move(signal), options));
    }
    // Turns the outcome into text to compare. A pack that unexpectedly succeeds gives "(packed)",
    // which matches none of the expected messages.
    std::string failure(const std::string& destination, PackOptions options = {}) {
        try {
            pack(destination, options);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(packed)";
    }

    // Members are initialised in the order they are declared: the paths need temp, and the store
    // needs dir and fs. As the first member, temp is also destroyed last, so the folder outlives
    // everything that uses it.
    QTemporaryDir temp;
    const std::string dir = temp.path().toStdString() + "/trip";
    const std::string out = temp.path().toStdString() + "/out";
    // Passes calls on to the real file system, so the bytes reach the disk, while a test can still
    // hold back a single operation, as the unsaved timeline test does with rename.
    std::shared_ptr<test::FaultyFs> fs =
        std::make_shared<test::FaultyFs>(std::make_shared<LocalFs>());
    ProjectStorePtr store = ProjectStoreAccess::create(dir, fs);
};

TEST_F(BundleTest, HoldsTheProjectInOrderWithItsMediaCollectedUnderLibrary) {
    writeSettings("Trip");
    const std::string owned1 = randomBytes(70000, 1);
    const std::string linkedBytes = randomBytes(5000, 2);
    // The upper-case extension is deliberate: the packed file is named after the row's id with the
    // extension in lower case, so Beach.MOV of row m2 becomes library/m2.mov.
    const std::string outside = temp.path().toStdString() + "/elsewhere/Beach.MOV";
    writeFile(outside, linkedBytes);
    // This is where the "../evil" row leads: from trip/library, two steps up is the temporary
    // folder. Since the file exists, that row can't be reported missing merely for want of a file.
    writeFile(temp.path().toStdString() + "/evil.mp4", "evil");
    writeFile(internal("thumbnail.jpg"), "jpeg bytes");
    writeCatalogue(Json::array({
        owned("m1", "talk.mp4", owned1),
        {{"id", "m2"}, {"filename", "Beach.MOV"}, {"path", outside}, {"external", true}},
        {{"id", "m3"}, {"filename", "gone.mp4"}, {"path", "/nowhere/gone.mp4"}, {"external", true}},
        {{"id", "../evil"}, {"filename", "evil.mp4"}, {"path", "library/../../evil.mp4"}},
        {{"id", "m5"}, {"filename", "lost.wav"}, {"path", "library/lost.wav"}},
    }));

    const std::string destination = out + "/trip.reelmint.zip";
    const PackResult result = pack(destination);
    // The reported name comes from the settings, with a capital T, while the archive itself goes
    // to exactly the path that was passed in.
    EXPECT_EQ(result.name, "Trip.reelmint.zip");
    // All five rows count as clips, but only m2 was collected from outside the project. The byte
    // total is 70000 + 5000 = 75000, as the three missing rows add nothing.
    EXPECT_EQ(result.report.clips, 5u);
    EXPECT_EQ(result.report.collected, 1u);
    EXPECT_EQ(result.report.bytes, owned1.size() + linkedBytes.size());
    std::vector<std::pair<std::string, std::string>> missing;
    for (const MissingMedia& m : result.report.missing) missing.emplace_back(m.id, m.path);
    EXPECT_EQ(missing, (std::vector<std::pair<std::string, std::string>>{
                           {"m3", "/nowhere/gone.mp4"},
                           {"../evil", "library/../../evil.mp4"},
                           {"m5", "library/lost.wav"}}));

    const std::vector<Entry> entries = readArchive(destination);
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{"internals/project.json", "internals/timeline.json",
                                        "library/m1.mp4", "library/m2.mov",
                                        "internals/library.json", "internals/thumbnail.jpg"}));
    // Holds for the media too, although random bytes gain nothing from compression.
    for (const Entry& e : entries) EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    EXPECT_EQ(find(entries, "library/m1.mp4")->data, owned1);
    EXPECT_EQ(find(entries, "library/m2.mov")->data, linkedBytes);
    EXPECT_EQ(find(entries, "internals/thumbnail.jpg")->data, "jpeg bytes");
    EXPECT_EQ(find(entries, "internals/project.json")->data, readFile(internal("project.json")));
    EXPECT_EQ(find(entries, "internals/timeline.json")->data, serializeTimeline(*timeline()));

    // The catalogue keeps its other keys; the rows left are rewritten to the bundle.
    const Json catalogue = parseJson(find(entries, "internals/library.json")->data).value();
    EXPECT_EQ(catalogue["note"], "kept");
    EXPECT_EQ(catalogue["folders"], Json::array({"b-roll"}));
    // Asserted rather than expected, because the lines below index the rows and must not run when
    // there are fewer than two.
    ASSERT_EQ(catalogue["clips"].size(), 2u);
    EXPECT_EQ(catalogue["clips"][0]["path"], "library/m1.mp4");
    // Comparing the whole row shows that external is gone and the path now points into the bundle,
    // while the file name keeps its original spelling.
    EXPECT_EQ(catalogue["clips"][1],
              Json({{"id", "m2"}, {"filename", "Beach.MOV"}, {"path", "library/m2.mov"}}));
    EXPECT_FALSE(catalogue["clips"][0].contains("external"));
}

TEST_F(BundleTest, AnOpenProjectPacksItsUnsavedTimeline) {
    writeCatalogue(Json::array());
    // The registry opens the project with fake children, so the test needs only the document and
    // its timeline.
    const auto registry = ProjectDocumentRegistry::create(
        [](const ProjectId&) { return std::make_shared<test::FakeChildren>(test::Held::ready()); },
        [](const ProjectId&) { return ProjectDocumentOpts{}; });
    // The packer gets no registry as an argument; this seam is how an open document is found by
    // its id. The override lasts as long as the returned object, which therefore has to stay in
    // scope for the whole test.
    const auto resolver = openDocumentResolverSeam().overrideForScope(
        [registry](const std::string& id) { return registry->getAuthority(id); });
    runUntilDone(registry->open("trip"));
    // Opening a project doesn't load its timeline, so the aggregate still reads from disk here. It
    // switches to memory once the edit below has made a timeline session.
    EXPECT_EQ(runUntilDone(projectAggregate(store)).timelineSource, TimelineSource::Disk);

    // The save of the edit waits at its rename: the file keeps the old timeline.
    Deferred<void> saving = fs->hold("rename");
    Mutate moved = [](TimelineDraft& draft) {
        draft.setClip(0, 0,
                      draft.track(0).clips()[0]->with("timeline_in", 60)->with("timeline_out", 90));
    };
    // The edit succeeds while its save is still held. The next check then proves that the file has
    // the old timeline, so a packed clip that starts at 60 can only have come from memory.
    ASSERT_EQ(runUntilDone(applyOp(store, "move_clip", moved))["ok"], true);
    ASSERT_EQ(readFile(timelinePath(dir)), serializeTimeline(*timeline()));

    const ProjectAggregate aggregate = runUntilDone(projectAggregate(store));
    EXPECT_EQ(aggregate.timelineSource, TimelineSource::Memory);
    EXPECT_EQ(timelineSourceName(aggregate.timelineSource), "memory");
    pack(out + "/trip.reelmint.zip");
    const std::vector<Entry> entries = readArchive(out + "/trip.reelmint.zip");
    const TimelinePtr packed = parseTimeline(find(entries, "internals/timeline.json")->data);
    EXPECT_EQ(*packed->tracks()[0]->clips()[0]->timelineIn(), 60);

    // The held rename is let through before the close, so that no save is still stuck when the
    // registry shuts the project.
    saving.resolve();
    runUntilDone(registry->discardClose("trip"));
}

TEST_F(BundleTest, WithoutSettingsTheBundleIsNamedAfterItsFolder) {
    writeCatalogue(Json::array());
    // An unreadable timeline reads as the empty one.
    writeFile(timelinePath(dir), "{not json");
    const ProjectAggregate aggregate = runUntilDone(projectAggregate(store));
    // No settings file was written, so the project part is null, and the bundle below has no
    // internals/project.json entry either.
    EXPECT_TRUE(aggregate.project.is_null());
    EXPECT_TRUE(aggregate.timeline->tracks().empty());

    const PackResult result = pack(out + "/x.zip");
    // The name follows the folder "trip" and not the destination x.zip. The catalogue is packed
    // even though it has no rows.
    EXPECT_EQ(result.name, "trip.reelmint.zip");
    EXPECT_EQ(names(readArchive(out + "/x.zip")),
              (std::vector<std::string>{"internals/timeline.json", "internals/library.json"}));
}

TEST(BundleName, MakesASafeFileName) {
    struct Case {
        Json project;
        std::string dir, name;
    };
    // The name is trimmed, then each run of characters that aren't allowed becomes one underscore:
    // both bytes of "Ü" give a single "_", and so does "//". A blank name or one that isn't a
    // string falls back to the last part of the folder path, and an empty path or "/" falls back
    // to "project".
    const std::vector<Case> cases = {
        {{{"name", "Trip"}}, "/p/x", "Trip.reelmint.zip"},
        {{{"name", "  Road trip 2.0-final_cut  "}}, "/p/x", "Road trip 2.0-final_cut.reelmint.zip"},
        {{{"name", "a/b\\c \"d\" 'e'"}}, "/p/x", "a_b_c _d_ _e_.reelmint.zip"},
        {{{"name", "../../etc/passwd"}}, "/p/x", ".._.._etc_passwd.reelmint.zip"},
        {{{"name", "Ünïcode//names"}}, "/p/x", "_n_code_names.reelmint.zip"},
        {{{"name", "   "}}, "/p/My Folder/", "My Folder.reelmint.zip"},
        {{{"name", 7}}, "/p/demo", "demo.reelmint.zip"},
        {nullptr, "/p/demo", "demo.reelmint.zip"},
        {nullptr, "/", "project.reelmint.zip"},
        {nullptr, "", "project.reelmint.zip"},
        {{{"name", "  /  "}}, "/p/x", "_.reelmint.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toJsonText(c.project, 0) + " in " + c.dir);
        ProjectAggregate aggregate;
        aggregate.project = c.project;
        aggregate.projectDir = c.dir;
        EXPECT_EQ(bundleName(aggregate), c.name);
    }
}

// The two files add up to 600 + 400 = 1000 bytes, so limits of 1000 and 999 test both sides of the
// boundary.
TEST_F(BundleTest, TheMediaBudgetHoldsBeforeAnythingIsReadOrWritten) {
    writeCatalogue(Json::array(
        {owned("m1", "a.mp4", randomBytes(600, 3)), owned("m2", "b.mp4", randomBytes(400, 4))}));
    const std::string destination = out + "/trip.reelmint.zip";

    // Exactly at the limit packs.
    EXPECT_EQ(pack(destination, PackOptions{1000}).report.bytes, 1000u);

    // One byte over fails with the budget's message; the earlier bundle stays.
    const std::string before = readFile(destination);
    // The figure is the limit in units of a billion bytes with one decimal, so 999 bytes print as
    // 0.0.
    EXPECT_EQ(failure(destination, PackOptions{999}),
              "this project's media is too large to bundle (over 0.0 GB). Packing builds the "
              "archive in memory, so the limit is real rather than a preference.");
    EXPECT_EQ(readFile(destination), before);
    EXPECT_EQ(failure(out + "/fresh.zip", PackOptions{999}).substr(0, 40),
              "this project's media is too large to bun");
    // Only the earlier bundle may be left in the folder, which also shows that the refused
    // fresh.zip was never created.
    EXPECT_EQ(leftovers(out, "trip.reelmint.zip"), QStringList());

    // Sparse files that stat over 2 GiB are refused at once, at the real limit.
    const std::string big = joinPath(dir, "library", "big.mov");
    // truncate needs an existing file, so an empty one is written first. Growing it leaves a hole
    // that takes up almost no disk space, and the LL suffix keeps 3 << 30 from overflowing an int.
    writeFile(big, "");
    ASSERT_EQ(::truncate(big.c_str(), 3LL << 30), 0);
    writeCatalogue(
        Json::array({{{"id", "big"}, {"filename", "big.mov"}, {"path", "library/big.mov"}},
                     owned("m1", "a.mp4", randomBytes(600, 3))}));
    // The message gives the limit and not the size of the media: the file is 3 GiB, about 3.2
    // billion bytes, yet the text says 2.1.
    EXPECT_EQ(failure(destination),
              "this project's media is too large to bundle (over 2.1 GB). Packing builds the "
              "archive in memory, so the limit is real rather than a preference.");
    EXPECT_EQ(readFile(destination), before);
    EXPECT_EQ(leftovers(out, "trip.reelmint.zip"), QStringList());
}

// Whether this process may write into a folder without write permission (root may).
bool permissionsBindUs(const std::string& folder) {
    // Tries a real write instead of looking at the user id, so it also gives the right answer for
    // a privileged user who isn't root. The folder must already have lost its write permission
    // when this is called.
    const std::string probe = folder + "/probe";
    std::ofstream test(probe);
    const bool wrote = test.good();
    test.close();
    ::unlink(probe.c_str());
    return !wrote;
}

TEST_F(BundleTest, AFailedOrCancelledPackLeavesTheEarlierBundleAsItWas) {
    // Large enough that the archive takes a while to write.
    writeCatalogue(Json::array({owned("m1", "a.mp4", randomBytes(12 << 20, 5)),
                                owned("m2", "b.mp4", randomBytes(4 << 20, 6))}));
    const std::string destination = out + "/trip.reelmint.zip";
    const std::string earlier = randomBytes(1000, 7);
    // before sets up the fault, run packs and describes the outcome, and after takes the fault
    // away again. They are separate so that the loop can undo a fault before it checks or skips
    // anything.
    struct Case {
        const char* what;
        std::function<void()> before, after;
        std::function<std::string()> run;
    };
    // Read once, ahead of the cases, so that the full limit is at hand when the lowered one has to
    // be put back.
    rlimit fileSize{};
    getrlimit(RLIMIT_FSIZE, &fileSize);
    sighandler_t previousXfsz = SIG_DFL;
    const Case cases[] = {
        {"an unwritable folder", [&] { ::chmod(out.c_str(), 0555); },
         [&] { ::chmod(out.c_str(), 0755); }, [&] { return failure(destination); }},
        // The disk fills up halfway through the archive.
        {"a full disk",
         [&] {
             // Going over the file size limit raises SIGXFSZ, which kills the process by default.
             // When it is ignored, the write fails with an error instead, and the packer can
             // report it.
             previousXfsz = ::signal(SIGXFSZ, SIG_IGN);
             rlimit small = fileSize;
             // 1 MiB is soon reached, as the archive carries 16 MiB of data that doesn't compress.
             // Only the soft limit is lowered, so an ordinary user may raise it again afterwards.
             small.rlim_cur = 1 << 20;
             setrlimit(RLIMIT_FSIZE, &small);
         },
         [&] {
             setrlimit(RLIMIT_FSIZE, &fileSize);
             ::signal(SIGXFSZ, previousXfsz);
         },
         [&] { return failure(destination); }},
        {"a cancel while the archive is written", [] {}, [] {},
         [&] {
             // The packing begins without being awaited, so the test can watch the output folder
             // and abort halfway. runUntilDone then only collects the result.
             AbortController stop;
             auto packing = packProject(store, destination, stop.signal());
             // Cancelled once the archive's temporary file shows beside the destination.
             spinUntil([&] { return !leftovers(out, "trip.reelmint.zip").isEmpty(); }, 20s);
             stop.abort("stopped");
             try {
                 runUntilDone(std::move(packing));
             } catch (const AbortError& error) {
                 // The reason given to abort() comes back as the error's text. Any other exception
                 // leaves this function and fails the test.
                 return std::string("cancelled: ") + error.what();
             }
             return std::string("(packed)");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same known bundle. It has to be written before the fault is in
        // place, since the first case makes the folder unwritable.
        writeFile(destination, earlier);
        c.before();
        // Permissions don't stop a privileged user, so the case would pack successfully. It is
        // skipped, but only after the folder's mode has been restored.
        if (std::string(c.what) == "an unwritable folder" && !permissionsBindUs(out)) {
            c.after();
            std::printf("[ note ] permissions do not bind this user: no unwritable folder\n");
            continue;
        }
        const std::string outcome = c.run();
        // Undone before the checks, and in time for the next round, which writes the earlier
        // bundle into the same folder again.
        c.after();
        if (std::string(c.what).starts_with("a cancel")) {
            EXPECT_EQ(outcome, "cancelled: stopped");
        } else {
            EXPECT_TRUE(outcome.starts_with("couldn't write the bundle: ")) << outcome;
        }
        EXPECT_EQ(readFile(destination), earlier);
        EXPECT_EQ(leftovers(out, "trip.reelmint.zip"), QStringList());
    }
}

TEST_F(BundleTest, APackingProcessKilledAtAnyMomentLeavesTheEarlierBundle) {
    writeSettings("trip");
    writeCatalogue(Json::array({owned("m1", "a.mp4", randomBytes(16 << 20, 8)),
                                owned("m2", "b.mp4", randomBytes(8 << 20, 9))}));
    const std::string destination = out + "/trip.reelmint.zip";
    const std::string earlier = randomBytes(4096, 10);
    writeFile(destination, earlier);

    QProcess packers;
    // Errors go straight to the test's own error output, so the text read below holds nothing but
    // what the child prints for the test.
    packers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    packers.start(test::binaryDir() + QStringLiteral("/tests/project/pack_crash_child"),
                  {QString::fromStdString(dir), QString::fromStdString(destination)});
    ASSERT_TRUE(packers.waitForStarted(10000));
    std::string output;
    // The seed is fixed and each round draws exactly twice, so the choice of kills and their
    // delays are the same in every run; only the timing of the processes varies.
    std::mt19937 rng(20240612);
    int killedWhileWriting = 0;
    constexpr int RUNS = 20;
    for (int run = 0; run < RUNS; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        output.clear();
        packers.write("fork\n");
        ASSERT_TRUE(spinUntil(
            [&] {
                // A pipe may deliver the line in pieces, so the text is gathered until its newline
                // has arrived and the number is sure to be complete.
                output += packers.readAllStandardOutput().toStdString();
                return output.find('\n') != std::string::npos;
            },
            20s));
        // For "child 4242" the space is at index 5, so the conversion starts at index 6 and stops
        // at the newline.
        const auto pid = static_cast<pid_t>(std::stol(output.substr(output.find(' ') + 1)));
        // Kills the packer when an ASSERT leaves the test early. The pointer to output is only a
        // non-null value that makes the deleter run; nothing is freed through it.
        const std::unique_ptr<void, std::function<void(void*)>> reaper(
            &output, [pid](void*) { ::kill(pid, SIGKILL); });
        // Most kills land while the archive is being written, some before it starts.
        if (rng() % 4 != 0) {
            // Three draws in four wait for the temporary file. This works only because each round
            // deletes what the last one left behind; otherwise an old file would end the wait at
            // once.
            ASSERT_TRUE(
                spinUntil([&] { return !leftovers(out, "trip.reelmint.zip").isEmpty(); }, 20s));
            ++killedWhileWriting;
        }
        // The condition is never true, so this simply lets 0 to 39 milliseconds pass.
        spinUntil([] { return false; }, std::chrono::milliseconds(rng() % 40));
        // Succeeds only while the packer exists. Finished packers vanish at once, so this also
        // demands that packing 24 MiB is still under way when the delay ends.
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // Signal 0 delivers nothing and only asks whether the process exists. The wait is needed
        // because kill() may return before the process has ended, and the files must be checked
        // when it can no longer write.
        ASSERT_TRUE(spinUntil([pid] { return ::kill(pid, 0) != 0; }, 10s));

        EXPECT_EQ(readFile(destination), earlier);
        // A killed writer cannot remove its temporary file.
        for (const QString& left : leftovers(out, "trip.reelmint.zip"))
            QFile::remove(QString::fromStdString(out) + "/" + left);
    }
    // The end of its input ends the parent's reading loop, so it exits by itself.
    packers.closeWriteChannel();
    EXPECT_TRUE(packers.waitForFinished(10000));
    // At least 11 of the 20 kills must have come after the temporary file appeared; otherwise the
    // test would mostly have killed packers that had written nothing.
    EXPECT_GT(killedWhileWriting, RUNS / 2);
}

}  // namespace
}  // namespace reelmint
