#pragma once
// The services the store builds on first use or is handed at construction, as far as the
// store needs them: the room and phone measurements and the Sweep Tune session, the
// account client, the cloud sync, the auto-preset assignments and the secret stores.
// Their own behaviour lives with their subsystems; the application installs the real ones
// through the makers, and until then the store uses stand-ins that do nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/client/zov_client.h"
#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/support/defaults.h"
#include "app/wire/context.h"
#include "app/wire/output_profile.h"

namespace korvel::app {

// The room measurement model; `trialPlays` is called when a trial correction plays.
class RoomMeasurement {
public:
    virtual ~RoomMeasurement() = default;
    std::function<void()> trialPlays;
};
// The phone-driven measurement, over the room model it shares.
class PhoneMeasurement {
public:
    virtual ~PhoneMeasurement() = default;
};
class SweepTuneSession {
public:
    virtual ~SweepTuneSession() = default;
};

// The one measurement run shared by every Measure Room window.
struct MeasureRoomSession {
    RoomMeasurement* room = nullptr;
    bool running = false;
    bool stopRequested = false;
};
// One Measure Room window's model: the shared run and hooks that read the store.
struct MeasureRoom {
    std::shared_ptr<MeasureRoomSession> session;
    std::function<std::optional<OutputProfile>()> output;
    std::function<bool(const std::string&)> listed;  // whether a preset id is listed
};

struct MeasurementMakers {
    std::function<std::unique_ptr<RoomMeasurement>(const ZovClient&, Executor::Duration renewal)> room;
    std::function<std::unique_ptr<PhoneMeasurement>(const ZovClient&, RoomMeasurement&, std::shared_ptr<Defaults>)> phone;
    std::function<std::unique_ptr<SweepTuneSession>(const ZovClient&)> sweepTune;
    static MeasurementMakers inert();
};

// A secret store: texts kept by key, never in clear on disk.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<std::string> read(const std::string& key) = 0;
    virtual void write(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};
// The application's secret stores: the account sessions, the music service, the phones.
struct Secrets {
    std::shared_ptr<SecretStore> sessions;
    std::shared_ptr<SecretStore> tidal;
    std::shared_ptr<SecretStore> phones;
};

struct User {
    std::string id;
    std::string email;
    bool operator==(const User&) const = default;
};

// The account client as the store sees it: its session, its sign-in counter, and the two
// hooks through which it reports a confirmed sign-in and an ended session.
class Account {
public:
    enum class Ending { signedOut, refused, deleted };
    virtual ~Account() = default;
    virtual std::optional<std::string> session() const = 0;
    virtual std::int64_t signIns() const = 0;
    std::function<Task<void>(User)> confirmed;
    std::function<void(Ending, std::optional<std::string>)> ended;
};

// The cloud sync engine of the signed-in user.
class CloudSync {
public:
    virtual ~CloudSync() = default;
};
enum class SyncStatus { off, syncing, noAccount, retrying };

// Where a sign-in request came from.
enum class SignInFrom { settings, onboarding, sync, remote };

// The auto-preset assignments as the store sees them.
class ContextAssignments {
public:
    virtual ~ContextAssignments() = default;
    virtual bool suspended() const = 0;
    virtual bool pending() const = 0;      // edits not saved yet
    virtual bool keysSaving() const = 0;   // assignment keys waiting to upload
    virtual bool choiceDropped() const = 0;  // the last choice's preset vanished
    // Assigns the preset (none removes the assignment) to the key of the scope.
    virtual void assign(ContextScope scope, const std::string& key, std::optional<std::string> presetID) = 0;
};

}  // namespace korvel::app
