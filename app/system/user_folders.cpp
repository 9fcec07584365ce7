/*
 * Puts a permission gate in front of a table of file actions. Each `UserFiles` method asks
 * `mayAct` first and then calls its table entry, so a table handed in by a test passes the same
 * gate as the one from `disk`. Under tests, a refused path is reported through
 * `TestProcess::violated` and the action is skipped; most methods then answer as if nothing were
 * there, while `load` throws. The folder helpers find the application's own paths without creating
 * them.
 */
#include "app/system/user_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/redaction/failure_note.h"
#include "base/whole_file.h"
#include "app/system/test_process.h"
#include "app/support/log.h"
#include "platform/files/user_dirs.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

// An empty HOME counts as unset; the user's password entry comes next, and the root folder is the
// last resort.
fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

[[noreturn]] void fail(int error, const fs::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

// Every missing folder on the way is made readable by this user only.
void makeFolders(const fs::path& folder) {
    fs::path made;
    for (const fs::path& part : folder.lexically_normal()) {
        made /= part;
        // The root needs no making, and a trailing slash yields an empty last part.
        if (part.empty() || made == made.root_path()) continue;
        // A folder that exists already, or that another process makes meanwhile, is accepted and
        // keeps its mode.
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, made);
    }
    std::error_code ec;
    // EEXIST is also what a plain file in the way gives, so the end result is checked.
    if (!fs::is_directory(folder, ec)) fail(ENOTDIR, folder);
}

void writeAtomically(const std::string& data, const fs::path& to) {
    korvel::WholeFileOptions options;
    options.own_temporary = true;
    // A failure that carries no error number is thrown as EIO, since 0 would read as success.
    if (auto failure = korvel::write_whole_file(to, data, options)) fail(failure->error != 0 ? failure->error : EIO, to);
}

UserFiles makeDisk() {
    UserFiles files;
    files.makeFolderAct = makeFolders;
    files.writeAct = writeAtomically;
    files.sizeAct = [](const fs::path& file) -> std::optional<std::uintmax_t> {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(file, ec);
        if (ec) return std::nullopt;
        return size;
    };
    files.removeAct = [](const fs::path& item) { fs::remove_all(item); };
    // A failed rename is not reported to the caller.
    files.moveAct = [](const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::rename(from, to, ec);
    };
    // Points the process's own standard error at the file; when the file cannot be opened,
    // standard error stays as it was.
    files.appendAct = [](const fs::path& file) {
        const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        // The duplicate does not inherit O_CLOEXEC, so child programs keep this standard error.
        dup2(fd, STDERR_FILENO);
        close(fd);
    };
    files.readAct = [](const fs::path& file) -> std::unique_ptr<std::istream> {
        auto in = std::make_unique<std::ifstream>(file, std::ios::binary);
        if (!in->is_open()) return nullptr;
        return in;
    };
    files.existsAct = [](const fs::path& item) {
        std::error_code ec;
        // The status of the entry itself is asked, without following links, so a dangling link
        // exists.
        return fs::exists(fs::symlink_status(item, ec));
    };
    files.loadAct = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        if (!in.is_open()) fail(errno ? errno : ENOENT, file);
        std::ostringstream all;
        // An empty file sets a failure flag on `all`, but the text is still the right empty
        // string.
        all << in.rdbuf();
        return all.str();
    };
    return files;
}

}  // namespace

UserFolders UserFolders::real() {
    const fs::path home = homeFolder();
    return {platform::files::data_home(home) / "korvel", platform::files::state_home(home) / "korvel"};
}

std::optional<fs::path> UserFolders::admitted(const std::optional<fs::path>& url, const std::string& label) {
    if (!url) return std::nullopt;
    if (!TestProcess::isUnderTest()) return url;
    // `owns` refuses the scratch folder itself and accepts what is inside it, so a made-up child
    // is tested instead: /tmp/korvel.tests.a fails, /tmp/korvel.tests.a/_ passes.
    if (TestProcess::owns(*url / "_")) return url;
    TestProcess::violated(label + " outside the test's own folders: " + url->string());
    return std::nullopt;
}

// With `folder` set, the scratch folder itself is allowed; otherwise the path must lie inside it.
bool UserFolders::mayAct(const std::string& verb, const fs::path& url, bool folder) {
    if (!TestProcess::isUnderTest()) return true;
    if (TestProcess::owns(folder ? url / "_" : url)) return true;
    TestProcess::violated("files (" + verb + ") outside the test's own folders: " + url.string());
    return false;
}

// Just the parent is resolved, so the item may be missing or be a link, but both folders must
// exist. Names that are empty, "." or ".." are refused because they do not name an entry of the
// parent.
bool UserFolders::directlyIn(const fs::path& folder, const fs::path& item) {
    const std::string name = item.filename().string();
    if (name.empty() || name == "." || name == "..") return false;
    std::error_code ec;
    const fs::path parent = fs::canonical(item.parent_path().lexically_normal(), ec);
    if (ec) return false;
    const fs::path resolved = fs::canonical(folder.lexically_normal(), ec);
    if (ec) return false;
    return parent == resolved;
}

const UserFiles& UserFiles::disk() {
    static const UserFiles files = makeDisk();
    return files;
}

void UserFiles::makeFolder(const Path& folder) const {
    if (UserFolders::mayAct("make folder", folder, true)) makeFolderAct(folder);
}

void UserFiles::write(const std::string& data, const Path& to) const {
    if (UserFolders::mayAct("write", to, false)) writeAct(data, to);
}

std::optional<std::uintmax_t> UserFiles::size(const Path& file) const {
    if (!UserFolders::mayAct("size", file, false)) return std::nullopt;
    return sizeAct(file);
}

bool UserFiles::remove(const Path& item) const {
    if (!UserFolders::mayAct("remove", item, false)) return false;
    try {
        removeAct(item);
        return true;
    } catch (const std::system_error& e) {
        // A missing item already meets the caller's goal, so it counts as removed and is not
        // logged.
        if (e.code() == std::errc::no_such_file_or_directory) return true;
        appLog("korvel: removing " + item.filename().string() + ": " + FailureNote::why(e, FailureNote::identity()));
    } catch (const std::exception& e) {
        appLog("korvel: removing " + item.filename().string() + ": " + FailureNote::why(e, FailureNote::identity()));
    }
    return false;
}

void UserFiles::move(const Path& from, const Path& to) const {
    // The source is checked first; when it is refused, the target is not checked and one violation
    // is recorded.
    if (UserFolders::mayAct("move", from, false) && UserFolders::mayAct("move to", to, false)) moveAct(from, to);
}

void UserFiles::append(const Path& file) const {
    if (UserFolders::mayAct("open for append", file, false)) appendAct(file);
}

std::unique_ptr<std::istream> UserFiles::read(const Path& file) const {
    if (!UserFolders::mayAct("read", file, false)) return nullptr;
    return readAct(file);
}

// A refused path gives the same false as a missing one.
bool UserFiles::exists(const Path& item) const { return UserFolders::mayAct("exists", item, false) && existsAct(item); }

std::string UserFiles::load(const Path& file) const {
    if (!UserFolders::mayAct("load", file, false)) fail(EACCES, file);
    return loadAct(file);
}

}  // namespace korvel::app
