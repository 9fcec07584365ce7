#pragma once
// The tone card's controls: the quick sliders (Bass, Mids or Low and High mids, Treble,
// Tilt); while fine tune is open, each shelf's turn frequency and shape (with its slope
// and Q when the shape is Custom), the mids bells and where the tilt turns, and a hint
// that the graph's handles do the same; below, the link that adds or removes the second
// mids band and the fine-tune disclosure. What is offered follows the installed tone
// plugin. Every value shown is read back from the store, so the card shows changes made
// elsewhere too; every edit goes through the source. A shelf whose slope or Q the user
// edited by hand stays Custom until fine tune closes or the settings change elsewhere.
// Main thread only.

#include <functional>
#include <set>
#include <tuple>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sound_cards.h"
#include "app/store/sources/tone_source.h"
#include "app/ui/kit/controls/binding.h"
#include "app/ui/kit/motion/animated.h"
#include "app/ui/kit/popup/popup_entry.h"
#include "app/ui/panel/tone_sliders.h"

class QGridLayout;

namespace korvel::app {

class InkText;
class MoreOptions;

namespace ui {
class PopUpListButton;
class TextLink;
}  // namespace ui

struct ToneShapeItems {
    // Gentle, Steep, Bump (when the plugin knows the shelf's Q) and Custom; the shape shown ticked.
    static std::vector<ui::PopUpEntry> entries(const std::function<bool(ToneSettings::Field)>& knows, ToneShelf shelf,
                                               std::optional<ShelfShape> picked, std::function<void(ShelfShape)> pick);
};

class ToneCard final : public QWidget {
public:
    // `source` is made afresh at every drawing; `more` is the card's fine-tune flag.
    ToneCard(std::function<ToneSource()> source, ui::Binding<bool> more, bool graph, Executor& main,
             QWidget* parent = nullptr);

    // The second mids band's edits: adding turns it at 3 kHz; removing unsets its fields.
    static void addSecond(ToneSettings& tone);
    static void removeSecond(ToneSettings& tone);

    // Follows the store (called whenever the settings or the plugin's version change).
    void refresh();

    // What a user sees, for the tests: the grid's labels top to bottom (headings too), a
    // slider and its readout by accessibility name, a shelf's shape pop-up, the links.
    std::vector<QString> labels() const;
    ui::DetentSlider* slider(const QString& name) const;
    QString readout(const QString& name) const;
    ui::PopUpListButton* shape(ToneShelf shelf) const;
    ui::TextLink& secondMids() const { return *second_; }
    MoreOptions& fineTune() const { return *fine_; }
    // The hint under the grid, empty while hidden.
    QString hint() const;
    QWidget& grid() const { return *gridHost_; }
    const std::set<ToneShelf>& held() const { return held_; }
    // While rows come or go: the picture of the rows as they were, fading out (null once
    // gone), and whether the fade-through still moves.
    QWidget* leavingRows() const { return leaving_; }
    bool fading() const { return out_.moving() || in_.moving(); }

private:
    using Layout = std::tuple<bool, bool, bool, bool, bool, bool, bool, bool>;
    ToneSettings current() const;
    void rebuild();
    void addRow(ToneRow row, QString name);
    void heading(const QString& title, QWidget* trailing);
    void hertz(const QString& title, const QString& name, ToneSettings::Field field, double lower, double upper);
    void shelf(ToneShelf which, const std::string& title, ToneSettings::Field frequency, double lower, double upper);
    void bell(const std::string& title, ToneSettings::Field frequency, ToneSettings::Field width);
    void fineTuneRows();
    // Each grid line's identity (its label and what it sets), top to bottom.
    std::vector<QString> lineKeys() const;
    // Rebuilds for `layout`, the rows that go fading out before the rows that come fade in.
    void fadeThrough(const Layout& layout);
    // Ends the fading out at once (and with `all` the fading in too).
    void endFade(bool all = true);

    std::function<ToneSource()> make_;
    ToneSource source_;
    ui::Binding<bool> more_;
    bool graph_;
    QWidget* gridHost_;
    QGridLayout* grid_;
    int line_ = 0;
    InkText* hint_;
    ui::TextLink* second_;
    MoreOptions* fine_;
    struct Shown {
        QString name;
        ToneRow row;
    };
    std::vector<Shown> rows_;
    std::vector<InkText*> headings_;
    ui::PopUpListButton* shapes_[2] = {nullptr, nullptr};
    std::set<ToneShelf> held_;
    std::optional<Layout> layout_;
    bool lastMore_ = false;
    std::optional<ToneSettings> lastTone_;
    std::optional<std::int64_t> lastReplaced_;
    QPointer<QWidget> leaving_;
    std::vector<QPointer<QWidget>> entering_;
    ui::Animated out_{1}, in_{1};
    bool hintGoing_ = false;
};

}  // namespace korvel::app
