// The export button: one export at a time, busy while it is written, ready again after a
// cancel or when the export ends.
#include "app/ui/settings/export_diagnostics.h"

#include <gtest/gtest.h>

#include "app/diagnostics/diagnostics_export.h"
#include "app/runtime/virtual_executor.h"

using namespace korvel::app;

TEST(ExportDiagnosticsButton, OneExportAtATimeAndBusyOnlyWhileItIsWritten) {
    VirtualExecutor main;
    DiagnosticsExport exporter;
    int asked = 0;
    std::optional<std::filesystem::path> answer;
    exporter.choose = [&] {
        ++asked;
        return answer;
    };
    std::vector<std::filesystem::path> written;
    std::optional<Completion<void>> finish;
    exporter.write = [&](std::filesystem::path to) -> Task<void> {
        written.push_back(to);
        co_await Async<void>([&](Completion<void> done, Executor&) -> Async<void>::Abort {
            finish = done;
            return nullptr;
        });
    };
    ExportDiagnosticsButton button(exporter, main);
    EXPECT_EQ(button.text().toStdString(), "Export Diagnostics\u2026");

    button.onActivate();  // cancelled in the dialog: nothing is written and the button stays ready
    main.runUntilIdle();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(written.empty());
    EXPECT_TRUE(button.isEnabled());

    answer = "/tmp/korvel-diagnostics-test.zip";
    button.onActivate();
    main.runUntilIdle();
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.text().toStdString(), "Exporting\u2026");
    exporter.start(main);  // the menu's action during the export does nothing
    main.runUntilIdle();
    EXPECT_EQ(asked, 2);

    ASSERT_TRUE(finish);
    finish->resolve();
    main.runUntilIdle();
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.text().toStdString(), "Export Diagnostics\u2026");
    EXPECT_EQ(written.size(), 1u);
}
