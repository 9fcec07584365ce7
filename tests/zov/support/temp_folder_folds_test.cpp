// A large store's journal is folded on a thread of its own once the saves rest, after
// the case that saved has ended: in this program every test folder folds what its store
// left pending before it goes, so the fold neither writes into a folder that is gone nor
// logs that failure into a later case's captured output.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/zov/store/builtin_copies.h"
#include "zov/store/journal.h"
#include "zov/store/store.h"

namespace zov {
namespace {
namespace temp_folder_folds_test {

namespace fs = std::filesystem;

const bool folds_before_removal = [] {
    testing::TempFolder::before_removal() = [](const fs::path& folder) { journal::fold_now(folder / "zov.json"); };
    return true;
}();

TEST(TempFolderFolds, AStoreFoldLeftPendingEndsBeforeItsFolderGoes) {
    ASSERT_TRUE(folds_before_removal);
    fs::path file;
    {
        testing::TempFolder dir;
        file = dir / "zov.json";
        Store store = Store::fresh();
        store.presets.edit() = testing::builtin_copies(400);
        ASSERT_FALSE(store.save(file));  // whole, and the journal begins
        store.selected = "copy7";
        ASSERT_FALSE(store.save(file));  // a line in the journal, its fold pending
    }
    // Had the fold been left pending, folding now would fail on the folder gone and say so.
    ::testing::internal::CaptureStderr();
    journal::fold_now(file);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace temp_folder_folds_test
}  // namespace
}  // namespace zov
