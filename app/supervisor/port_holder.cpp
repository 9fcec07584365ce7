/*
 * Turns a port block or a pair of build ids into the sentence for the user and the text for the
 * log. An empty build stands for a daemon that named none, and both treat it separately.
 */
#include "app/supervisor/port_holder.h"

#include "app/support/build_info.h"

namespace korvel::app {

AppMessage MigrationBlock::message() const {
    if (kind == Kind::otherDaemon)
        return AppMessage::make(AppText::anotherCopyRunning);
    return AppMessage::make(AppText::serviceWayUnconfirmed);
}

std::string MigrationBlock::detail() const {
    if (kind == Kind::portUnknown) return "127.0.0.1:7531: " + text;
    return "zov of build " + (text.empty() ? std::string("(too old to say)") : text) + " on 127.0.0.1:7531";
}

std::string KorvelBuild::app() {
    std::string build = appBuildID();
    return build.empty() ? "dev" : build;
}

std::optional<AppMessage> KorvelBuild::mismatch(const std::string& app, const std::optional<std::string>& zov) {
    // `app()` never returns an empty id, so an empty daemon build falls through to the
    // older-version message.
    if (!zov || *zov == "dev" || app == "dev" || *zov == app) return std::nullopt;
    if (zov->empty()) return AppMessage::make(AppText::engineOlderVersion, {app});
    return AppMessage::make(AppText::engineOtherVersion, {*zov, app});
}

}  // namespace korvel::app
