#include "app/ui/panel/context_eq_views.h"

#include <map>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/popup/popup_list_button.h"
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

// Each preset's item title: its name, followed by its kind where another preset's name
// reads the same, as the built-in 10-band and parametric designs of one style do.
std::vector<QString> itemTitles(const PresetList& presets) {
    std::map<QString, int> named;
    std::vector<QString> keys;
    keys.reserve(presets.size());
    for (const Preset& p : presets) ++named[keys.emplace_back(heard(p.name))];
    std::vector<QString> out;
    out.reserve(presets.size());
    for (std::size_t i = 0; i < presets.size(); ++i) {
        QString title = qs(presets[i].name);
        if (named[keys[i]] > 1)
            title = say(presets[i].kind == Kind::graphic ? "%1 (10-band)" : "%1 (Parametric)").arg(title);
        out.push_back(std::move(title));
    }
    return out;
}

}  // namespace

QString ContextEQMenu::backTitle(ContextEQView& source) {
    if (const Preset* p = source.presets().find(source.selectedID())) return "Back to " + qs(p->name);
    return "Back to Baseline";
}

std::vector<ui::PopUpEntry> ContextEQMenu::entries(const HeldView<ContextEQView>& source) {
    Kept once;
    return entries(source, once);
}

std::vector<ui::PopUpEntry> ContextEQMenu::entries(const HeldView<ContextEQView>& source, Kept& kept) {
    using ui::PopUpEntry;
    using ui::PopUpItem;
    std::vector<PopUpEntry> out;
    out.reserve(3 * (source.live() ? source->presets().size() : 0) + 16);
    if (!source.live()) return out;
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
    if (!kept.list || !kept.list->sameRows(presets)) {
        kept.list = presets;
        kept.titles = itemTitles(presets);
        kept.items.clear();
    }
    const std::optional<ContextEQSettings> rules = source->autoPresetRules();
    for (ContextScope scope : allContextScopes) {
        if (scope == ContextScope::artist && compilation) continue;
        out.push_back(PopUpEntry::heading(qs(source->contextAssignmentLabel(scope))));
        const std::optional<std::string> key = source->contextKey(scope);
        auto made = kept.items.find(scope);
        if (made == kept.items.end() || made->second.first != key.has_value()) {
            std::vector<PopUpEntry> items;
            items.reserve(presets.size());
            for (std::size_t i = 0; i < presets.size(); ++i) {
                PopUpItem item;
                item.title = kept.titles[i];
                item.enabled = key.has_value();
                item.action = [source, scope, id = presets[i].id] {
                    if (!source.live()) return;
                    if (auto now = source->contextKey(scope)) source->assignContext(scope, *now, id);
                };
                items.push_back(PopUpEntry::item(std::move(item)));
            }
            made = kept.items.insert_or_assign(scope, std::make_pair(key.has_value(), std::move(items))).first;
        }
        out.insert(out.end(), made->second.second.begin(), made->second.second.end());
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
    return out;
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
