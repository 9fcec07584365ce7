#pragma once
// The user's defaults: small values kept between runs under fixed keys. The application
// keeps them in a settings file of its own; tests use the in-memory store.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace korvel::app {

class Defaults {
public:
    virtual ~Defaults() = default;
    // The value under the key, none when absent.
    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    virtual void set(const std::string& key, const nlohmann::json& value) = 0;
    // Takes the key away: its value is absent afterwards (not a null kept under it).
    virtual void remove(const std::string& key) = 0;

    // The value when it is a boolean, an integer or a list of texts; none otherwise.
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<std::string> text(const std::string& key) const;
    std::optional<std::vector<std::string>> texts(const std::string& key) const;
};

class MemoryDefaults final : public Defaults {
public:
    std::optional<nlohmann::json> value(const std::string& key) const override;
    void set(const std::string& key, const nlohmann::json& value) override;
    void remove(const std::string& key) override;

private:
    std::map<std::string, nlohmann::json> values_;
};

// The application's own: one JSON value per key in the application's settings file.
std::shared_ptr<Defaults> settingsDefaults();

}  // namespace korvel::app
