#pragma once
// Who holds the daemon's port, and whether the supervisor may start or adopt a daemon:
// a daemon of this build (or the application's own service) is fine; a daemon of
// another build, or anything that does not answer like the daemon, is waited out and
// never fought over.

#include <optional>
#include <string>
#include <variant>

#include "app/client/app_message.h"

namespace korvel::app {

// Who answers GET "/state" on the daemon's port.
struct PortOccupant {
    enum class Kind { zov, other, nobody };
    Kind kind = Kind::nobody;
    // zov: its build ("" when its reply has none); other: a description.
    std::string text;

    static PortOccupant zov(std::string build) { return {Kind::zov, std::move(build)}; }
    static PortOccupant other(std::string description) { return {Kind::other, std::move(description)}; }
    static PortOccupant nobody() { return {Kind::nobody, {}}; }
    bool operator==(const PortOccupant&) const = default;
};

// Why the daemon may not be started now.
struct MigrationBlock {
    enum class Kind { otherDaemon, portUnknown };
    Kind kind = Kind::portUnknown;
    // otherDaemon: the build ("" for a daemon too old to say); portUnknown: the holder's
    // description.
    std::string text;

    static MigrationBlock otherDaemon(std::string build) { return {Kind::otherDaemon, std::move(build)}; }
    static MigrationBlock portUnknown(std::string description) { return {Kind::portUnknown, std::move(description)}; }
    bool operator==(const MigrationBlock&) const = default;

    // The sentence shown to the user while blocked.
    AppMessage message() const;
    // The supervisor's log text, e.g. "zov of build 1.2 on 127.0.0.1:7531".
    std::string detail() const;
};

struct KorvelBuild {
    // The application's build id; "dev" for a build without one.
    static std::string app();
    // What the user must be told when the daemon's build differs from the application's;
    // none when the daemon's is unknown yet, either is "dev", or they are equal.
    static std::optional<AppMessage> mismatch(const std::string& app, const std::optional<std::string>& zov);
};

}  // namespace korvel::app
