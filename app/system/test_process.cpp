/*
 * Decides whether the process is a test host, records refused actions and judges which paths
 * belong to a test. Detection looks for a marker symbol first and then for test libraries, and its
 * result is kept in a shared latch. The path check compares a path both as it is written and as it
 * resolves, so neither ".." nor a link leads out of the scratch folder. The latch, the reporter
 * and the recorded violations each have a lock of their own.
 */
#include "app/system/test_process.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace korvel::app {
namespace {

// Libraries whose presence marks a test host, as fragments of their paths.
constexpr const char* kTestFrameworks[] = {"/libgtest.so", "/libgtest_main.so", "/libQt6Test.so"};
constexpr const char* kScratchPrefix = "korvel.tests.";

// `images` is the library count at the last scan, and none before the first one, which forces that
// scan.
struct Latch {
    std::mutex lock;
    bool yes = false;
    std::optional<std::size_t> images;
};
Latch& latch() {
    static Latch l;
    return l;
}

std::mutex reporterLock;
TestProcess::Reporter reporter;  // guarded by reporterLock
std::mutex violationsLock;
std::vector<std::string> recorded;  // guarded by violationsLock

std::size_t loadedImages() {
    std::size_t count = 0;
    dl_iterate_phdr([](dl_phdr_info*, std::size_t, void* data) {
        ++*static_cast<std::size_t*>(data);
        return 0;
    }, &count);
    return count;
}

bool scan() {
    // The marker is a weak symbol, so its address is null when nothing linked in defines it.
    if (korvel_hosted_by_tests != nullptr) return true;
    // A marker in a library loaded later, or in a program that exports its symbols.
    if (dlsym(RTLD_DEFAULT, "korvel_hosted_by_tests") != nullptr) return true;
    bool found = false;
    dl_iterate_phdr([](dl_phdr_info* info, std::size_t, void* data) {
        // The main program is listed with an empty name; returning 0 moves on to the next library.
        if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
        std::string_view path(info->dlpi_name);
        for (const char* fragment : kTestFrameworks) {
            if (path.find(fragment) != std::string_view::npos) {
                *static_cast<bool*>(data) = true;
                // A value other than 0 ends the walk at the first match.
                return 1;
            }
        }
        return 0;
    }, &found);
    return found;
}

std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path;
}

}  // namespace

bool TestProcess::hostedByTests() {
    Latch& l = latch();
    std::lock_guard guard(l.lock);
    // Counted before the scan: a library loaded between the two makes the next count differ, which
    // brings another scan.
    std::size_t now = loadedImages();
    if (l.yes) return true;
    if (l.images && *l.images == now) return false;
    l.yes = scan();
    l.images = now;
    return l.yes;
}

bool TestProcess::isUnderTest() {
    {
        std::lock_guard guard(reporterLock);
        if (reporter) return true;
    }
    return hostedByTests();
}

void TestProcess::violated(const std::string& text) {
    {
        std::lock_guard guard(violationsLock);
        recorded.push_back(text);
    }
    Reporter current;
    {
        std::lock_guard guard(reporterLock);
        current = reporter;
    }
    if (current) current(text);
}

TestProcess::Reporter TestProcess::setReporter(Reporter next) {
    std::lock_guard guard(reporterLock);
    // Hands back the previous reporter so that a test can put it back; an empty `next` uninstalls.
    return std::exchange(reporter, std::move(next));
}

std::vector<std::string> TestProcess::violations() {
    std::lock_guard guard(violationsLock);
    return recorded;
}

// Resolves the nearest existing ancestor by recursion and adds the missing names on the way back.
// With only /tmp/a existing, /tmp/a/b/c resolves /tmp/a, then appends b, then c.
std::optional<std::string> TestProcess::realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return std::string(resolved);
    struct stat entry;
    if (::lstat(path.c_str(), &entry) == 0) return std::nullopt;  // exists, but does not resolve
    std::filesystem::path p(path);
    std::string parent = p.parent_path().string();
    // Ends the recursion at the root, whose parent is itself, and at a bare relative name, which
    // has no parent.
    if (parent.empty() || parent == path) return std::nullopt;
    auto parentReal = realPath(parent);
    if (!parentReal) return std::nullopt;
    std::string last = p.filename().string();
    return *parentReal == "/" ? "/" + last : *parentReal + "/" + last;
}

bool TestProcess::owns(const std::filesystem::path& path, const std::optional<std::filesystem::path>& within) {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) return false;
    std::string spelled = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) return false;
    auto tempReal = realPath(temp.string());
    if (!tempReal) return false;
    std::string tempRoot = withSlash(temp.lexically_normal().string());
    std::string realRoot = withSlash(*tempReal);
    if (!spelled.starts_with(tempRoot) && !spelled.starts_with(realRoot)) return false;
    auto real = realPath(spelled);
    if (!real) return false;
    // The spelling passed above, but a link on the way may still lead elsewhere, so the resolved
    // path must lie in the resolved temporary folder too.
    if (!real->starts_with(*tempReal + "/")) return false;
    std::string rest = real->substr(tempReal->size() + 1);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t slash = rest.find('/', start);
        if (slash == std::string::npos) slash = rest.size();
        if (slash > start) pieces.push_back(rest.substr(start, slash - start));
        start = slash + 1;
    }
    // The scratch folder alone is one piece and is refused; korvel.tests.a/f gives two and goes
    // on.
    if (pieces.size() < 2) return false;
    if (!pieces[0].starts_with(kScratchPrefix)) return false;
    if (!within) return true;
    auto folder = realPath(std::filesystem::absolute(*within, ec).lexically_normal().string());
    if (ec || !folder) return false;
    // The added slash keeps a folder named "ab" from passing as inside "a", and refuses `within`
    // itself.
    return real->starts_with(*folder + "/");
}

}  // namespace korvel::app
