#pragma once
// The application's two folders of its own (support and logs) and the gate every file
// action passes. In a live process every path is allowed; in a process under tests only
// paths inside the test's own scratch folders are, and anything else is refused,
// recorded as a violation and quietly not done.

#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>

namespace korvel::app {

struct UserFolders {
    std::filesystem::path support;  // the daemon's default data folder too
    std::filesystem::path logs;     // "app.log" and "korveld.log"

    // For the current user, worked out at each read; creates nothing.
    static UserFolders real();

    // `url` when the use named by `label` may touch it, else none (recording why).
    static std::optional<std::filesystem::path> admitted(const std::optional<std::filesystem::path>& url,
                                                         const std::string& label);
    static bool mayAct(const std::string& verb, const std::filesystem::path& url, bool folder);
    // Whether the item's parent, resolved, is the folder, resolved.
    static bool directlyIn(const std::filesystem::path& folder, const std::filesystem::path& item);
};

// The file actions of the application, as a table so that tests can hand in their own.
struct UserFiles {
    using Path = std::filesystem::path;
    std::function<void(const Path&)> makeFolderAct;                    // throws
    std::function<void(const std::string&, const Path&)> writeAct;     // atomic; throws
    std::function<std::optional<std::uintmax_t>(const Path&)> sizeAct;
    std::function<void(const Path&)> removeAct;                        // throws
    std::function<void(const Path&, const Path&)> moveAct;
    std::function<void(const Path&)> appendAct;                        // standard error goes there
    std::function<std::unique_ptr<std::istream>(const Path&)> readAct;
    std::function<bool(const Path&)> existsAct;
    std::function<std::string(const Path&)> loadAct;                   // throws

    // The live table: folders made 0700, files written and appended 0600.
    static const UserFiles& disk();

    void makeFolder(const Path& folder) const;
    void write(const std::string& data, const Path& to) const;
    std::optional<std::uintmax_t> size(const Path& file) const;
    // True when the item is gone (or was never there); other failures are logged.
    bool remove(const Path& item) const;
    void move(const Path& from, const Path& to) const;
    void append(const Path& file) const;
    std::unique_ptr<std::istream> read(const Path& file) const;
    bool exists(const Path& item) const;
    // Refused: a permission error (never the no-such-file error callers look for).
    std::string load(const Path& file) const;
};

}  // namespace korvel::app
