/*
 * Shares the refusal prefix and two folder probes among the store's file cases; the unnamed
 * namespace gives each including source its own copy.
 */
#pragma once
// Loading, saving and recovering "zov.json" in a real temporary data folder: what the
// cases on the store's file read.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_size_limit.h"
#include "tests/support/fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/whole_file_steps.h"
#include "tests/zov/store/builtin_copies.h"
#include "tests/zov/store/tree_encoding.h"
#include "zov/store/journal.h"
#include "zov/store/store.h"

namespace zov {
namespace {
namespace file_test {

using testing::fixture;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;
namespace fs = std::filesystem;
namespace json = korvel::json;

// Cases append the path and reason and match from position 0, so even the trailing space counts.
const std::string kRefusal =
    "korvel couldn't read its settings (from a newer korvel?), so it runs on defaults and saves no changes until it "
    "can: ";

// A link yields its own mode, not its target's. File type bits are included, so mask with 0777 for
// permissions; a failed lstat fails the case but still returns 0.
inline mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode;
}

// Lists direct entries only, subfolders included by name; the set makes comparison independent of
// iteration order.
inline std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace file_test
}  // namespace
}  // namespace zov
