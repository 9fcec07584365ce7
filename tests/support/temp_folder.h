#pragma once
// A fresh data folder under the system's temporary folder, removed with its contents (and,
// should its process be killed first, by the next test process that makes one).
//
// A program whose code keeps working on a folder's files after its case has ended (the
// daemon's store folds its journal on a thread of its own, a second after the last save)
// sets `before_removal`: each folder runs it just before it goes, so that no work of one
// case lands in a later one, writing into a folder that is gone and logging into that
// case's captured output.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/stale_folders.h"

namespace zov::testing {

class TempFolder {
public:
    using Hook = std::function<void(const std::filesystem::path&)>;
    // Set once, before the cases run (a static object of the program's).
    static Hook& before_removal() {
        static Hook hook;
        return hook;
    }


    TempFolder() {
        std::string pattern = korvel::testing::fresh_folder_pattern("zov-test-");
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        if (const Hook& hook = before_removal()) hook(path_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace zov::testing
