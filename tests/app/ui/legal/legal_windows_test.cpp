// Legal text windows: one window per title for the run, read-only selectable text, and
// a notices file that is missing or not UTF-8 gives nothing.
#include <QPlainTextEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/ui/legal/legal_windows.h"
#include "tests/app/daemon_fakes.h"
#include "tests/zov/korveld/daemon_process.h"

namespace korvel::app {
namespace {
namespace legal_windows_test {

TEST(LegalWindows, OneWindowPerTitleKeepsItsFirstText) {
    QWidget* first = LegalWindows::show("Notices for a test", "first text");
    first->resize(500, 400);
    first->close();
    QWidget* again = LegalWindows::show("Notices for a test", "other text");
    EXPECT_EQ(again, first);
    EXPECT_TRUE(again->isVisible());
    EXPECT_EQ(again->size(), QSize(500, 400));
    auto* view = again->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->toPlainText(), "first text");
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByMouse);
    QWidget* other = LegalWindows::show("Another title", "x");
    EXPECT_NE(other, first);
    // Both closed: the windows' tracker is shared by every case of this binary.
    other->close();
    again->close();
}

TEST(LegalWindows, NoticesAreUtf8OrNothing) {
    testing::Scratch folder("notices");
    EXPECT_EQ(LegalWindows::notices(folder.path), std::nullopt);
    korvel::testing::write_file(folder.path / "THIRD_PARTY_NOTICES.txt", "libzip — BSD\n");
    EXPECT_EQ(LegalWindows::notices(folder.path), "libzip — BSD\n");
    korvel::testing::write_file(folder.path / "THIRD_PARTY_NOTICES.txt", "caf\xe9\n");
    EXPECT_EQ(LegalWindows::notices(folder.path), std::nullopt);
}

// The build writes the notices where korvel looks for them: Debian's copyright files of
// the libraries it links (Qt, OpenSSL, among others) and of the JSON library compiled in,
// each under its package's name, in UTF-8.
TEST(LegalWindows, TheBuildWritesTheNoticesOfTheLibrariesKorvelLinks) {
    const auto text = LegalWindows::notices(std::filesystem::path(KORVEL_NOTICES_DIR));
    ASSERT_TRUE(text) << "no readable notices in " << KORVEL_NOTICES_DIR;
    for (const char* package : {"libqt6core6", "libqt6widgets6", "libssl3", "nlohmann-json3-dev"}) {
        const std::string heading = std::string("\n") + package + "\n";
        EXPECT_NE(text->find(heading), std::string::npos) << package;
    }
    EXPECT_NE(text->find("Copyright"), std::string::npos);
    EXPECT_NE(text->find("License"), std::string::npos);
}

}  // namespace legal_windows_test
}  // namespace
}  // namespace korvel::app
