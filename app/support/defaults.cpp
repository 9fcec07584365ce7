/*
 * Gives typed reads of JSON values kept under keys, over two stores. Each typed read calls the
 * store's own `value` and checks the kind, so a value of another kind looks the same to the caller
 * as an absent key. One store is a map in memory; the other goes through QSettings and turns
 * values to JSON text and back.
 */
#include "app/support/defaults.h"

#include <QSettings>
#include <QString>

namespace korvel::app {

std::optional<bool> Defaults::boolean(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> Defaults::integer(const std::string& key) const {
    auto v = value(key);
    // Floats are not converted: 3 is read, 3.0 gives none.
    if (!v || !v->is_number_integer()) return std::nullopt;
    return v->get<std::int64_t>();
}

std::optional<std::string> Defaults::text(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::vector<std::string>> Defaults::texts(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *v) {
        // One item that is no string discards the whole list; an empty array still gives an empty
        // list.
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<nlohmann::json> MemoryDefaults::value(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemoryDefaults::set(const std::string& key, const nlohmann::json& value) { values_[key] = value; }

void MemoryDefaults::remove(const std::string& key) { values_.erase(key); }

namespace {

class SettingsDefaults final : public Defaults {
public:
    std::optional<nlohmann::json> value(const std::string& key) const override {
        QSettings settings("korvel", "korvel");
        QVariant stored = settings.value(QString::fromStdString(key));
        if (!stored.isValid()) return std::nullopt;
        // With exceptions off, text that is not JSON comes back discarded and reads as absent.
        auto parsed = nlohmann::json::parse(stored.toString().toStdString(), nullptr, false);
        if (parsed.is_discarded()) return std::nullopt;
        return parsed;
    }
    void set(const std::string& key, const nlohmann::json& value) override {
        QSettings settings("korvel", "korvel");
        // `dump` keeps the kind: the string "true" is stored with its quotes and so can't return
        // as a boolean.
        settings.setValue(QString::fromStdString(key), QString::fromStdString(value.dump()));
    }
    void remove(const std::string& key) override {
        QSettings settings("korvel", "korvel");
        settings.remove(QString::fromStdString(key));
    }
};

}  // namespace

std::shared_ptr<Defaults> settingsDefaults() { return std::make_shared<SettingsDefaults>(); }

}  // namespace korvel::app
