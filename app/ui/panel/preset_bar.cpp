/*
 * The bar is a stack of two faces, the row of buttons and a name field, with one showing at a
 * time. The panel's source is reduced to `Reads`, and static functions turn that into the current
 * preset, the note and the menu entries, so these can be made without a bar. Menu actions hold
 * copies of the views and ask whether they are live when picked, not when the menu is built.
 * Renaming runs from `startRename` through the field's event filter to `submit` or straight to
 * `endRename`, which brings the row back.
 */
#include "app/ui/panel/preset_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedLayout>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/help/info_button.h"
#include "app/ui/help/tip_why.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/panel/panel_model.h"
#include "app/ui/panel/plugin_switches.h"
#include "app/ui/panel/preset_about.h"
#include "app/ui/panel/undo_redo_buttons.h"
#include "app/ui/windowing/binding.h"
#include "app/usage/analytics.h"

namespace korvel::app {

namespace {

QString qtText(const std::string& utf8) { return QString::fromStdString(utf8); }

// The common shape of the actions menu's rows. Traits that few rows have, such as the destructive
// look or a shortcut, are set on the finished entry by the caller.
ui::PopUpEntry action(const char* title, std::optional<ui::Icon> icon, bool enabled, std::function<void()> act,
                      std::optional<QString> help = std::nullopt) {
    ui::PopUpItem row;
    row.title = say(title);
    row.icon = icon;
    row.enabled = enabled;
    row.help = std::move(help);
    row.action = std::move(act);
    return ui::PopUpEntry::item(std::move(row));
}

// Runs a command of the source when it is set.
template <class F, class... A>
void run(const F& command, A&&... args) {
    // Calling an empty `std::function` throws, hence the test.
    if (command) command(std::forward<A>(args)...);
}

}  // namespace

// The values are matched to the fields by position, so a field added to or moved in `Reads` must
// change place here too.
PresetBar::Reads PresetBar::Reads::of(const PanelSource& s) {
    return {s.enabled,       s.presets,        s.graph,           s.sound.output, s.analytics,
            s.sound.plugins, s.windows, s.chooseImportFile, s.chooseExportFile};
}

// Views that are not live count as no playing id and an empty list. The preset is returned as a
// copy, so a caller can keep it while the stored list changes.
std::optional<Preset> PresetBar::current(const Reads& source) {
    const std::string playing = source.windows.live() ? source.windows->playingPresetID() : std::string();
    const PresetList& listed = source.presets.live() ? source.presets->presets() : PresetList::none();
    if (const Preset* found = playingPreset(listed, playing)) return *found;
    return std::nullopt;
}

// This follows the preset in view on the graph, whereas `current` follows the one that plays, so
// the two need not describe the same preset.
std::optional<PresetNote> PresetBar::note(const Reads& source) {
    // The preset in view: as a band drag on the graph began, while one runs.
    auto preset = source.graph->inView();
    if (!preset) return std::nullopt;
    auto output = source.output.live() ? source.output->currentOutput() : std::nullopt;
    // A source without an `enabled` function counts as switched on. An output that cannot be read
    // is passed on as none.
    return PresetNote::of(*preset, PresetNote::isCorrection(*preset, output), !source.enabled || source.enabled());
}

// Goes over the list twice, built-in presets in the first pass and the user's own in the second,
// which keeps the stored order within each group. Own A, built-in B, own C, built-in D come out as
// B, D, A, C.
std::vector<ui::PopUpEntry> PresetBar::presetEntries(const Reads& source, Kind kind) {
    const PresetList& listed = source.presets.live() ? source.presets->presets() : PresetList::none();
    const std::string playing = source.windows.live() ? source.windows->playingPresetID() : std::string();
    // The kind's presets, built-in ones first, each entry holding its preset's id alone:
    // the preset itself is looked up when picked.
    std::vector<ui::PopUpEntry> entries{ui::PopUpEntry::heading(say(kind == Kind::graphic ? "10-band presets" : "Parametric presets"))};
    // Room for the presets plus the heading, the separator and the credit line; presets of the
    // other kind merely leave some of it unused.
    entries.reserve(listed.size() + 3);
    for (bool builtin : {true, false})
        for (const Preset& p : listed) {
            if (p.kind != kind || p.builtin != builtin) continue;
            ui::PopUpItem row;
            row.title = qtText(p.name);
            row.ticked = p.id == playing;
            row.action = [presets = source.presets, analytics = source.analytics, id = p.id] {
                if (!presets.live()) return;
                // The event is made from the stored preset before selecting, so the pointer from
                // the lookup is not used after the store has been changed. If the preset went away
                // while the menu was open, no event is sent.
                std::optional<AnalyticsEvent> picked;
                if (analytics && analytics->capture) {
                    if (const Preset* p = presets->presets().find(id)) picked = events::presetSelected(*p);
                }
                presets->select(id);
                // Sent after the selection; `picked` is set only if the capture function was there
                // a moment ago.
                if (picked) analytics->capture(*picked);
            };
            entries.push_back(ui::PopUpEntry::item(std::move(row)));
        }
    if (kind == Kind::graphic) {
        entries.push_back(ui::PopUpEntry::separator());
        entries.push_back(ui::PopUpEntry::note(say("Built-in 10-band presets by the korvel sound team (CC BY 4.0)")));
    }
    return entries;
}

// With no preset in view, Parametric is the ticked kind, the same fallback that the preset pop-up
// uses for its list.
ui::PopUpEntry PresetBar::typeRow(const Reads& source) {
    auto shown = source.graph->inView();
    const Kind now = shown ? shown->kind : Kind::parametric;
    const QString help = say("Parametric has bands you place yourself. 10-band has ten sliders at fixed frequencies. "
                             "Each keeps its own preset, so switching loses nothing");
    std::vector<ui::PopUpEntry> kinds;
    for (auto [kind, title] : {std::pair{Kind::parametric, "Parametric"}, std::pair{Kind::graphic, "10-Band"}}) {
        ui::PopUpItem row;
        row.title = say(title);
        row.ticked = kind == now;
        row.help = help;
        row.action = [presets = source.presets, kind = kind] {
            if (presets.live()) presets->setMode(kind);
        };
        kinds.push_back(ui::PopUpEntry::item(std::move(row)));
    }
    return ui::PopUpEntry::sideList(say("EQ Type"), ui::Icon::parametric, help, std::move(kinds));
}

// Which rows are enabled is settled when the list is made, from `current` and the source's
// commands. The actions themselves are checked again when they run.
std::vector<ui::PopUpEntry> PresetBar::moreEntries(const Reads& source, const std::optional<Preset>& current,
                                                   std::function<void()> rename) {
    using ui::Icon;
    // Rename and Delete are open to the user's own presets alone; with no current preset both are
    // disabled.
    const bool own = current && !current->builtin;
    std::vector<ui::PopUpEntry> entries;
    entries.push_back(action("New Preset", Icon::add, true, [presets = source.presets] {
        if (presets.live()) presets->newPreset(std::nullopt);
    }));
    entries.push_back(action("Duplicate", Icon::duplicate, true, [presets = source.presets] {
        if (presets.live()) presets->duplicate(std::nullopt);
    }));
    entries.push_back(action("Rename…", Icon::rename, own, std::move(rename)));
    entries.push_back(ui::PopUpEntry::separator());
    entries.push_back(action("Headphone Correction…", Icon::headphones, true, [windows = source.windows, analytics = source.analytics] {
        if (windows.live()) windows->browseHeadphones(true);
        if (analytics && analytics->capture) analytics->capture(events::autoeqOpened());
    }));
    entries.push_back(typeRow(source));
    entries.push_back(action("Import from Clipboard", Icon::paste, true, [presets = source.presets] {
        if (presets.live()) presets->importClipboard();
    },
                             say("Paste Equalizer APO or AutoEq ParametricEQ.txt text. Preamp lines are ignored: korvel "
                                 "sets headroom itself")));
    // Without a file chooser the row stays in the menu but is disabled.
    entries.push_back(action("Import from File…", Icon::importFile, static_cast<bool>(source.chooseImportFile),
                             [choose = source.chooseImportFile] { run(choose); },
                             say("An Equalizer APO, AutoEq or REW filter file, or a .korvel preset. Preamp lines are "
                                 "ignored: korvel sets headroom itself")));
    // Export needs both a preset to save and a chooser to save it with.
    entries.push_back(action("Export Preset…", Icon::exportFile, current && source.chooseExportFile,
                             [choose = source.chooseExportFile] { run(choose); },
                             say("Save this preset for Equalizer APO or AutoEq, Wavelet's GraphicEQ, or as a .korvel "
                                 "file")));
    entries.push_back(action("Manage Presets…", Icon::managePresets, true, [windows = source.windows] {
        if (windows.live()) windows->openManagePresets();
    }));
    ui::PopUpEntry remove = action("Delete Preset", Icon::remove, own, [presets = source.presets] {
        if (presets.live()) presets->deleteSelected();
    });
    // The entry wraps one of several kinds of row; `action` always makes an item, so this
    // `std::get` cannot throw.
    std::get<ui::PopUpItem>(remove.kind).destructive = true;
    entries.push_back(std::move(remove));
    entries.push_back(ui::PopUpEntry::separator());
    // When the plugin view is not live the row gets an empty list, so it has no plugin to name,
    // and it still leads to the settings.
    entries.push_back(PluginSwitches::moreRow(source.stages.live() ? source.stages->hostedList() : std::vector<PluginInfo>{},
                                              [windows = source.windows] {
                                                  if (windows.live()) windows->openSettings(SettingsTab::plugins);
                                              }));
    ui::PopUpEntry settings = action("Settings…", Icon::settings, true, [windows = source.windows] {
        if (windows.live()) windows->openSettings(std::nullopt);
    });
    std::get<ui::PopUpItem>(settings.kind).shortcut = QStringLiteral("Ctrl+,");
    entries.push_back(std::move(settings));
    return entries;
}

// The menus and the title read `source_` each time they are asked, so the closures below capture
// `this` instead of a preset.
PresetBar::PresetBar(const PanelSource& source, Executor& main, PanelModel* panel, QWidget* parent)
    : QWidget(parent), source_(Reads::of(source)) {
    auto* stack = new QStackedLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    row_ = new QWidget(this);
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto name = [this] {
        auto shown = current(source_);
        return shown ? qtText(shown->name) : say("Preset");
    };
    // Lists the presets of the playing preset's kind, looked up anew when the pop-up asks for its
    // entries.
    preset_ = new ui::PopUpListButton(
        say("Preset"), name,
        [this] {
            auto shown = current(source_);
            return presetEntries(source_, shown ? shown->kind : Kind::parametric);
        },
        ui::PopUpListButton::Look::field(ui::PopUpStyle::Size::regular), ui::Theme::Menu::width, row_);
    preset_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(preset_, 1);
    // Outside the panel the bar has a bubble of its own.
    std::shared_ptr<ui::HelpBubble> bubble = panel ? panel->help : std::make_shared<ui::HelpBubble>();
    about_ = new ui::InfoButton(
        bubble, say("About this preset"), {}, true,
        [this, panel, held = bubble.get()]() -> QWidget* {
            auto said = note(source_);
            // The note can be gone by the time the card is made; an empty one still gives the
            // bubble a card to show.
            if (!said) said = PresetNote{};
            return new PresetAbout(*said, source_.presets, source_.graph, panel, held, ui::TipWhy::maxHeight(nullptr));
        },
        row_);
    row->addWidget(about_);
    undoRedo_ = new UndoRedoButtons(source.presets, main, row_);
    // Hidden until `setTweak` says that the tweak page is up.
    undoRedo_->hide();
    row->addWidget(undoRedo_);
    actions_ = new ui::PopUpListButton(
        say("Preset actions"), ui::Icon::more,
        [this] { return moreEntries(source_, current(source_), [this] { startRename(); }); }, ui::Theme::Menu::wide,
        row_);
    actions_->setToolTip(say("Preset actions"));
    row->addWidget(actions_);
    stack->addWidget(row_);

    field_ = new QLineEdit(this);
    field_->setPlaceholderText(say("Preset name"));
    field_->setAccessibleName(say("Preset name"));
    // The filter sees the field's keys before the field does, which is how Return and Escape get
    // their meaning here.
    field_->installEventFilter(this);
    stack->addWidget(field_);
    stack->setCurrentWidget(row_);

    // Brings everything the row shows about the preset up to date in one pass: tooltip, title, and
    // the info button with its description.
    app::bind(*this, main, [this] {
        auto shown = current(source_);
        preset_->setToolTip(shown ? qtText(shown->name) : QString());
        // The button reads its title when drawn: redrawn when the title changes.
        const QString title = shown ? qtText(shown->name) : say("Preset");
        // `update` is skipped while the title is unchanged, so other changes to the store do not
        // redraw the button. The remembered title starts out empty, so the first pass redraws it.
        if (title != presetTitle_) {
            presetTitle_ = title;
            preset_->update();
        }
        auto said = note(source_);
        // The button goes when there is no note, and its description is then set to an empty text.
        about_->setVisible(said.has_value());
        QStringList lines;
        if (said)
            for (const std::string& line : said->lines()) lines << qtText(line);
        about_->setAccessibleDescription(lines.join(' '));
    });
}

void PresetBar::setTweak(bool tweak) { undoRedo_->setVisible(tweak); }

// The stack itself is the state: no separate flag has to be kept in step. The cast relies on the
// constructor having installed a `QStackedLayout` as this widget's layout.
bool PresetBar::renaming() const {
    return static_cast<QStackedLayout*>(layout())->currentWidget() == field_;
}

// Does nothing when no listed preset is playing. The old name is put in fully selected, so typing
// replaces it at once.
void PresetBar::startRename() {
    auto shown = current(source_);
    if (!shown) return;
    field_->setText(qtText(shown->name));
    // The field has to be the visible face before it is given the focus, as a hidden widget cannot
    // take it right away.
    static_cast<QStackedLayout*>(layout())->setCurrentWidget(field_);
    field_->selectAll();
    field_->setFocus(Qt::OtherFocusReason);
}

// The common end of a kept and a dropped name. The focus moves to the preset button because the
// field that had it is now hidden; text left in the field is overwritten by the next
// `startRename`.
void PresetBar::endRename() {
    static_cast<QStackedLayout*>(layout())->setCurrentWidget(row_);
    preset_->setFocus(Qt::OtherFocusReason);
}

void PresetBar::submit() {
    // Spaces and tabs around the name go; line breaks stay.
    QString name = field_->text();
    auto blank = [](QChar c) { return c == ' ' || c == '\t'; };
    // `from` is the first character kept and `to` is one past the last. For "  Warm " they end at
    // 2 and 6, which leaves "Warm". A name of blanks alone makes them meet, and the result is
    // empty.
    qsizetype from = 0, to = name.size();
    while (from < to && blank(name[from])) ++from;
    while (to > from && blank(name[to - 1])) --to;
    name = name.mid(from, to - from);
    // An empty name changes nothing, and renaming ends all the same, so Return always closes the
    // field.
    if (!name.isEmpty() && source_.presets.live())
        source_.presets->edit(false, [kept = name.toStdString()](Preset& p) { p.name = kept; });
    endRename();
}

// Returning true swallows the key, so the field never gets it. Other keys and events go on to the
// field as usual; losing the focus is not handled, so it does not end the renaming.
bool PresetBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Qt reports the main Return key and the keypad's Enter as different keys; both submit.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            submit();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            endRename();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvel::app
