#include "app/supervisor/port_holder.h"

#include "app/support/build_info.h"

namespace korvel::app {

AppMessage MigrationBlock::message() const {
    if (kind == Kind::otherDaemon)
        return AppMessage::english_(
            "Another copy of korvel is running, so this one is waiting. Quit the other copy of korvel, or restart your "
            "computer.");
    return AppMessage::english_(
        "korvel couldn't confirm that nothing else is in the way of its background service, so it's waiting. Quit any "
        "other copy of korvel, or restart your computer.");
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
    if (!zov || *zov == "dev" || app == "dev" || *zov == app) return std::nullopt;
    if (zov->empty())
        return AppMessage::filled("korvel's sound engine is from an older version (this app %@). Restart korvel.", {app});
    return AppMessage::filled("korvel's sound engine is from another version (%@, this app %@). Restart korvel.",
                              {*zov, app});
}

}  // namespace korvel::app
