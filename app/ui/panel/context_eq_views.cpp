#include "app/ui/panel/context_eq_views.h"

#include <map>
#include <set>
#include <utility>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/popup/changed_span.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/kit/text/qs.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

namespace {

// How a name reads to a user: its letters and digits, in one case ("Hip Hop" and
// "Hip-Hop" read alike).
QString heard(const std::string& name) {
    QString out;
    for (QChar c : qs(name))
        if (c.isLetterOrNumber()) out += c.toCaseFolded();
    return out;
}

// A preset's item title: its name, followed by its kind where another preset's name reads
// the same (`shared`), as the built-in 10-band and parametric designs of one style do.
QString itemTitle(const Preset& preset, bool shared) {
    QString title = qs(preset.name);
    return shared ? say(preset.kind == Kind::graphic ? "%1 (10-band)" : "%1 (Parametric)").arg(title) : title;
}

// The kept titles made to follow `presets`: the rows of the stretch that changed are read
// again, and a row elsewhere only when its name turns to be shared or alone by the change.
// The rows whose titles changed outside that stretch are returned.
std::vector<std::size_t> followTitles(ContextEQMenu::Kept& kept, const PresetList& presets, const ui::ChangedSpan& change) {
    if (kept.heard.empty()) {
        // The first list: read whole, with no titles elsewhere to change.
        kept.heard.reserve(presets.size());
        for (const Preset& p : presets) ++kept.named[kept.heard.emplace_back(heard(p.name))];
        kept.titles.reserve(presets.size());
        for (std::size_t i = 0; i < presets.size(); ++i) kept.titles.push_back(itemTitle(presets[i], kept.named[kept.heard[i]] > 1));
        return {};
    }
    std::map<QString, int> was;  // the counts the change touches, before it
    auto count = [&](const QString& key, int by) {
        int& n = kept.named[key];
        was.try_emplace(key, n);
        n += by;
        if (n == 0) kept.named.erase(key);
    };
    const auto at = static_cast<std::ptrdiff_t>(change.at);
    for (std::size_t i = change.at; i < change.at + change.before; ++i) count(kept.heard[i], -1);
    std::vector<QString> keys;
    keys.reserve(change.after);
    for (std::size_t i = change.at; i < change.at + change.after; ++i) count(keys.emplace_back(heard(presets[i].name)), 1);
    kept.heard.erase(kept.heard.begin() + at, kept.heard.begin() + at + static_cast<std::ptrdiff_t>(change.before));
    kept.heard.insert(kept.heard.begin() + at, keys.begin(), keys.end());
    auto shared = [&](const QString& key) {
        auto found = kept.named.find(key);
        return found != kept.named.end() && found->second > 1;
    };
    std::vector<QString> titles;
    titles.reserve(change.after);
    for (std::size_t i = 0; i < change.after; ++i) titles.push_back(itemTitle(presets[change.at + i], shared(keys[i])));
    kept.titles.erase(kept.titles.begin() + at, kept.titles.begin() + at + static_cast<std::ptrdiff_t>(change.before));
    kept.titles.insert(kept.titles.begin() + at, titles.begin(), titles.end());
    std::set<QString> turned;
    for (const auto& [key, before] : was)
        if ((before > 1) != shared(key)) turned.insert(key);
    std::vector<std::size_t> retitled;
    if (turned.empty()) return retitled;
    for (std::size_t i = 0; i < kept.heard.size(); ++i) {
        if (i >= change.at && i < change.at + change.after) continue;
        if (!turned.contains(kept.heard[i])) continue;
        kept.titles[i] = itemTitle(presets[i], shared(kept.heard[i]));
        retitled.push_back(i);
    }
    return retitled;
}

// Preset `i`'s greyed item, standing for its id.
ui::PopUpEntry greyedItem(const ContextEQMenu::Kept& kept, const PresetList& presets, std::size_t i) {
    ui::PopUpItem item;
    item.title = kept.titles[i];
    item.enabled = false;
    item.value = presets[i].id;
    return ui::PopUpEntry::item(std::move(item));
}

ui::PopUpEntries greyedItems(const ContextEQMenu::Kept& kept, const PresetList& presets) {
    std::vector<ui::PopUpEntry> items;
    items.reserve(presets.size());
    for (std::size_t i = 0; i < presets.size(); ++i) items.push_back(greyedItem(kept, presets, i));
    return ui::PopUpEntries::chunked(std::move(items));
}

// How a greyed item becomes one that assigns its preset under `scope`. The pick asks the
// view for the scope's key when it runs, so that a pick after the track changed assigns
// the new track.
std::shared_ptr<const ui::PopUpChunk::Derivation> assigning(const HeldView<ContextEQView>& source, ContextScope scope) {
    auto make = [source, scope](const ui::PopUpEntry& greyed) {
        ui::PopUpEntry entry = greyed;
        if (auto* item = std::get_if<ui::PopUpItem>(&entry.kind)) {
            item->enabled = true;
            item->action = [source, scope, id = item->value] {
                if (!source.live()) return;
                if (auto now = source->contextKey(scope)) source->assignContext(scope, *now, id);
            };
        }
        return entry;
    };
    return std::make_shared<const ui::PopUpChunk::Derivation>(ui::PopUpChunk::Derivation{true, std::move(make)});
}

// The kept titles and greyed items made to follow the store's list, in proportion to what
// changed; the derived runs follow them at the next opening.
void follow(ContextEQMenu::Kept& kept, const PresetList& presets) {
    if (kept.list && kept.list->sameRows(presets)) return;
    if (!kept.list) {
        kept.heard.clear();
        kept.named.clear();
        kept.titles.clear();
        kept.items.clear();
        kept.greyed.reset();
    }
    const ui::ChangedSpan change =
        kept.list ? ui::changedSpan(kept.list->rows(), presets.rows()) : ui::ChangedSpan{0, 0, presets.size()};
    const std::vector<std::size_t> retitled = followTitles(kept, presets, change);
    if (kept.greyed) {
        std::vector<ui::PopUpEntry> fresh;
        fresh.reserve(change.after);
        for (std::size_t i = change.at; i < change.at + change.after; ++i) fresh.push_back(greyedItem(kept, presets, i));
        kept.greyed = kept.greyed->spliced(change.at, change.before, std::move(fresh));
        for (std::size_t i : retitled) kept.greyed = kept.greyed->with(i, greyedItem(kept, presets, i));
    }
    kept.list = presets;
}

}  // namespace

QString ContextEQMenu::backTitle(ContextEQView& source) {
    if (const Preset* p = source.presets().find(source.selectedID())) return "Back to " + qs(p->name);
    return "Back to Baseline";
}

ui::PopUpEntries ContextEQMenu::entries(const HeldView<ContextEQView>& source) {
    Kept once;
    return entries(source, once);
}

ui::PopUpEntries ContextEQMenu::entries(const HeldView<ContextEQView>& source, Kept& kept) {
    using ui::PopUpEntry;
    using ui::PopUpItem;
    // The lines made for this opening, between the kept runs of items shared as they are.
    ui::PopUpEntries shown;
    std::vector<PopUpEntry> out;
    if (!source.live()) return shown;
    const std::optional<NowPlayingFormat> now = source->nowPlaying();
    if (now && now->title) {
        out.push_back(PopUpEntry::heading(say("Now Playing")));
        out.push_back(PopUpEntry::note(qs(*now->title)));
        if (now->artist) out.push_back(PopUpEntry::note(qs(*now->artist)));
    }
    out.push_back(PopUpEntry::note(qs(source->contextStatus())));
    if (auto note = source->contextAssignmentNote()) out.push_back(PopUpEntry::note(qs(note->text)));
    if (source->overlay()) {
        PopUpItem back;
        back.title = backTitle(*source);
        back.help = say("Use the baseline preset until the next track");
        back.action = [source] {
            if (source.live()) source->backToBaseline();
        };
        out.push_back(PopUpEntry::item(std::move(back)));
    }
    const bool compilation = now && now->identity && now->identity->compilation.value_or(false);
    const PresetList& presets = source->presets();
    follow(kept, presets);
    if (!kept.greyed) kept.greyed = greyedItems(kept, presets);
    const std::optional<ContextEQSettings> rules = source->autoPresetRules();
    for (ContextScope scope : allContextScopes) {
        if (scope == ContextScope::artist && compilation) continue;
        out.push_back(PopUpEntry::heading(qs(source->contextAssignmentLabel(scope))));
        const std::optional<std::string> key = source->contextKey(scope);
        shown.append(std::exchange(out, {}));
        if (key) {
            auto& how = kept.assigning[scope];
            if (!how) how = assigning(source, scope);
            ui::PopUpEntries& items = kept.items[scope];
            items = ui::PopUpEntries::derived(*kept.greyed, how, items);
            shown.append(items);
        } else {
            shown.append(*kept.greyed);
        }
        if (key && rules) {
            ContextEQSettings copy = *rules;
            if (scopeMap(copy, scope).contains(*key)) {
                PopUpItem remove;
                remove.title = say("Remove Assignment");
                remove.action = [source, scope] {
                    if (!source.live()) return;
                    if (auto now = source->contextKey(scope); now && source->autoPresetRules())
                        source->assignContext(scope, *now, std::nullopt);
                };
                out.push_back(PopUpEntry::item(std::move(remove)));
            }
        }
    }
    out.push_back(PopUpEntry::separator());
    PopUpItem all;
    all.title = say("All Auto Presets\u2026");
    all.enabled = source->contextEQAvailable();
    all.action = [source] {
        if (source.live()) source->openAutoPresets();
    };
    out.push_back(PopUpEntry::item(std::move(all)));
    shown.append(std::move(out));
    return shown;
}

ContextEQNowPlaying::ContextEQNowPlaying(HeldView<ContextEQView> source, Executor& main, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(new InkText(say("Now Playing"), ui::Theme::TextSize::caption, ui::Theme::inkSecondary, QFont::Normal, this));
    title_ = new InkText({}, ui::Theme::TextSize::small, ui::Theme::ink, QFont::Normal, this);
    lines->addWidget(title_);
    row->addLayout(lines, 1);
    assign_ = new ui::PopUpListButton(
        say("Assign Preset"), [] { return say("Assign Preset"); },
        [this] { return ContextEQMenu::entries(source_, kept_); }, ui::PopUpListButton::Look::field(ui::PopUpStyle::Size::regular),
        ui::Theme::Menu::width, this);
    assign_->setObjectName("context-eq.assign");
    assign_->setToolTip(say("Assign a preset to this track, album or artist"));
    row->addWidget(assign_);
    bind(*this, main, [this] {
        setVisible(source_.live() && source_->contextEQAvailable());
        const auto now = source_.live() ? source_->nowPlaying() : std::nullopt;
        // A track's title keeps to one line; the sentence said when nothing is known is
        // wider than the room beside the button, and wraps rather than lose its end.
        const bool titled = now && now->title;
        title_->setCut(titled ? InkText::Cut::tail : InkText::Cut::wrap);
        title_->setText(titled ? qs(*now->title) : say("Can't tell what's playing, so the usual preset plays."));
    });
    // The presets' names measured off the main thread once the store lists them, so that
    // the menu's first opening finds its titles measured (later changes bring a few).
    bind(*this, main, [this] {
        if (measuredAhead_ || !source_.live() || source_->presets().empty()) return;
        measuredAhead_ = ui::PopUpListHost::measureAhead(
            [presets = source_->presets()] {
                std::vector<QString> titles;
                titles.reserve(presets.size());
                for (const Preset& preset : presets) titles.push_back(qs(preset.name));
                return titles;
            },
            assign_);
    });
}

QString ContextEQNowPlaying::line() const { return title_->text(); }

ContextEQLabel::ContextEQLabel(HeldView<ContextEQView> source, Executor& main, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    status_ = new InkText({}, ui::Theme::TextSize::caption, ui::Theme::inkSecondary, QFont::Normal, this);
    column->addWidget(status_);
    back_ = new ui::ActionButton(ui::ActionButton::Kind::control, {}, 22, false, this);
    back_->setObjectName("context-eq.back");
    back_->onActivate = [this] {
        if (source_.live()) source_->backToBaseline();
    };
    column->addWidget(back_, 0, Qt::AlignLeft);
    bind(*this, main, [this] {
        const bool playing = source_.live() && source_->overlay().has_value();
        setVisible(playing);
        if (!playing) return;
        status_->setText(qs(source_->contextStatus()));
        back_->setText(ContextEQMenu::backTitle(*source_));
    });
}

}  // namespace korvel::app
