#pragma once
// The audio server as the engine sees it: objects with properties, listeners,
// process taps, private aggregate devices and IO procedures, host time, and the
// clock every timed wait of the engine goes through.
//
// Every call answers a status code (status::ok on success); a call that fails leaves
// its out-parameters untouched. Every call may be made from any thread except where
// noted; none of them calls a listener or an IO procedure inline.

#include <cstddef>
#include <cstdint>

#include <optional>
#include <string>

#include <unistd.h>

#include "platform/audio/clock.h"
#include "platform/audio/host.h"
#include "platform/audio/types.h"
#include "platform/process/process.h"

namespace korvel::audio {

class Server {
public:
    virtual ~Server() = default;

    // Properties. `qualifier` carries the input of a translating property (a pid, a
    // UID, a dB value) and is null otherwise.
    virtual bool has(ObjectId object, const Address& address) = 0;
    virtual Status is_settable(ObjectId object, const Address& address, bool& settable) = 0;
    virtual Status get_size(ObjectId object, const Address& address, std::size_t& bytes,
                            const Value* qualifier = nullptr) = 0;
    virtual Status get(ObjectId object, const Address& address, Value& value, const Value* qualifier = nullptr) = 0;
    virtual Status set(ObjectId object, const Address& address, const Value& value) = 0;

    // Listeners: (object, address, listener, client) names one registration. A
    // listener runs on the server's notification thread, after the value changed.
    virtual Status add_listener(ObjectId object, const Address& address, Listener listener, void* client) = 0;
    virtual Status remove_listener(ObjectId object, const Address& address, Listener listener, void* client) = 0;

    virtual Status create_process_tap(const TapDescription& description, ObjectId& tap) = 0;
    virtual Status destroy_process_tap(ObjectId tap) = 0;
    virtual Status create_aggregate_device(const AggregateDescription& description, ObjectId& device) = 0;
    virtual Status destroy_aggregate_device(ObjectId device) = 0;

    // IO procedures. After `stop` returns, the procedure is not running and will not
    // be called again until started. Neither may be called from the IO procedure.
    virtual Status create_io_proc(ObjectId device, IoProc proc, void* client, IoProcId& id) = 0;
    virtual Status destroy_io_proc(ObjectId device, IoProcId id) = 0;
    virtual Status start(ObjectId device, IoProcId id) = 0;
    virtual Status stop(ObjectId device, IoProcId id) = 0;

    // Any thread, the IO thread included (lock-free). Host time in ticks.
    virtual std::uint64_t host_time() const = 0;
    virtual double host_ticks_per_second() const = 0;

    // The clock of this server's world: the engine's threads wait on it.
    virtual Clock& clock() = 0;

    // The machine's processes and application bundles, by which the engine names the
    // apps behind process objects. Any thread but the IO thread. This machine reads
    // executable paths from /proc and has neither bundles nor a notion of which
    // process is responsible for another (a simulated world may have both): its apps
    // are named by what the server records of their clients and streams.
    virtual std::optional<std::string> process_path(std::int32_t pid) { return platform::process::executable_of(pid); }
    virtual bool knows_responsibility() { return false; }
    // The process responsible for `pid`; asked only when `knows_responsibility`.
    virtual std::int32_t responsible_pid(std::int32_t pid) { return pid; }
    virtual std::optional<BundleRecord> open_bundle(const std::string&) { return std::nullopt; }
    // What the server's own records say of the application behind a process object:
    // none from a server that keeps no such records (the bundles name the app there).
    virtual std::optional<AppProperties> app_properties(ObjectId) { return std::nullopt; }
    // The pid this program has in the server's world: among its processes, the one
    // that is the engine itself.
    virtual std::int32_t own_pid() const { return static_cast<std::int32_t>(::getpid()); }
};

}  // namespace korvel::audio
