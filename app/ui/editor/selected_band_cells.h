#pragma once
// `BandInspector`: one band of the preset being edited, on a rounded card. A header row
// (the band's colour mark, "Band 4 · Low Mids", the type and channel pop-ups, the isolate
// and mute pills and the remove button), then its frequency, gain and Q cells (side by
// side in the panel, one above the other in the editor window), and under the card a
// caption two lines high: the band's warning when a tip fires for it, else what its region
// does. Type, channels and mute are undo steps of their own; the cells' steps within 0.6 s
// of each other join one (a drag, a scroll or a burst of typing). A frequency cell held
// down freezes the band order so the band keeps its number while it passes a neighbour.
// The inspector keeps no band: its owner shows one. Main thread only.

#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QWidget>

#include "app/store/sources/editor_source.h"
#include "app/ui/editor/band_cell.h"
#include "app/ui/kit/theme/theme.h"

class QBoxLayout;
class QLabel;

namespace korvel::app::ui {

class PlainIconButton;
class PillToggle;
class PopUpListButton;
struct PopUpEntry;
class TitleRowLayout;

class BandInspector final : public QWidget {
public:
    // `rows`: the editor window's layout (cells one above the other, roomier header).
    BandInspector(HeldView<GraphView> source, QWidget* parent = nullptr, bool rows = false);

    // Shows `band` of `preset`; false (and nothing changed) when there is no such band.
    bool show(const std::optional<Preset>& preset, std::optional<int> band);
    BandCell& cell(BandCellKind kind) const { return *cells_.at(static_cast<std::size_t>(kind)); }
    // The Q a band is drawn with: its own, else the one its bandwidth in octaves gives.
    static double qOf(const Band& band);
    // The bandwidth in octaves a Q gives, kept within 0.05 to 5 octaves.
    static double bandwidthOf(double q);
    // The Q choosing a type sets (and a double click on the width cell): 1.41 for a bell
    // or a notch, 0.71 for the others.
    static double typeQ(FilterType type);
    // The types in the pop-up's order with their names.
    static const std::vector<std::pair<FilterType, QString>>& types();
    // The channel pop-up's title for a channel list ("" for a list it does not offer).
    static QString channelsTitle(const std::optional<std::vector<std::int64_t>>& channels);

    // What the header and the caption show now.
    QString title() const;
    // The title's line as laid out: one line, beside the pop-ups and pills where it fits
    // whole there, else above them; its text ends in an ellipsis only when even the whole
    // header is narrower, and it is said whole as its tooltip then.
    QWidget& titleLine() const;
    bool titleElided() const;
    QString caption() const;
    bool warns() const { return warns_; }
    PopUpListButton& typePicker() const { return *type_; }
    PopUpListButton& channelPicker() const { return *channels_; }
    PillToggle& isolate() const { return *isolate_; }
    PillToggle& mute() const { return *mute_; }
    PlainIconButton& removeButton() const { return *remove_; }
    QWidget& card() const { return *card_; }
    QWidget& captionView() const { return *captionBox_; }

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The inspector's parts, each built into its members.
    TitleRowLayout* buildHeader();
    std::vector<PopUpEntry> typeEntries();
    std::vector<PopUpEntry> channelEntries();
    QBoxLayout* buildCells();
    QWidget* buildCaption();
    // Applies `change` to the shown band of the draft as one edit (nothing without one).
    void set(bool grouped, const std::function<void(Band&)>& change);
    Band shown() const;
    // Colours the texts for the window's appearance.
    void look();
    // In the row layout, the header takes the compact layout's pop-ups, pills and spacing
    // when only they leave the title room to be whole on the controls' line.
    void fitHeader();

    HeldView<GraphView> source_;
    bool rows_;
    std::optional<int> band_;
    std::optional<Preset> preset_;
    std::vector<BandCell*> cells_;
    QWidget* card_ = nullptr;
    TitleRowLayout* header_ = nullptr;
    QWidget* mark_ = nullptr;
    QLabel* title_ = nullptr;
    PopUpListButton* type_ = nullptr;
    PopUpListButton* channels_ = nullptr;
    PillToggle* isolate_ = nullptr;
    PillToggle* mute_ = nullptr;
    PlainIconButton* remove_ = nullptr;
    QWidget* captionBox_ = nullptr;
    QLabel* warningIcon_ = nullptr;
    QLabel* caption_ = nullptr;
    bool warns_ = false;
    // What the header's controls drew last (they read their state when drawn): they are
    // redrawn only when it changes.
    struct HeaderLook {
        Theme::Swatch mark;
        FilterType type;
        std::optional<std::vector<std::int64_t>> channels;
        bool isolated = false, muted = false;
        bool operator==(const HeaderLook&) const = default;
    };
    std::optional<HeaderLook> headerLook_;
};

}  // namespace korvel::app::ui
