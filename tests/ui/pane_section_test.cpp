/*
 * Checks that a collapsible section keeps its open state in local storage, where one key holds a
 * JSON object from section id to boolean. The fixture builds shown sections and toggles them by
 * clicking their headers, then parses the stored text so that tests compare values and not
 * spelling. A section is not handed a store: it goes through the shared one, which the last test
 * replaces before building its section.
 */
#include "ui/pane_section.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QTest>
#include <memory>

#include "lib/json.h"
#include "lib/local_storage.h"
#include "ui_test_env.h"

namespace reelmint {
namespace {

class PaneSectionTest : public test::UiTest {
protected:
    // Each section is shown as a window of its own, because isVisible() on the body is true only
    // when its ancestors are shown too.
    std::unique_ptr<PaneSection> section(const QString& title, std::optional<std::string> id,
                                         bool defaultOpen = true) {
        auto s = std::make_unique<PaneSection>(title, std::move(id), defaultOpen);
        s->addWidget(new QLabel(QStringLiteral("content")));
        s->resize(280, 120);
        s->show();
        return s;
    }
    void clickHeader(PaneSection& s) { QTest::mouseClick(s.headerButton(), Qt::LeftButton); }
    // Gives nullopt when the key is absent, which differs from a stored empty object.
    std::optional<Json> stored() {
        const auto text = storage->getItem(SECTIONS_STORAGE_KEY);
        return text ? parseJson(*text) : std::nullopt;
    }
};

TEST_F(PaneSectionTest, OpenStateSurvivesARestartAndSectionsKeepEachOthersState) {
    {
        // Both exist before either writes: each write must re-read, not overwrite.
        auto transform = section(QStringLiteral("Transform"), "inspector.Transform");
        auto media = section(QStringLiteral("Media"), "library.media");
        auto colour = section(QStringLiteral("Colour"), "inspector.Colour", false);
        EXPECT_TRUE(transform->isOpen());
        EXPECT_TRUE(transform->body()->isVisible());

        clickHeader(*media);
        clickHeader(*transform);
        clickHeader(*colour);
        EXPECT_FALSE(transform->isOpen());
        EXPECT_FALSE(transform->body()->isVisible());  // children only while open
        EXPECT_TRUE(colour->body()->isVisible());
    }
    // All three ids are present although each section was built while the store was empty. A
    // section that wrote back what it had read at construction would leave just its own id.
    EXPECT_EQ(stored(), Json::parse(R"({"library.media":false,"inspector.Transform":false,
                                        "inspector.Colour":true})"));

    // The sections above are already destroyed, so the ones built next can learn these states only
    // from storage.
    restartStorage();
    auto transform = section(QStringLiteral("Transform"), "inspector.Transform");
    auto media = section(QStringLiteral("Media"), "library.media");
    auto colour = section(QStringLiteral("Colour"), "inspector.Colour", false);
    auto fresh = section(QStringLiteral("Audio"), "inspector.Audio", false);
    EXPECT_FALSE(transform->isOpen());
    EXPECT_FALSE(transform->body()->isVisible());
    EXPECT_FALSE(media->isOpen());
    EXPECT_TRUE(colour->isOpen());
    EXPECT_FALSE(fresh->isOpen());  // never stored: its default
}

TEST_F(PaneSectionTest, AnUnreadableStoredValueCountsAsEmpty) {
    // Covers text that is not JSON, JSON that is not an object, empty text, and an object whose
    // value for this id is a string instead of a boolean.
    const char* values[] = {"not json", "[true]", "null", "", R"({"inspector.Text":"closed"})"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(storage->setItem(SECTIONS_STORAGE_KEY, value));
        // Both defaults are tried, since a fallback to one fixed state would pass with one of them
        // by chance.
        for (bool defaultOpen : {true, false}) {
            auto s = section(QStringLiteral("Text"), "inspector.Text", defaultOpen);
            EXPECT_EQ(s->isOpen(), defaultOpen);
        }
        auto s = section(QStringLiteral("Text"), "inspector.Text");
        clickHeader(*s);
        // The click closes a section that was open by default. The write starts from an empty
        // object, so nothing of the unreadable value is left.
        EXPECT_EQ(stored(), Json::parse(R"({"inspector.Text":false})"));
    }
}

TEST_F(PaneSectionTest, ASectionWithoutAnIdIsNeverRemembered) {
    auto s = section(QStringLiteral("Effects"), std::nullopt, false);
    EXPECT_FALSE(s->isOpen());
    EXPECT_FALSE(s->body()->isVisible());
    clickHeader(*s);
    EXPECT_TRUE(s->isOpen());
    EXPECT_TRUE(s->body()->isVisible());
    // The key is absent even after a toggle, so nothing was written at all.
    EXPECT_EQ(storage->getItem(SECTIONS_STORAGE_KEY), std::nullopt);
}

TEST_F(PaneSectionTest, AStoreThatCannotWriteLeavesTheSectionWorking) {
    // A plain file stands where the store's path needs a directory, so the settings file below it
    // cannot be created.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto broken = std::make_shared<LocalStorage>(dir.filePath(QStringLiteral("blocker/x.ini")));
    LocalStorage::setShared(broken);

    auto s = section(QStringLiteral("Transform"), "inspector.Transform");
    clickHeader(*s);
    EXPECT_FALSE(s->isOpen());
    clickHeader(*s);
    EXPECT_TRUE(s->isOpen());
}

}  // namespace
}  // namespace reelmint
