#include "app/ui/panel/context_eq_views.h"

#include <algorithm>
#include <map>
#include <thread>
#include <unordered_map>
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

// The words a title adds for a preset's kind, read on the main thread for a run made aside.
struct Kinds {
    QString graphic = say("%1 (10-band)");
    QString parametric = say("%1 (Parametric)");
};

// Preset `preset`'s greyed item, standing for its id: titled with its name, followed by its
// kind where another preset's name reads the same (`shared`), as the built-in 10-band and
// parametric designs of one style do.
ui::PopUpEntry greyedItem(const Preset& preset, bool shared, const Kinds& kinds) {
    ui::PopUpItem item;
    item.title = shared ? (preset.kind == Kind::graphic ? kinds.graphic : kinds.parametric).arg(qs(preset.name)) : qs(preset.name);
    item.enabled = false;
    item.value = preset.id;
    return ui::PopUpEntry::item(std::move(item));
}

// The greyed run of `presets`, made whole (on any thread).
ContextEQMenu::Greyed madeWhole(const PresetList& presets, const Kinds& kinds) {
    ContextEQMenu::Greyed greyed{presets, {}, {}, std::this_thread::get_id()};
    std::vector<QString> keys;
    keys.reserve(presets.size());
    for (const Preset& p : presets) greyed.named[keys.emplace_back(heard(p.name))].push_back(p.id);
    std::vector<ui::PopUpEntry> items;
    items.reserve(presets.size());
    for (std::size_t i = 0; i < presets.size(); ++i) items.push_back(greyedItem(presets[i], greyed.named[keys[i]].size() > 1, kinds));
    greyed.items = ui::PopUpEntries::chunked(std::move(items));
    return greyed;
}

// `greyed` made to follow `presets`: the items of the stretch of rows that changed are
// made again, and a row elsewhere only when its name turns to be shared or alone by the
// change (found by its id: a name that turns is read so by one row outside the stretch at
// most). Returns how many items it made.
std::size_t followed(ContextEQMenu::Greyed& greyed, const PresetList& presets, const Kinds& kinds) {
    const ui::ChangedSpan change = ui::changedSpan(greyed.list.rows(), presets.rows());
    auto& named = greyed.named;
    std::unordered_map<QString, std::size_t> was;  // how many rows read so, of the names the change touches, before it
    for (std::size_t i = change.at; i < change.at + change.before; ++i) {
        const Preset& gone = greyed.list[i];
        const QString key = heard(gone.name);
        auto found = named.find(key);
        if (found == named.end()) continue;
        was.try_emplace(key, found->second.size());
        std::vector<std::string>& ids = found->second;
        if (auto id = std::ranges::find(ids, gone.id); id != ids.end()) ids.erase(id);
        if (ids.empty()) named.erase(found);
    }
    std::vector<QString> keys;
    keys.reserve(change.after);
    for (std::size_t i = change.at; i < change.at + change.after; ++i) {
        const QString& key = keys.emplace_back(heard(presets[i].name));
        auto& ids = named[key];
        was.try_emplace(key, ids.size());
        ids.push_back(presets[i].id);
    }
    auto shared = [&](const QString& key) {
        auto found = named.find(key);
        return found != named.end() && found->second.size() > 1;
    };
    std::vector<ui::PopUpEntry> fresh;
    fresh.reserve(change.after);
    for (std::size_t i = 0; i < change.after; ++i) fresh.push_back(greyedItem(presets[change.at + i], shared(keys[i]), kinds));
    std::size_t made = fresh.size();
    greyed.items = greyed.items.spliced(change.at, change.before, std::move(fresh));
    for (const auto& [key, before] : was) {
        if ((before > 1) == shared(key)) continue;
        auto found = named.find(key);
        if (found == named.end()) continue;
        for (const std::string& id : found->second) {
            const std::optional<std::size_t> at = presets.indexOf(id);
            if (!at || (*at >= change.at && *at < change.at + change.after)) continue;
            greyed.items = greyed.items.with(*at, greyedItem(presets[*at], shared(key), kinds));
            ++made;
        }
    }
    greyed.list = presets;
    return made;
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

}  // namespace

void ContextEQMenu::Kept::prepare(const PresetList& presets) {
    if (ahead_.valid() || presets.empty()) return;
    // A run kept is made whole again aside only when most of it would be made again (the
    // store of another korveld); a few rows changed are made at the next opening.
    if (greyed_ && changedSince(presets).after < std::max(kAside, presets.size() / 2)) return;
    ahead_ = Aside<Greyed>([presets, kinds = Kinds{}] { return madeWhole(presets, kinds); });
}

ui::ChangedSpan ContextEQMenu::Kept::changedSince(const PresetList& presets) {
    if (seen_.sameRows(presets)) return since_;
    const std::optional<std::size_t> at = presets.replacedFrom(seen_);
    seen_ = presets;
    if (greyed_->list.sameRows(presets)) {
        since_ = {};
    } else if (at && since_.empty()) {
        since_ = {*at, 1, 1};
    } else if (at) {
        // The rows after the stretch stand as many places apart in both lists.
        const std::size_t from = std::min(since_.at, *at);
        const std::size_t to = std::max(since_.at + since_.after, *at + 1);
        const std::size_t after = presets.size() - to;
        since_ = {from, greyed_->list.size() - after - from, to - from};
    } else {
        ++walks_;
        since_ = ui::changedSpan(greyed_->list.rows(), presets.rows());
    }
    return since_;
}

void ContextEQMenu::Kept::restartSince() {
    seen_ = greyed_->list;
    since_ = {};
}

void ContextEQMenu::Kept::takeAhead(bool waiting) {
    if (!ahead_.valid() || (!waiting && !ahead_.ready())) return;
    greyed_ = ahead_.take();
    made_ += greyed_->list.size();
    restartSince();
}

const ContextEQMenu::Greyed* ContextEQMenu::Kept::greyed() {
    takeAhead(false);
    return greyed_ ? &*greyed_ : nullptr;
}

const ui::PopUpEntries& ContextEQMenu::Kept::follow(const PresetList& presets) {
    takeAhead(true);
    if (!greyed_) {
        greyed_ = madeWhole(presets, Kinds{});
        made_ += presets.size();
        restartSince();
    } else if (!greyed_->list.sameRows(presets)) {
        made_ += followed(*greyed_, presets, Kinds{});
        restartSince();
    }
    return greyed_->items;
}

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
    const ui::PopUpEntries& greyed = kept.follow(presets);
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
            items = ui::PopUpEntries::derived(greyed, how, items);
            shown.append(items);
        } else {
            shown.append(greyed);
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
    // The menu's greyed run made, and the presets' names measured, off the main thread once
    // the store lists them, so that the menu's first opening finds them made and measured
    // (later changes bring a few).
    bind(*this, main, [this] {
        if (!source_.live() || source_->presets().empty()) return;
        kept_.prepare(source_->presets());
        if (measuredAhead_) return;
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
