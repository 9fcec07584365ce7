#pragma once
// Software updates. This build has no update framework, so the application keeps the
// inert updater: it cannot update itself, a check does nothing and a quit never waits
// for an install. What stays meaningful without one: which build an update replaced
// (reported once, on the first start after it), the message for an update that left
// the daemon on another build, and the alert text of an install that was given up.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/shell/app_message.h"
#include "app/support/defaults.h"

namespace korvel::app {

struct UpdateInstall {
    enum class State { idle, updating, replacing };
    // The title (the message's first line) and the body (the rest).
    static std::pair<std::string, std::string> alert(const AppMessage& message);
};

class Updating {
public:
    virtual ~Updating() = default;
    virtual bool available() const = 0;
    virtual bool canCheck() const = 0;
    virtual bool automaticChecks() const = 0;
    virtual void setAutomaticChecks(bool on) = 0;
    virtual void checkNow() = 0;
    virtual void appWillQuit() = 0;
    virtual UpdateInstall::State installing() const = 0;
};

class InertUpdates final : public Updating {
public:
    bool available() const override { return false; }
    bool canCheck() const override { return false; }
    bool automaticChecks() const override { return false; }
    void setAutomaticChecks(bool) override {}
    void checkNow() override {}
    void appWillQuit() override {}
    UpdateInstall::State installing() const override { return UpdateInstall::State::idle; }
};

struct UpdateFeed {
    // The key that signs updates, from the application's information: the entry when it
    // is text and not blank (returned as written); none otherwise, and then no updater.
    using Information = std::map<std::string, std::variant<std::string, bool, double>>;
    static std::optional<std::string> key(const std::optional<Information>& information);
    static constexpr const char* kEntry = "KorvelUpdateKey";
};

struct UpdateRecord {
    // After an update, a daemon of another build: the update did not finish.
    static std::optional<AppMessage> failure(const std::optional<std::string>& updatedFrom, const std::string& app,
                                             const std::optional<std::string>& zov);
    // The build the last update replaced, read once: the key is removed as it is read.
    static std::optional<std::string> takeReplacedBuild(Defaults& defaults);
};

}  // namespace korvel::app
