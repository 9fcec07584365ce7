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

}  // namespace legal_windows_test
}  // namespace
}  // namespace korvel::app
