/*
 * Makes the log folder, rotates a log that has grown too large, then opens it for append, asking
 * `UserFolders` first. A refused or failed folder step doesn't end the run: the append is still
 * tried.
 */
#include "app/diagnostics/app_log.h"

namespace korvel::app {

void keepAppLog(const std::optional<std::filesystem::path>& folder, bool onTerminal, const UserFiles& files) {
    if (onTerminal) return;  // a developer's run keeps its output on the terminal
    const auto admitted = UserFolders::admitted(folder, "app log folder");
    if (!admitted) return;
    const std::filesystem::path log = *admitted / "app.log";
    if (UserFolders::mayAct("make folder", *admitted, true)) {
        try {
            files.makeFolderAct(*admitted);
        } catch (const std::exception&) {
        }
    }
    if (UserFolders::mayAct("size", log, false)) {
        const auto size = files.sizeAct(log);
        // A log of exactly 5,000,000 bytes stays; 5,000,001 rotates. This must come before the
        // append, or the open file would move to "app.log.1" with its new output.
        if (size && *size > kAppLogRotateBytes) {
            const std::filesystem::path old = *admitted / "app.log.1";
            if (UserFolders::directlyIn(*admitted, old) && UserFolders::directlyIn(*admitted, log)) {
                files.remove(old);
                if (UserFolders::mayAct("move", log, false) && UserFolders::mayAct("move to", old, false))
                    files.moveAct(log, old);
            }
        }
    }
    if (UserFolders::mayAct("open for append", log, false)) files.appendAct(log);
}

}  // namespace korvel::app
