#pragma once
// The entries of our own pop-up lists: items that can be highlighted and picked (maybe
// opening a side list instead), headings, notes and separators.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <QString>

#include "app/ui/kit/controls/binding.h"
#include "app/ui/kit/icons/icon.h"

namespace korvel::app::ui {

struct PopUpEntry;

struct PopUpItem {
    QString title;
    std::optional<Icon> icon;
    bool ticked = false;
    bool enabled = true;
    bool destructive = false;
    std::optional<QString> help;
    // Drawn by the row; the list never acts on it.
    std::optional<QString> shortcut;
    // When present the item opens this list beside it instead of running its action.
    std::optional<std::vector<PopUpEntry>> side;
    std::function<void()> action = [] {};
    // What the item stands for to the list's owner (a preset's id): a chunk derived from
    // one of plain items makes its actions of it. The list never reads it.
    std::string value;
};

struct PopUpEntry {
    struct Heading {
        QString text;
    };
    struct Note {
        QString text;
    };
    struct Separator {};
    std::variant<PopUpItem, Heading, Note, Separator> kind;

    static PopUpEntry item(PopUpItem item) { return PopUpEntry{std::move(item)}; }
    static PopUpEntry heading(QString text) { return PopUpEntry{Heading{std::move(text)}}; }
    static PopUpEntry note(QString text) { return PopUpEntry{Note{std::move(text)}}; }
    static PopUpEntry separator() { return PopUpEntry{Separator{}}; }

    const PopUpItem* asItem() const { return std::get_if<PopUpItem>(&kind); }
    // An item whose enabled flag is set: the only entries that highlight, pick or match.
    const PopUpItem* enabledItem() const {
        const PopUpItem* i = asItem();
        return i && i->enabled ? i : nullptr;
    }

    // One item per (value, name) pair, ticked where the value is the selection; picking it
    // writes the value.
    template <class T>
    static std::vector<PopUpEntry> choices(const std::vector<std::pair<T, QString>>& options, Binding<T> selection) {
        std::vector<PopUpEntry> entries;
        T current = selection.get();
        for (const auto& [value, name] : options) {
            PopUpItem row;
            row.title = name;
            row.ticked = value == current;
            row.action = [selection, value = value] { selection.set(value); };
            entries.push_back(item(std::move(row)));
        }
        return entries;
    }
    // An item that opens `entries` beside it.
    static PopUpEntry sideList(QString title, std::optional<Icon> icon, std::optional<QString> help,
                               std::vector<PopUpEntry> entries) {
        PopUpItem row;
        row.title = std::move(title);
        row.icon = icon;
        row.help = std::move(help);
        row.side = std::move(entries);
        return item(std::move(row));
    }
};

}  // namespace korvel::app::ui
