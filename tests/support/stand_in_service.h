#pragma once
// A well-known name on a test's private session bus owned by a stand-in that misbehaves
// as a broken desktop service does: one that never answers (it owns the name and reads
// nothing), or one that answers every call with a value of the wrong type (and counts
// them).

#include <systemd/sd-bus.h>

#include <atomic>
#include <string>
#include <thread>

namespace korvel::testing {

class StandInService {
public:
    enum class Kind { silent, wrong };

    StandInService(const std::string& address, const std::string& name, Kind kind) : kind_(kind) {
        int r = sd_bus_new(&bus_);
        if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
        if (r >= 0) r = sd_bus_start(bus_);
        if (r >= 0) r = sd_bus_request_name(bus_, name.c_str(), 0);
        if (r >= 0 && kind == Kind::wrong) r = sd_bus_add_filter(bus_, nullptr, answerWrong, this);
        ok_ = r >= 0;
        if (ok_ && kind == Kind::wrong) thread_ = std::thread([this] { serve(); });
    }
    ~StandInService() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    bool ok() const { return ok_; }
    // The method calls a wrong one answered.
    int calls() const { return calls_.load(); }

private:
    static int answerWrong(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<StandInService*>(data);
        if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
        ++self->calls_;
        sd_bus_reply_method_return(m, "u", 7u);
        return 1;
    }
    void serve() {
        while (!stop_) {
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            sd_bus_wait(bus_, 20'000);
        }
    }

    Kind kind_;
    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> calls_{0};
    std::thread thread_;
};

}  // namespace korvel::testing
