#pragma once
// `StatusMenuModel`: the status item's classic menu as plain values: pure functions turn
// the application's state into a tree of entries (items, section headers, separators),
// which `StatusMenu` renders and carries out. The whole menu can thus be built and
// compared in tests.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QLocale>

#include "app/wire/preset_list.h"

namespace korvel::app {

struct StatusMenuModel {
    struct SelectPreset {
        std::string id;
        bool operator==(const SelectPreset&) const = default;
    };
    struct SelectOutput {
        std::uint32_t id = 0;
        bool operator==(const SelectOutput&) const = default;
    };
    enum class Command {
        toggleEQ, saveAsPreset, managePresets, measureRoom, sweepTune, plugins, settings, help, contact,
        exportDiagnostics, showTipsAgain, about, checkForUpdates, quit,
    };
    using Action = std::variant<SelectPreset, SelectOutput, Command>;

    struct Entry;
    struct Item {
        std::string title;
        std::optional<std::string> subtitle;
        std::optional<Action> action;
        bool ticked = false;
        bool enabled = true;
        std::string key;  // pressed with Ctrl; empty for none
        std::optional<std::vector<Entry>> submenu;
        bool operator==(const Item&) const;
    };
    struct Header {
        std::string text;
        bool operator==(const Header&) const = default;
    };
    struct Separator {
        bool operator==(const Separator&) const = default;
    };
    struct Entry {
        std::variant<Item, Header, Separator> value;
        bool operator==(const Entry&) const = default;
    };

    // One output device as the menu shows it.
    struct Output {
        std::uint32_t id = 0;
        std::string name;
        std::optional<std::string> format;
        bool operator==(const Output&) const = default;
    };

    static std::vector<Entry> entries(bool enabled, const PresetList& presets, const std::string& playing,
                                      const std::vector<Output>& outputs, std::optional<std::uint32_t> current,
                                      bool sweepTune, bool updates);
    // The presets of the playing preset's kind, built-in ones first.
    static std::vector<Entry> presetEntries(const PresetList& presets, const std::string& playing);
    static std::vector<Entry> outputEntries(const std::vector<Output>& outputs, std::optional<std::uint32_t> current);
    // "48 kHz · 24-bit · stereo".
    static std::string format(double rate, std::optional<int> bits, std::optional<int> channels, const QLocale& locale);
};

}  // namespace korvel::app
