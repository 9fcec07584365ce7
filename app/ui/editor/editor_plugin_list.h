#pragma once
// `EditorPluginList`: the Plugins side of the preset editor's left column. One row per
// sound card, grouped as the panel's sound drawer groups them (Sound, Correction, Output;
// the limiter has no row), each with a dot that is solid while its plugin is on and a
// hollow ring while it is off; clicking a row picks its card (the editor then shows that
// card's controls). "More plugins…" below the rows opens the Plugins tab of Settings. The
// list sends nothing to the daemon. Main thread only.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/held_view.h"
#include "app/store/sources/sound_card_source.h"
#include "app/store/store_rules.h"

namespace korvel::app::ui {

class ListRow;
class TextLink;

class EditorPluginList final : public QWidget {
public:
    // `pick`: a row was clicked (also the picked one); `more`: the link was clicked.
    EditorPluginList(HeldView<PluginCardsView> source, Executor& main, std::function<void(SoundCard)> pick,
                     std::function<void()> more, QWidget* parent = nullptr);

    // The card drawn as picked.
    void setPicked(std::optional<SoundCard> card);
    ListRow* row(SoundCard card) const;
    // The cards listed, in order, and the group headings shown.
    std::vector<SoundCard> cards() const;
    std::vector<QString> headings() const { return headings_; }
    // Whether the row's dot is solid (its plugin is on).
    bool lit(SoundCard card) const;
    TextLink& morePlugins() const { return *more_; }

private:
    HeldView<PluginCardsView> source_;
    std::vector<std::pair<SoundCard, ListRow*>> rows_;
    std::vector<QString> headings_;
    TextLink* more_ = nullptr;
};

}  // namespace korvel::app::ui
