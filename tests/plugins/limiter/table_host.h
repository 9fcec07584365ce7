/*
 * Keeps one plugin instance alive for as long as the host lives and turns the table's raw calls
 * into strings and owning pointers. The table is held by reference, so it must outlive the host
 * and every stage made from it.
 */
#pragma once
// Drives a plugin the way the daemon's host does: only through its table, with
// request texts sent byte for byte (so that spacing and malformed texts can be tried).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "korvel-plugin/api.h"

namespace korvel_plugin::testing {

class TableHost {
public:
    explicit TableHost(const korvel_api& api) : api_(api), instance_(api_.create()) {}
    ~TableHost() { api_.destroy(instance_); }
    TableHost(const TableHost&) = delete;
    TableHost& operator=(const TableHost&) = delete;

    std::string send(std::string_view request) {
        std::uint64_t length = 0;
        std::uint8_t* reply = api_.handle(instance_, reinterpret_cast<const std::uint8_t*>(request.data()),
                                          request.size(), &length);
        // The bytes are copied before the reply goes back to the plugin with the length it
        // reported; after free_reply the pointer must not be read.
        std::string text(reinterpret_cast<const char*>(reply), length);
        api_.free_reply(reply, length);
        return text;
    }

    struct StageDeleter {
        // Points at the table, not at the host. A StagePtr declared after its host is destroyed
        // first, so the stage is freed while its instance still exists.
        const korvel_api* api;
        void operator()(korvel_stage* s) const { api->stage_free(s); }
    };
    using StagePtr = std::unique_ptr<korvel_stage, StageDeleter>;

    StagePtr stage(std::uint32_t channels, double rate_hz) {
        return StagePtr(api_.stage_new(instance_, channels, rate_hz), StageDeleter{&api_});
    }
    StagePtr bands(std::string_view request, std::uint32_t channels, double rate_hz) {
        return StagePtr(api_.bands_new(instance_, reinterpret_cast<const std::uint8_t*>(request.data()), request.size(),
                                       channels, rate_hz),
                        StageDeleter{&api_});
    }

    const korvel_api& api() const { return api_; }
    korvel_instance* instance() const { return instance_; }

private:
    const korvel_api& api_;
    korvel_instance* instance_;
};

}  // namespace korvel_plugin::testing
