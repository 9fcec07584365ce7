// The diagnostics export flow: one export at a time from the question on, the busy flag
// while it writes, and a finished zip shown or a failure logged.
#include <gtest/gtest.h>

#include "app/diagnostics/diagnostics_export.h"
#include "app/system/zip_folder.h"
#include "app/support/log.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/run_task.h"
#include "tests/app/zip_entries.h"

namespace korvel::app {
namespace {
namespace diagnostics_export_test {

TEST(DiagnosticsExportFlow, OneExportAtATime) {
    VirtualExecutor main;
    DiagnosticsExport flow;
    int questions = 0;
    std::optional<std::filesystem::path> answer;
    flow.choose = [&] {
        ++questions;
        return answer;
    };
    std::optional<Completion<void>> writing;
    flow.write = [&](std::filesystem::path) -> Task<void> {
        co_await Async<void>([&](Completion<void> done, Executor&) -> Async<void>::Abort {
            writing = done;
            return nullptr;
        });
    };
    flow.start(main);  // cancelled
    EXPECT_FALSE(flow.reserved);
    EXPECT_FALSE(flow.exporting.peek());
    answer = "/tmp/korvel.tests.none/out.zip";
    flow.start(main);
    main.runUntilIdle();
    EXPECT_TRUE(flow.exporting.peek());
    flow.start(main);  // busy: no second question
    EXPECT_EQ(questions, 2);
    ASSERT_TRUE(writing);
    writing->resolve();
    main.runUntilIdle();
    EXPECT_FALSE(flow.exporting.peek());
    EXPECT_FALSE(flow.reserved);
}

TEST(DiagnosticsExportFlow, AFinishedZipIsShownAndAFailureOnlyLogged) {
    VirtualExecutor main;
    testing::Scratch scratch("export");
    std::vector<std::string> lines;
    auto previous = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    std::vector<std::filesystem::path> shown;
    auto reveal = [&](const std::filesystem::path& zip) { shown.push_back(zip); };
    QUrl nobody("http://127.0.0.1:9");

    // Refused by the inert table: nothing is made, one line says why.
    testing::run(main, DiagnosticsExport::exportTo(scratch.path / "a.zip", std::nullopt, LiveEffects::inert(), reveal, nobody, scratch.path));
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(std::filesystem::exists(scratch.path / "a.zip"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "korvel: diagnostics export failed: not available");

    LiveEffects::Calls calls = LiveEffects::inertCalls();
    calls.zipFolder = [](std::filesystem::path folder, std::filesystem::path to) { zipFolder(folder, to); };
    testing::run(main, DiagnosticsExport::exportTo(scratch.path / "b.zip", std::nullopt, LiveEffects(calls, false), reveal, nobody, scratch.path));
    EXPECT_EQ(shown, std::vector<std::filesystem::path>{scratch.path / "b.zip"});
    auto files = testing::zipEntries(scratch.path / "b.zip");
    EXPECT_EQ(files["state.json"], "zov didn't answer GET /state.\n");
    setLogSink(previous);
}

}  // namespace diagnostics_export_test
}  // namespace
}  // namespace korvel::app
