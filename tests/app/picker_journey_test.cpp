// The real program's first run, driven as a new user drives it: the first window is the
// project picker; a typed description and Return create the project and open it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "lib/json.h"
#include "support/journey.h"

namespace reelmint {
namespace {

Json readJsonFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    return parseJson(file.readAll().toStdString()).value_or(nullptr);
}

TEST(PickerJourney, AFirstRunStartsAProjectFromAPrompt) {
    test::ProgramHomes homes;
    test::Journey journey(homes);
    const QString dataRoot = homes.data.filePath(QStringLiteral("Reelmint"));

    // The picker, with the prompt a new user types into and no projects yet.
    const auto prompt = journey.find("text", "Describe what you want to make");
    ASSERT_TRUE(prompt);
    ASSERT_TRUE(journey.find("label", "No projects yet."));
    ASSERT_TRUE(journey.find("push button", "Start"));
    ASSERT_TRUE(journey.find("push button", "Connect Claude, Cursor or Codex over MCP"));
    journey.screenshot("picker-first-run.png");

    ASSERT_TRUE(journey.clickAt(prompt->center()));
    ASSERT_TRUE(journey.type("A teaser of our hike. Upbeat music, quick cuts"));
    ASSERT_TRUE(journey.key("Return"));

    // The project opens under the name of the first sentence.
    ASSERT_TRUE(journey.find("split pane", "A teaser of our hike"));
    const Json registry = readJsonFile(dataRoot + QStringLiteral("/projects.json"));
    ASSERT_TRUE(registry.is_object()) << "no projects.json";
    ASSERT_EQ(registry["projects"].size(), 1u);
    EXPECT_EQ(registry["projects"][0]["name"], "A teaser of our hike");
    // The running program holds the project's lock.
    const std::string id = registry["projects"][0]["id"];
    const QString lock = dataRoot + QStringLiteral("/projects/") + QString::fromStdString(id) +
                         QStringLiteral("/internals/.lock");
    ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(lock); }, test::JOURNEY_WAIT));
    const Json stamp = readJsonFile(lock);
    EXPECT_TRUE(stamp["instance"].is_string()) << stamp.dump();
    EXPECT_TRUE(stamp["at"].is_number_integer()) << stamp.dump();
    journey.screenshot("picker-created.png");
}

}  // namespace
}  // namespace reelmint
