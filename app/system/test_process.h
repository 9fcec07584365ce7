#pragma once
// Whether the application runs inside a test process, and the record of every live call
// refused there. Each seam of the application (the effects boundary, keychain access,
// user folders) asks here before it acts and, when refused, records a violation and
// behaves inertly.
//
// On Linux a process is a test host when its test main defines the marker
// `korvel_hosted_by_tests` (see tests/app), or when a test framework's library is loaded.
// The application never installs a reporter; tests do, and turn violations into test
// failures.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Defined (with any value) by the main of a test program; never by the application.
extern "C" __attribute__((weak)) const char korvel_hosted_by_tests[];

namespace korvel::app {

class TestProcess {
public:
    using Reporter = std::function<void(const std::string&)>;

    // Whether a test runner hosts the process. Once true it stays true; while false, the
    // loaded libraries are looked at again only when their number changed.
    static bool hostedByTests();
    // A reporter is installed, or the process is hosted by tests.
    static bool isUnderTest();
    // Records one violation and hands it to the reporter, if any (outside every lock, so
    // a reporter may itself call seams).
    static void violated(const std::string& text);
    // Whether the path lies inside a test's own scratch folder: a folder directly inside
    // the system's temporary folder whose name begins "korvel.tests.", spelled and
    // resolved inside it; and strictly inside `within` when given.
    static bool owns(const std::filesystem::path& path, const std::optional<std::filesystem::path>& within = std::nullopt);

    // For tests.
    static Reporter setReporter(Reporter reporter);
    static std::vector<std::string> violations();

    // The resolved path (links, "." and ".." removed) of a path that may not exist yet,
    // through its nearest existing ancestor; none for an entry that exists but does not
    // resolve (a dangling link).
    static std::optional<std::string> realPath(const std::string& path);
};

}  // namespace korvel::app
