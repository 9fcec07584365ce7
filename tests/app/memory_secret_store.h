#pragma once
// A secret store in memory, for tests: what was written, by key.

#include <map>
#include <optional>
#include <string>

#include "app/store/store_services.h"

namespace korvel::app::testing {

struct MemorySecretStore : SecretStore {
    std::map<std::string, std::string> kept;
    std::optional<std::string> read(const std::string& key) override {
        auto it = kept.find(key);
        return it == kept.end() ? std::nullopt : std::optional(it->second);
    }
    void write(const std::string& key, const std::string& value) override { kept[key] = value; }
    void remove(const std::string& key) override { kept.erase(key); }
};

}  // namespace korvel::app::testing
