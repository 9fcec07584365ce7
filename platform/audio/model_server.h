#pragma once
// A server that answers the property calls from one model of its objects: `has`,
// `get_size` and `get` are each one reading of the model (a probe for `has`, which needs
// no qualifier) and `is_settable` one question to it, each with the model's lock held.
// A reading goes into a value of its own, so a call that fails leaves the caller's
// out-parameter untouched.

#include <mutex>

#include "platform/audio/server.h"

namespace korvel::audio {

class ModelServer : public Server {
public:
    bool has(ObjectId object, const Address& address) final;
    Status is_settable(ObjectId object, const Address& address, bool& settable) final;
    Status get_size(ObjectId object, const Address& address, std::size_t& bytes, const Value* qualifier) final;
    Status get(ObjectId object, const Address& address, Value& value, const Value* qualifier) final;

protected:
    // The call a reading answers.
    enum class Reading { has, get_size, get };

    // The lock that guards the model.
    virtual std::mutex& model_mutex() = 0;
    // With the model's lock held.
    virtual Status read_model(Reading reading, ObjectId object, const Address& address, Value& out,
                              const Value* qualifier) = 0;
    virtual Status model_settable(ObjectId object, const Address& address, bool& settable) = 0;
};

// Declares, in a server built on ModelServer, the calls of Server it answers itself:
// every one but the four above.
#define KORVEL_MODEL_SERVER_CALLS                                                                              \
    Status set(ObjectId object, const Address& address, const Value& value) override;                          \
    Status add_listener(ObjectId object, const Address& address, Listener listener, void* client) override;    \
    Status remove_listener(ObjectId object, const Address& address, Listener listener, void* client) override; \
    Status create_process_tap(const TapDescription& description, ObjectId& tap) override;                      \
    Status destroy_process_tap(ObjectId tap) override;                                                         \
    Status create_aggregate_device(const AggregateDescription& description, ObjectId& device) override;        \
    Status destroy_aggregate_device(ObjectId device) override;                                                 \
    Status create_io_proc(ObjectId device, IoProc proc, void* client, IoProcId& id) override;                  \
    Status destroy_io_proc(ObjectId device, IoProcId id) override;                                             \
    Status start(ObjectId device, IoProcId id) override;                                                       \
    Status stop(ObjectId device, IoProcId id) override;                                                        \
    std::uint64_t host_time() const override;                                                                  \
    double host_ticks_per_second() const override;                                                             \
    Clock& clock() override;

}  // namespace korvel::audio
