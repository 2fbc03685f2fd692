/*
 * Exercises the library tool through its JSON entry point, libraryOpTool, against a project held
 * mostly in an in-memory file system. Each test seeds a catalogue, media files and often a
 * timeline, runs an action, then compares the reply with the stored catalogue, the files and the
 * clips. The recurring rule is that rows, clips and files have separate lives: a row may go while
 * its file stays, because a clip, the undo history or a checkpoint still names it. Rescan tests
 * lean on the seeded media having identical bytes, so that content hashes collide on purpose. The
 * last test uses the real disk, since it needs a file link.
 */
#include "tools/library/library_op.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>

#include "media/catalogue_rows.h"
#include "project/engine_fixture.h"
#include "storage/local_fs.h"
#include "storage/project_session.h"
#include "tools/library/library_folders.h"
#include "tools/tool_args.h"

namespace reelmint {
namespace {

using test::runUntilDone;

// Builds a catalogue row whose path follows from its id. An empty folder leaves the key out
// instead of storing an empty string, so root rows are tested in that shape.
Json row(const std::string& id, const std::string& folder = "", Json extra = Json::object()) {
    Json r{{"id", id},        {"filename", id + ".mp4"}, {"path", "library/" + id + ".mp4"},
           {"kind", "video"}, {"size_bytes", 3},         {"added_by", "import_media"},
           {"added_at", 1}};
    if (!folder.empty()) r["folder"] = folder;
    // Extras are applied last so that they can replace the defaults, as the tests with an external
    // or shared path need.
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

// The clip is 30 frames long, so callers must place clips at least 30 apart on one track to avoid
// overlap. The reference is stored as given, which lets tests name media by id, file name or path.
Json usingClip(const std::string& id, const std::string& ref, double in) {
    return test::clip(id, in, in + 30, {{"media_ref", ref}, {"source_in", 0}, {"source_out", 30}});
}

// Fixture that adds catalogue seeding and inspection to the engine fixture. Tests that call open()
// work on a live document with undo history; those that only write the timeline file exercise the
// path where no document is open.
class LibraryOp : public test::EngineTest {
protected:
    LibraryOp() { memory->addDir(std::string(DIR) + "/library"); }
    // Replaces the whole catalogue file, then creates the media its rows point at. External rows
    // and rows with a status get no file here: a test that wants an external target present must
    // add it itself, and a generating row is meant to have none. Files from an earlier call are
    // not removed.
    void catalogue(Json rows, Json folders = Json::array()) {
        memory->addFile(catalogueFilePath(DIR),
                        toJsonText(Json{{"version", 1}, {"clips", rows}, {"folders", folders}}));
        for (const Json& r : rows)
            if (!r.value("external", false) && !r.contains("status"))
                addMedia(r["path"].get<std::string>());
    }
    // Every file gets the same three bytes, which match the size_bytes of 3 in row() and give all
    // seeded media one content hash.
    void addMedia(const std::string& rel) { memory->addFile(std::string(DIR) + "/" + rel, "abc"); }
    bool exists(const std::string& rel) const {
        return memory->fileText(std::string(DIR) + "/" + rel).has_value();
    }
    // Reads the catalogue back from storage, not from a tool reply, so a test sees what was really
    // written. A missing or malformed catalogue fails at value().
    Json stored() const {
        return parseJson(memory->fileText(catalogueFilePath(DIR)).value()).value();
    }
    // Keeps the stored order, so comparisons also pin where rows are appended or restored.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        const Json doc = stored();
        for (const Json& r : doc["clips"]) out.push_back(r["id"]);
        return out;
    }
    // Runs one action to completion and returns its reply. The context carries the fixture's store
    // and project ID, and the rest is left empty, so these actions must work without the other
    // services.
    Json op(Json args) {
        auto ctx = std::make_shared<const ClientToolContext>(
            ClientToolContext{store, nullptr, nullptr, std::nullopt, ID, nullptr});
        return runUntilDone(libraryOpTool(std::move(args), ctx));
    }
    static std::vector<std::string> listed(const Json& result) {
        std::vector<std::string> out;
        for (const Json& r : result["clips"]) out.push_back(r["id"]);
        return out;
    }
};

TEST(LibraryFolders, Normalisation) {
    // Both kinds of slash separate folders, repeats collapse and outer blanks go. Null means the
    // root, and a number is taken as its text.
    EXPECT_EQ(normalizeFolder(" //a\\\\b//c/ "), "a/b/c");
    EXPECT_EQ(normalizeFolder(nullptr), "");
    EXPECT_EQ(normalizeFolder(5), "5");
    EXPECT_EQ(folderAncestors("a/b/c"), (std::vector<std::string>{"a", "a/b", "a/b/c"}));
    EXPECT_TRUE(inFolder("a/b", "a"));
    // Membership goes by whole path components, so a shared text prefix such as "a" and "ab" is
    // not enough.
    EXPECT_FALSE(inFolder("ab", "a"));
    // Adding a folder also adds its missing ancestors, and the result is sorted without repeats:
    // "a" is already there, so only "a/b" is new.
    EXPECT_EQ(withFolder(Json{"z", "a"}, "a/b"), Json({"a", "a/b", "z"}));
}

TEST_F(LibraryOp, DispatchAndReads) {
    // media_x is external and its target is not in the memory file system, which makes it the one
    // offline row. It is still listed.
    catalogue(Json::array({row("media_a", "a"), row("media_b", "a/b"), row("media_c", "c"),
                           row("media_r"),
                           row("media_x", "", {{"external", true}, {"path", "/gone/x.mp4"}})}));
    struct Case {
        Json args;
        std::string error;
    };
    // The complete reply is compared, so the wording is part of the contract. A blank action
    // counts as a missing one, and a folder of only slashes and blanks counts as empty. An unknown
    // id in a move is reported with the "update:" prefix.
    const Case failures[] = {
        {Json{{"action", "  "}}, "an 'action' is required"},
        {Json::object(), "an 'action' is required"},
        {Json{{"action", "add"}},
         "library_op 'add' was removed — use import_media to bring media into the library "
         "(source.url, source.bytes, or source.path for a local file/directory linked in "
         "place)."},
        {Json{{"action", "frobnicate"}}, "library_op: unknown action frobnicate"},
        {Json{{"action", "get"}, {"id", "media_zz"}}, "unknown clip id media_zz"},
        {Json{{"action", "update"}, {"id", "media_zz"}}, "update: unknown clip id media_zz"},
        {Json{{"action", "move"}, {"id", "media_zz"}}, "update: unknown clip id media_zz"},
        {Json{{"action", "delete"}, {"id", "media_zz"}}, "delete: unknown clip id media_zz"},
        {Json{{"action", "resolve"}}, "resolve: an id or path is required"},
        {Json{{"action", "resolve"}, {"id", "media_zz"}}, "resolve: unknown library id media_zz"},
        {Json{{"action", "resolve"}, {"id_or_path", "/etc/passwd"}},
         "resolve: nothing matches /etc/passwd"},
        {Json{{"action", "create_folder"}, {"folder", " / "}}, "create_folder: name is empty"},
        {Json{{"action", "rename_folder"}, {"new", "x"}}, "rename_folder: old name is empty"},
        {Json{{"action", "rename_folder"}, {"old", "a"}}, "rename_folder: new name is empty"},
        {Json{{"action", "delete_folder"}}, "delete_folder: name is empty"},
    };
    for (const Case& c : failures) {
        const Json result = op(c.args);
        EXPECT_EQ(result, toolFailure(c.error)) << c.args;
    }
    struct List {
        Json args;
        std::vector<std::string> ids;
    };
    // Listing a folder includes its subfolders unless recursive is false. An empty folder with
    // recursive false therefore selects only the rows at the root, not the whole library.
    const List lists[] = {
        {Json{{"action", "list"}}, {"media_a", "media_b", "media_c", "media_r", "media_x"}},
        {Json{{"action", "list"}, {"folder", "a"}}, {"media_a", "media_b"}},
        {Json{{"action", "list"}, {"folder", "//a/"}}, {"media_a", "media_b"}},
        {Json{{"action", "list"}, {"folder", "a"}, {"recursive", false}}, {"media_a"}},
        {Json{{"action", "list"}, {"folder", ""}, {"recursive", false}}, {"media_r", "media_x"}},
    };
    for (const List& l : lists) EXPECT_EQ(listed(op(l.args)), l.ids) << l.args;
    const Json all = op({{"action", "list"}});
    // The offline key appears only where it applies; a present file has no key at all, not a false
    // one.
    EXPECT_EQ(all["clips"][4]["offline"], true);
    EXPECT_FALSE(all["clips"][0].contains("offline"));
    EXPECT_EQ(op({{"action", " get "}, {"id", " media_c "}})["clip"]["folder"], "c");
    EXPECT_EQ(op({{"action", "resolve"}, {"id", "media_a"}})["path"], "library/media_a.mp4");
    EXPECT_EQ(op({{"action", "resolve"}, {"id_or_path", "library/media_b.mp4"}})["path"],
              "library/media_b.mp4");
}

TEST_F(LibraryOp, EditsAndFolders) {
    catalogue(Json::array({row("media_a", "a"), row("media_b", "a/b"), row("media_c", "c")}),
              Json{"a", "a/b", "a/b/empty", "c"});
    // Each field is cleaned in its own way: a blank filename leaves the old one, the folder is
    // normalised, and tags are trimmed, with empty ones dropped and the number 3 turned into text.
    // The new folder also enters the folder list together with its parent "n".
    Json updated = op({{"action", "update"},
                       {"id", "media_a"},
                       {"filename", "  "},
                       {"folder", "/n//m/"},
                       {"tags", Json{" x ", "", 3}},
                       {"notes", "hi"}});
    ASSERT_TRUE(updated["ok"]) << updated;
    EXPECT_EQ(updated["clip"]["filename"], "media_a.mp4");
    EXPECT_EQ(updated["clip"]["folder"], "n/m");
    EXPECT_EQ(updated["clip"]["tags"], Json({"x", "3"}));
    EXPECT_EQ(updated["clip"]["notes"], "hi");
    EXPECT_EQ(stored()["folders"], Json({"a", "a/b", "a/b/empty", "c", "n", "n/m"}));
    // A move without a folder key leaves the clip where it is, while an explicit null sends it to
    // the root. The two must stay distinct.
    EXPECT_EQ(op({{"action", "move"}, {"id", "media_c"}})["clip"]["folder"], "c");
    EXPECT_EQ(op({{"action", "move"}, {"id", "media_c"}, {"folder", nullptr}})["clip"]["folder"],
              "");

    // media_a returns to "a" first, so the rename has two clips to move: one directly in the
    // folder and one in its subfolder "a/b", which becomes "x/y/b".
    op({{"action", "move"}, {"id", "media_a"}, {"folder", "a"}});
    const Json renamed = op({{"action", "rename_folder"}, {"old", "a"}, {"new", "x/y"}});
    EXPECT_EQ(renamed, Json({{"ok", true}, {"old", "a"}, {"new", "x/y"}, {"clips_moved", 2}}));
    EXPECT_EQ(stored()["clips"][0]["folder"], "x/y");
    EXPECT_EQ(stored()["clips"][1]["folder"], "x/y/b");
    // The new name brings its parent "x" along. Of the old subfolders, "a/b" reappears under the
    // new name because media_b is in it, while "a/b/empty" has no clip and is not carried over.
    // Unrelated empty folders such as "n/m" stay.
    EXPECT_EQ(stored()["folders"], Json({"c", "n", "n/m", "x", "x/y", "x/y/b"}));
    EXPECT_EQ(op({{"action", "create_folder"}, {"folder", "q/r"}})["folders"],
              Json({"c", "n", "n/m", "q", "q/r", "x", "x/y", "x/y/b"}));
}

TEST_F(LibraryOp, DeleteFolderKeepsWhatTheProjectStillNames) {
    catalogue(Json::array({row("media_a", "f"), row("media_b", "f/g"), row("media_c")}));
    // The count covers subfolders: media_a is in "f" and media_b in "f/g". Without force nothing
    // is removed, which the forced call below relies on.
    const Json refused = op({{"action", "delete_folder"}, {"folder", "f"}});
    EXPECT_EQ(refused["error"],
              "delete_folder: f contains 2 clip(s); move them out first or pass force=true.");
    // media_b's clip stays on the timeline: its row goes, its file waits for the close.
    memory->addFile(timelinePath(DIR),
                    serializeTimeline(*test::doc(Json::array({test::track(
                        "a1", "audio", Json::array({usingClip("k", "media_b", 0)}))}))));
    const Json done = op({{"action", "delete_folder"}, {"folder", "f"}, {"force", true}});
    ASSERT_TRUE(done["ok"]) << done;
    EXPECT_EQ(done["removed_clip_ids"], Json({"media_a", "media_b"}));
    // A kept file is reported as a warning, not an error, so the folder deletion itself still
    // succeeds. Unlike the delete action, this one does not take the clips off the timeline.
    EXPECT_EQ(done["warnings"], Json({"kept media_b.mp4: the project still refers to it"}));
    EXPECT_EQ(ids(), std::vector<std::string>{"media_c"});
    EXPECT_FALSE(exists("library/media_a.mp4"));
    EXPECT_TRUE(exists("library/media_b.mp4"));
}

// With no document open, the delete edits the timeline file directly. There is no undo history to
// restore from, so the reply has no "undoable" key and the media file can go at once, provided it
// lies in the library and nothing else names it.
TEST_F(LibraryOp, DeleteWithoutDocumentRemovesFilesOnlyWhenSafe) {
    memory->addFile("/p/outside.mp4", "abc");
    memory->addFile("/p/linked.mp4", "abc");
    catalogue(Json::array({row("media_a"), row("media_b"),
                           row("media_up", "", {{"path", "../../outside.mp4"}}),
                           row("media_abs", "", {{"path", "/p/outside.mp4"}}),
                           row("media_l", "", {{"external", true}, {"path", "/p/linked.mp4"}}),
                           row("media_named", "", {{"path", "library/media_named.mp4"}})}));
    // A checkpoint still names media_named.
    memory->addFile(std::string(DIR) + "/internals/transcript.json",
                    R"({"version":1,"checkpoints":[{"timeline":{"media_ref":"media_named"}}]})");
    // media_b is named once by id and once by path, and both clips must go. k3 uses media_a, which
    // is never deleted, and shows that other clips survive.
    memory->addFile(
        timelinePath(DIR),
        serializeTimeline(*test::doc(Json::array({test::track(
            "a1", "audio",
            Json::array({usingClip("k1", "media_b", 0), usingClip("k2", "library/media_b.mp4", 30),
                         usingClip("k3", "media_a", 60)}))}))));
    struct Case {
        const char* id;
        Json removedClips;
        Json removedFile;
        bool linked;
        const char* file;
        bool fileStays;
    };
    // The cases run in order on one project, each deleting its own row. Only media_b loses its
    // file. Paths leading outside the library, an external link and a file named by a checkpoint
    // all give a null removed_file, yet their rows still go. Only the external row reports
    // unlinked_external.
    const Case cases[] = {
        {"media_b", Json{"k1", "k2"}, "library/media_b.mp4", false, "library/media_b.mp4", false},
        {"media_up", Json::array(), nullptr, false, "../outside.mp4", true},
        {"media_abs", Json::array(), nullptr, false, "../outside.mp4", true},
        {"media_l", Json::array(), nullptr, true, "../linked.mp4", true},
        {"media_named", Json::array(), nullptr, false, "library/media_named.mp4", true},
    };
    for (const Case& c : cases) {
        const Json result = op({{"action", "delete"}, {"id", c.id}});
        ASSERT_TRUE(result["ok"]) << c.id << result;
        EXPECT_EQ(result["removed_clips"], c.removedClips) << c.id;
        EXPECT_EQ(result["removed_file"], c.removedFile) << c.id;
        EXPECT_EQ(result["unlinked_external"], c.linked) << c.id;
        EXPECT_FALSE(result.contains("undoable")) << c.id;
        EXPECT_EQ(exists(c.file), c.fileStays) << c.id;
    }
    EXPECT_EQ(ids(), std::vector<std::string>{"media_a"});
    const TimelinePtr left = onDisk();
    ASSERT_EQ(left->tracks()[0]->clips().size(), 1u);
    EXPECT_EQ(left->tracks()[0]->clips()[0]->id(), "k3");
}

TEST_F(LibraryOp, CascadeIsOneUndoStep) {
    catalogue(Json::array({row("media_a"), row("media_b")}));
    open(test::doc(Json::array(
        {test::track("a1", "audio",
                     Json::array({usingClip("k1", "media_a", 0), usingClip("k2", "media_a", 30),
                                  usingClip("k3", "library/media_a.mp4", 60),
                                  usingClip("k4", "media_b", 90)}))})));
    // An edit first, so the snapshot before the delete sits in the undo stack.
    ASSERT_TRUE(runUntilDone(applyOp(store, "move", test::moveTo(3, 120)))["ok"]);
    // The revision is read after the preparatory edit, so the increase of one below belongs to the
    // delete alone, even though it removes three clips.
    const std::uint64_t before = document->gate()->currentRevision();
    const Json result = op({{"action", "delete"}, {"id", "media_a"}});
    ASSERT_TRUE(result["ok"]) << result;
    EXPECT_EQ(result["removed_clips"], Json({"k1", "k2", "k3"}));
    // The file must stay because undo can bring back the clips that use it. Deleting it here would
    // leave the restored clips and row without media.
    EXPECT_EQ(result["removed_file"], nullptr);
    EXPECT_EQ(result["undoable"], true);
    EXPECT_EQ(document->gate()->currentRevision(), before + 1);
    EXPECT_EQ(ids(), std::vector<std::string>{"media_b"});
    EXPECT_EQ(runUntilDone(loadTimeline(store))->tracks()[0]->clips().size(), 1u);
    EXPECT_TRUE(exists("library/media_a.mp4"));

    // Undo restores the row and the clips together, and redo removes both again. The restored row
    // is appended, so the order becomes media_b, media_a instead of the original one.
    ASSERT_TRUE(runUntilDone(doUndo(store))["ok"]);
    EXPECT_EQ(ids(), (std::vector<std::string>{"media_b", "media_a"}));
    EXPECT_EQ(runUntilDone(loadTimeline(store))->tracks()[0]->clips().size(), 4u);
    ASSERT_TRUE(runUntilDone(doRedo(store))["ok"]);
    EXPECT_EQ(ids(), std::vector<std::string>{"media_b"});
    EXPECT_EQ(runUntilDone(loadTimeline(store))->tracks()[0]->clips().size(), 1u);

    // media_b: its clip lives on in the undo stack, so its file stays.
    const Json second = op({{"action", "delete"}, {"id", "media_b"}});
    ASSERT_TRUE(second["ok"]) << second;
    EXPECT_TRUE(exists("library/media_b.mp4"));
}

TEST_F(LibraryOp, DeleteRemovesEveryClipNamingTheRowsFile) {
    // media_twin is another row over media_a's very file.
    catalogue(Json::array({row("media_a"), row("media_b"),
                           row("media_twin", "", {{"path", "library/media_a.mp4"}})}));
    // A reference counts as a use of the deleted row when it leads to the same file, whatever its
    // spelling: id, relative path, bare file name, absolute path or another row's id. The last
    // three entries guard against matching too much.
    const struct {
        const char* clip;
        std::string ref;
        bool removed;
    } cases[] = {
        {"by_id", "media_a", true},
        {"by_path", "library/media_a.mp4", true},
        {"by_file_name", "media_a.mp4", true},
        {"by_absolute_path", std::string(DIR) + "/library/media_a.mp4", true},
        {"by_twin_row", "media_twin", true},
        {"other_id", "media_b", false},
        {"other_file_name", "media_b.mp4", false},
        {"other_path", "library/media_b.mp4", false},
    };
    Json clips = Json::array();
    Json expected = Json::array();
    double at = 0;
    for (const auto& c : cases) {
        clips.push_back(usingClip(c.clip, c.ref, at));
        // Clips are 30 frames long, so steps of 40 keep them apart.
        at += 40;
        if (c.removed) expected.push_back(c.clip);
    }
    open(test::doc(Json::array({test::track("a1", "audio", clips)})));
    const Json result = op({{"action", "delete"}, {"id", "media_a"}});
    ASSERT_TRUE(result["ok"]) << result;
    Json removed = result["removed_clips"];
    // Both lists are sorted because only the set of removed clips matters here.
    std::sort(removed.begin(), removed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    // The twin row survives although the clip that used it is gone: delete takes out the one row
    // it was given, not other rows over the same file.
    EXPECT_EQ(ids(), (std::vector<std::string>{"media_b", "media_twin"}));
}

TEST_F(LibraryOp, AFailedCatalogueWriteChangesNothing) {
    catalogue(Json::array({row("media_a"), row("media_b")}));
    open(test::doc(Json::array({test::track(
        "a1", "audio",
        Json::array({usingClip("k1", "media_a", 0), usingClip("k2", "media_b", 30)}))})));
    const std::string catalogueBefore = memory->fileText(catalogueFilePath(DIR)).value();
    // Only text writes fail, so the delete gets as far as saving the catalogue. The fault is
    // lifted before the checks, so that later calls do not meet it.
    faulty->failOperation("writeTextFile");
    const Json failed = op({{"action", "delete"}, {"id", "media_a"}});
    faulty->healOperation("writeTextFile");
    EXPECT_FALSE(failed["ok"]);
    EXPECT_TRUE(
        std::string(failed["error"]).starts_with("delete: could not update the library catalog ("))
        << failed;
    EXPECT_TRUE(std::string(failed["error"]).ends_with(") — no changes were made"));
    EXPECT_EQ(memory->fileText(catalogueFilePath(DIR)).value(), catalogueBefore);
    EXPECT_EQ(runUntilDone(loadTimeline(store))->tracks()[0]->clips().size(), 2u);
    EXPECT_TRUE(exists("library/media_a.mp4"));
    // A clip count of two alone would also fit an edit that was made and then undone. Such an undo
    // would leave a redo entry, so its absence shows that the timeline was not touched.
    EXPECT_FALSE(document->timeline()->canRedo());

    // The session ends under the write: the closing text.
    endProjectSession(DIR);
    const Json closing = op({{"action", "delete"}, {"id", "media_a"}});
    EXPECT_EQ(closing["error"], "delete: not written — the project is closing");
    EXPECT_EQ(memory->fileText(catalogueFilePath(DIR)).value(), catalogueBefore);
    EXPECT_EQ(runUntilDone(loadTimeline(store))->tracks()[0]->clips().size(), 2u);
}

TEST_F(LibraryOp, RescanCataloguesStraysAndPrunes) {
    // Three rows without a usable file get three treatments: media_gone is pruned, media_gen is
    // kept because it is still generating, and media_off is kept but reported as offline.
    catalogue(
        Json::array({row("media_gone"), row("media_gen", "", {{"status", "generating"}}),
                     row("media_off", "", {{"external", true}, {"path", "/nowhere/x.mp4"}})}));
    // The seeding helper created this file, so it has to be removed again to make the row stale.
    runUntilDone(memory->remove(std::string(DIR) + "/library/media_gone.mp4"));
    addMedia("library/stray.mp4");
    const Json result = op({{"action", "rescan"}});
    ASSERT_TRUE(result["ok"]) << result;
    EXPECT_EQ(result["removed_catalog_rows"], Json({"media_gone"}));
    EXPECT_EQ(result["offline_external"], Json({"media_off"}));
    ASSERT_EQ(result["added"].size(), 1u) << result;
    const std::string id = result["added"][0];
    // A stray is renamed to its new id as well as catalogued, so the old name must be gone. Its
    // row comes after the surviving ones.
    EXPECT_TRUE(exists("library/" + id + ".mp4"));
    EXPECT_FALSE(exists("library/stray.mp4"));
    EXPECT_EQ(ids(), (std::vector<std::string>{"media_gen", "media_off", id}));

    // A second copy of the same bytes is a duplicate; a referenced one stays.
    addMedia("library/copy.mp4");
    addMedia("library/kept.mp4");
    memory->addFile(timelinePath(DIR),
                    serializeTimeline(*test::doc(Json::array({test::track(
                        "a1", "audio", Json::array({usingClip("k", "library/kept.mp4", 0)}))}))));
    const Json again = op({{"action", "rescan"}});
    // Both new files match the catalogued one byte for byte. The copy named by the timeline stays
    // on disk but gains no row, hence the empty "added" list.
    EXPECT_EQ(again["removed_dup_files"], Json({"copy.mp4"}));
    EXPECT_EQ(again["added"], Json::array());
    EXPECT_TRUE(exists("library/kept.mp4"));
}

TEST_F(LibraryOp, RescanLeavesAFileThatChangedAfterItWasHashed) {
    catalogue(Json::array());
    addMedia("library/growing.mp4");
    bool hashed = false;
    // The hook depends on the order of calls inside rescan: probing the file must come before the
    // catalogue read that precedes the commit. It swaps in longer content between the two, so the
    // hash taken earlier no longer describes the file.
    faulty->onCall([&](const test::FsCall& call) {
        if (call.op == "probeMedia") hashed = true;
        // Inside the lease, after the hash: the file is still being written.
        if (hashed && call.op == "readTextFile" && call.path == catalogueFilePath(DIR))
            memory->addFile(std::string(DIR) + "/library/growing.mp4", "abcdef");
    });
    const Json result = op({{"action", "rescan"}});
    // The hook captures a local by reference, so it is cleared before that local goes out of
    // scope.
    faulty->onCall(nullptr);
    // If the probe were never seen, the file would not have changed and the checks below would
    // prove nothing about the race.
    ASSERT_TRUE(hashed);
    EXPECT_EQ(result["added"], Json::array()) << result;
    EXPECT_TRUE(exists("library/growing.mp4"));
    EXPECT_TRUE(stored()["clips"].empty());
}

// The canonical name rescan gives a file of these bytes.
std::string canonicalName(const QByteArray& bytes) {
    // The id uses the first 12 hex digits of the SHA-256. For the bytes "abc" that gives
    // media_ba7816bf8f01.mp4.
    return "media_" +
           QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)
               .toHex()
               .left(12)
               .toStdString() +
           ".mp4";
}

// A finished generation keeps an id that is not its content hash; rescan must neither
// rename its file (the row would then name nothing and be pruned) nor delete it for a twin.
TEST_F(LibraryOp, RescanKeepsAGeneratedFileUnderItsRow) {
    // Both passes share one file system, and the pass without a twin runs first so that no file of
    // the hash name is there yet. Seeding the catalogue again resets the rows for the second pass.
    for (const bool twin : {false, true}) {
        SCOPED_TRACE(twin ? "a file of the hash name is there" : "alone");
        const std::string gen = "media_gen_0123456789ab";
        catalogue(Json::array({row(gen, "", {{"added_by", "generation"}})}));
        const std::string canonical = canonicalName("abc");
        if (twin) addMedia("library/" + canonical);
        memory->addFile(timelinePath(DIR),
                        serializeTimeline(*test::doc(Json::array(
                            {test::track("v1", "video", Json::array({usingClip("g", gen, 0)}))}))));
        const std::string before = memory->fileText(catalogueFilePath(DIR)).value();
        const Json result = op({{"action", "rescan"}});
        ASSERT_TRUE(result["ok"]) << result;
        EXPECT_EQ(result["removed_catalog_rows"], Json::array()) << result;
        EXPECT_EQ(result["removed_dup_files"], Json::array()) << result;
        EXPECT_TRUE(exists("library/" + gen + ".mp4"));
        // One check covers both passes: alone, no file of the hash name may appear, which would
        // mean a rename; with a twin, that file must still be there.
        EXPECT_EQ(exists("library/" + canonical), twin);
        const std::vector<std::string> rows = ids();
        EXPECT_EQ(rows.front(), gen);
        // A twin without a row is a stray of its own: catalogued under its hash.
        EXPECT_EQ(rows.size(), twin ? 2u : 1u);
        if (twin) {
            runUntilDone(memory->remove(std::string(DIR) + "/library/" + canonical));
        } else {
            // The bytes can be compared only in this pass, since the twin adds a row in the other.
            EXPECT_EQ(memory->fileText(catalogueFilePath(DIR)).value(), before);
        }
    }
}

// Duplicates of a catalogued file that the project still names, in every spelling and every
// place a name can live, stay under their names; only the unnamed copy goes.
TEST_F(LibraryOp, RescanKeepsDuplicatesTheProjectNames) {
    const std::string canonical = canonicalName("abc");
    // Dropping the four characters of ".mp4" leaves the id, so this row already has the name its
    // content calls for and the other copies are the duplicates.
    const std::string canonicalId = canonical.substr(0, canonical.size() - 4);
    catalogue(Json::array({row(canonicalId)}));
    const std::string lib = std::string(DIR) + "/library/";
    struct Case {
        const char* file;
        std::string ref;
        enum Where { Saved, Unsaved, Undo, Checkpoint } where;
    };
    // The Saved cases vary the spelling: absolute, bare name, leading "./" and doubled slashes.
    // The others vary the place: an edit in the open document, the undo history and a checkpoint.
    // Missing any of them would delete a file the project can still ask for.
    const Case cases[] = {
        {"copy_abs.mp4", lib + "copy_abs.mp4", Case::Saved},
        {"copy_bare.mp4", "copy_bare.mp4", Case::Saved},
        {"copy_dot.mp4", "./library/copy_dot.mp4", Case::Saved},
        {"copy_doubled.mp4", std::string(DIR) + "//library//copy_doubled.mp4", Case::Saved},
        {"copy_unsaved.mp4", lib + "copy_unsaved.mp4", Case::Unsaved},
        {"copy_undo.mp4", "copy_undo.mp4", Case::Undo},
        {"copy_chk.mp4", lib + "copy_chk.mp4", Case::Checkpoint},
    };
    Json saved = Json::array();
    Json unsaved = Json::array();
    Json undone = Json::array();
    Json checkpoint = Json::array();
    double at = 0;
    for (const Case& c : cases) {
        addMedia(std::string("library/") + c.file);
        Json& list = c.where == Case::Saved     ? saved
                     : c.where == Case::Unsaved ? unsaved
                     : c.where == Case::Undo    ? undone
                                                : checkpoint;
        list.push_back(usingClip(std::string("k_") + c.file, c.ref, at));
        at += 40;
    }
    // This is the one copy that nothing names, and it proves that rescan does remove duplicates
    // here.
    addMedia("library/stray.mp4");
    memory->addFile(
        std::string(DIR) + "/internals/transcript.json",
        toJsonText(
            Json{{"version", 1}, {"checkpoints", Json::array({Json{{"timeline", checkpoint}}})}}));
    open(test::doc(Json::array({test::track("v1", "video", saved)})));
    const auto put = [](Json clips) {
        // The clips are captured by value because the returned edit runs after the parameter of
        // the outer function is gone.
        return [clips](TimelineDraft& d) {
            std::vector<ClipPtr>& list = d.editClips(0);
            for (const Json& c : clips) list.push_back(Clip::make(c));
        };
    };
    // Named by the undo history only: added, then taken out again.
    ASSERT_TRUE(runUntilDone(applyOp(store, "add", put(undone)))["ok"]);
    ASSERT_TRUE(runUntilDone(applyOp(store, "drop", [](TimelineDraft& d) {
        // This removes just the last clip, so it relies on there being one Undo case and on
        // running before the unsaved clips are added. Otherwise it would take out the wrong clip.
        d.editClips(0).resize(d.track(0).clips().size() - 1);
    }))["ok"]);
    ASSERT_TRUE(runUntilDone(applyOp(store, "add", put(unsaved)))["ok"]);

    const Json result = op({{"action", "rescan"}});
    ASSERT_TRUE(result["ok"]) << result;
    EXPECT_EQ(result["removed_dup_files"], Json({"stray.mp4"}));
    EXPECT_EQ(result["removed_catalog_rows"], Json::array());
    EXPECT_EQ(result["added"], Json::array());
    for (const Case& c : cases) EXPECT_TRUE(exists(std::string("library/") + c.file)) << c.file;
    EXPECT_EQ(ids(), std::vector<std::string>{canonicalId});
}

// With nothing stray, rescan changes nothing: the catalogue is the same bytes and the library
// the same files.
TEST_F(LibraryOp, RescanOfATidyProjectChangesNothing) {
    const std::string canonical = canonicalName("abc");
    // Covers the kinds of row that rescan must leave alone: one named by its hash, a finished
    // generation with the same bytes, one still generating without a file, and an external link
    // whose target exists.
    catalogue(
        Json::array({row(canonical.substr(0, canonical.size() - 4), "f", {{"tags", Json{"x"}}}),
                     row("media_gen_0123456789ab", "", {{"added_by", "generation"}}),
                     row("media_gen_00000000beef", "", {{"status", "generating"}}),
                     row("media_link", "", {{"external", true}, {"path", "/p/linked.mp4"}})}),
        Json{"f"});
    memory->addFile("/p/linked.mp4", "abc");
    // A file that is not media is neither catalogued nor removed, even though its bytes equal
    // those of the catalogued clip.
    addMedia("library/notes.txt");
    const auto listing = [this] {
        std::vector<std::string> names;
        for (const DirEntry& e : runUntilDone(memory->readDir(std::string(DIR) + "/library")))
            names.push_back(e.name);
        // Sorted so that the comparison does not depend on the order in which the directory is
        // read.
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> files = listing();
    const std::string before = memory->fileText(catalogueFilePath(DIR)).value();
    const Json result = op({{"action", "rescan"}});
    ASSERT_TRUE(result["ok"]) << result;
    EXPECT_EQ(result, Json({{"ok", true},
                            {"added", Json::array()},
                            {"removed_catalog_rows", Json::array()},
                            {"removed_dup_files", Json::array()},
                            {"offline_external", Json::array()}}));
    // Comparing the raw text also catches a rewrite that keeps the meaning but changes the layout
    // or the order of keys.
    EXPECT_EQ(memory->fileText(catalogueFilePath(DIR)).value(), before);
    EXPECT_EQ(listing(), files);
}

// On disk a link in library/ may lead elsewhere in the project; deleting its row never deletes
// what it leads to.
TEST(LibraryOpOnDisk, ALinkOutOfLibraryLeavesItsTargetAlone) {
    QTemporaryDir temp;
    const std::string dir = temp.path().toStdString();
    QDir().mkpath(temp.filePath("internals"));
    QDir().mkpath(temp.filePath("library"));
    QFile target(temp.filePath("internals/precious.mp4"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("abc");
    // Closing flushes the bytes to disk before the tool looks at the file; the catalogue below is
    // closed for the same reason.
    target.close();
    ASSERT_TRUE(
        QFile::link(temp.filePath("internals/precious.mp4"), temp.filePath("library/media_l.mp4")));
    QFile catalogueFile(QString::fromStdString(catalogueFilePath(dir)));
    ASSERT_TRUE(catalogueFile.open(QIODevice::WriteOnly));
    catalogueFile.write(QByteArray::fromStdString(
        toJsonText(Json{{"version", 1}, {"clips", Json::array({row("media_l")})}})));
    catalogueFile.close();
    auto ctx = std::make_shared<ClientToolContext>();
    // LocalFs replaces the in-memory file system here, so the delete meets a real link.
    ctx->store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
    const Json result = runUntilDone(libraryOpTool({{"action", "delete"}, {"id", "media_l"}}, ctx));
    ASSERT_TRUE(result["ok"]) << result;
    // The row is deleted successfully, but no file is reported as removed.
    EXPECT_EQ(result["removed_file"], nullptr);
    EXPECT_TRUE(QFileInfo::exists(temp.filePath("internals/precious.mp4")));
}

}  // namespace
}  // namespace reelmint
