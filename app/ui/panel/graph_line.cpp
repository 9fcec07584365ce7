/*
 * Chooses one sentence from the panel's state and puts it on the label. A change in what the
 * binding reads, or setPage(), leads to refresh(), which asks content() for the sentence and
 * touches the widget only if the result differs from said_. content() is a chain in which the
 * first match wins: a tip, the equaliser being off, no preset, the band or tone handle being
 * edited, and last quiet(). band() and edited() return none when they have nothing to say, which
 * lets the chain go on.
 */
#include "app/ui/panel/graph_line.h"

#include <algorithm>
#include <map>

#include <QLocale>

#include "app/client/app_message.h"
#include "app/store/tips/tips.h"
#include "app/support/format.h"
#include "app/ui/graph/graph_scale.h"
#include "app/ui/graph/tone_handles.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/panel/editor_pinned.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

namespace {

// The callers index the bands unchecked after this: with five bands 0 to 4 pass, while none, -1
// and 5 fail.
bool validBand(const std::optional<Preset>& preset, std::optional<int> band) {
    return preset && band && *band >= 0 && static_cast<std::size_t>(*band) < preset->bands.size();
}

}  // namespace

GraphLine::GraphLine(const PanelSource& source, Executor& main, QWidget* parent, PanelModel* model)
    : InkText({}, ui::Theme::TextSize::small, ui::Theme::inkSecondary, QFont::Normal, parent),
      source_(Reads::of(source)),
      model_(model) {
    app::bind(*this, main, [this] { refresh(); });
}

void GraphLine::setPage(PanelState page) {
    if (page == page_) return;
    page_ = page;
    // page_ is a plain member the binding cannot follow, so the line is worked out again by hand.
    refresh();
}

void GraphLine::refresh() {
    Content now = content(source_, page_, pointsOf(model_));
    // Most of what the line reads changes on every step of a drag while the sentence
    // stays: what it said stands, and nothing around it is told.
    if (saidOnce_ && now == said_) return;
    // Without this flag an empty first result would equal the default said_, and neither the space
    // nor onSaid would come for it.
    saidOnce_ = true;
    said_ = std::move(now);
    // A single space keeps the line's height while there is nothing to say.
    setText(said_.text.isEmpty() ? QStringLiteral(" ") : said_.text);
    setToolTip(said_.text);
    if (onSaid) onSaid();
}

std::optional<QString> GraphLine::band(const Reads& source) {
    GraphView& g = *source.graph;
    // The preset in view (as a band drag on the graph began, while one runs), the dragged
    // band at its live readout.
    auto preset = g.inView();
    auto selected = g.selectedBand();
    if (!validBand(preset, selected)) return std::nullopt;
    const auto live = g.shownBand(*selected);
    const Band& b = live ? *live : preset->bands[static_cast<std::size_t>(*selected)];
    const std::vector<int> order = g.bandOrder();
    auto at = std::find(order.begin(), order.end(), *selected);
    // The number is the place in display order, counted from 1: with the order 2, 0, 1, band 0 is
    // number 2. A band missing from the order falls back to its index plus one.
    const long long number = 1 + (at == order.end() ? *selected : at - order.begin());
    const QLocale locale;
    std::vector<std::string> parts{std::to_string(number), Format::hz(b.frequency, false, locale)};
    const FilterType type = b.filter();
    // These three types show a gain as a third part; the rest use the pattern with two places, so
    // parts and pattern must keep the same count.
    if (type == FilterType::peak || type == FilterType::lowShelf || type == FilterType::highShelf) {
        parts.push_back(Format::db(b.gain, true, locale));
        return QString::fromStdString(AppMessage::filled("Band %@: %@, %@", parts).text);
    }
    return QString::fromStdString(AppMessage::filled("Band %@: %@", parts).text);
}

std::optional<GraphLine::Points> GraphLine::pointsOf(PanelModel* model) {
    if (!model) return std::nullopt;
    return Points{model->points.get(), model->openPlugin.get()};
}

std::optional<QString> GraphLine::edited(const Reads& source, const Points& points, PanelState page) {
    GraphView& g = *source.graph;
    // The handles the graph draws: none without the tone plugin's handles.
    std::vector<ui::ToneHandle> handles;
    std::optional<ToneSettings> tone = g.tone();
    handles = ui::ToneHandles::shown(tone, g.toneBypassed(), g.sweepTuneActive(),
                                     [&g](ToneSettings::Field field) { return g.toneKnows(field); });
    using Kind = ui::GraphPoints::Kind;
    Kind editing = Kind::bands;
    // With no handles on the graph, a tone point held or clicked earlier does not count and bands
    // are edited. Otherwise a held point beats the last click, and that beats the open card:
    // holding a band while the tone card is open still gives the band line.
    if (!handles.empty()) {
        if (points.points.held) editing = *points.points.held;
        else if (points.points.clicked) editing = *points.points.clicked;
        else if (page == PanelState::sound && points.open == SoundCard::tone) editing = Kind::tone;
    }
    if (editing == Kind::bands) return band(source);
    const auto handle = points.points.tone;
    // A handle that has left the graph gives none, so the line does not name something that is not
    // drawn.
    if (!handle || std::ranges::find(handles, *handle) == handles.end()) return std::nullopt;
    const ToneSettings settings = tone.value_or(ToneSettings{});
    return QString::fromStdString(AppMessage::filled(
        "Tone: %@ %@", {ui::ToneHandles::part(*handle, settings), ui::ToneHandles::value(*handle, settings)}).text);
}

std::optional<QString> GraphLine::character(const std::optional<Preset>& preset, std::optional<int> selected) {
    static const std::map<std::string, std::string> lines = {
        {"Sub", "Felt more than heard"},
        {"Bass", "Warmth and body"},
        {"Low Mids", "Fullness of voices and guitars"},
        {"Mids", "Where voices and instruments sit"},
        {"Presence", "Definition and bite"},
        {"Highs", "Clarity and crispness"},
        {"Air", "Air and sparkle"},
    };
    if (validBand(preset, selected)) {
        const double hz = preset->bands[static_cast<std::size_t>(*selected)].frequency;
        auto line = lines.find(Region::containing(hz).name);
        if (line == lines.end()) return std::nullopt;
        return say(line->second);
    }
    if (preset && preset->kind == Kind::graphic) return say("Drag to boost or cut. Double-click for 0 dB.");
    return std::nullopt;
}

QString GraphLine::quiet(const std::optional<Preset>& preset, std::optional<int> selected, PanelState page) {
    if (validBand(preset, selected)) return character(preset, selected).value_or(QString());
    // Without a valid band, a 10-band preset gets its fader hint except on the tweak page; there
    // the text is empty and refresh() puts in the space.
    if (preset && preset->kind == Kind::graphic)
        return page == PanelState::tweak ? QString() : character(preset, selected).value_or(QString());
    return say("Click a band on the graph to adjust it.");
}

bool GraphLine::warns(const std::optional<ShownTip>& shown) {
    const Tip* tip = shown ? Tips::find(shown->tip) : nullptr;
    return tip && tip->place == Tip::Place::line && !tip->maxShows && tip->id != "EDT-01";
}

GraphLine::Content GraphLine::content(const Reads& source, PanelState page, const std::optional<Points>& points) {
    GraphView& g = *source.graph;
    auto preset = g.inView();
    const bool on = !source.enabled || source.enabled();
    // The sound page asks as the glance page does, so a tip about a band can come back for it and
    // has to be dropped afterwards.
    const TipSurface surface{page == PanelState::tweak ? TipSurface::Kind::tweak : TipSurface::Kind::glance, {}};
    std::optional<ShownTip> tip = source.tips.live() ? source.tips->lineTip(surface) : std::nullopt;
    // The sound page shows no tip about a band.
    if (tip && tip->band && page == PanelState::sound) tip.reset();
    // While the equaliser is off a tip goes ahead of the off sentences, even without a preset;
    // while it is on, a tip needs a preset, else the line stays empty.
    if (tip && (!on || preset)) return {QString::fromStdString(tip->text), tip};
    if (!on) {
        const Advanced advanced = source.output.live() ? source.output->options() : Advanced{};
        if (advanced.levelMatch) return {say("EQ is off, level-matched for a fair comparison."), {}};
        auto volume = source.volume.live() ? source.volume->shownVolume() : std::nullopt;
        // A software volume that is muted or under 0 dB leads here: -6 dB gives this sentence, 0
        // dB unmuted the one below.
        if (volume && volume->software && (volume->mute || volume->db < 0))
            return {say("EQ is off. The computer plays flat at korvel's volume."), {}};
        return {say("EQ is off. You hear the computer as it is."), {}};
    }
    if (!preset) return {};
    auto selected = g.selectedBand();
    // What the graph edits (the selected band, or a tone handle); without the graph's
    // points the selected band on the tweak and first pages; on the sound page the band
    // whose cells are shown.
    if (points) {
        // None from edited() does not end the search: when the tone handle is not shown, the sound
        // page can still give the band line further down, and the other pages go on to quiet().
        if (auto line = edited(source, *points, page)) return {*line, {}};
    } else if (page != PanelState::sound) {
        if (auto line = band(source)) return {*line, {}};
    }
    if (page == PanelState::sound && EditorPinned::drawer(preset, selected, page))
        if (auto line = band(source)) return {*line, {}};
    return {quiet(preset, selected, page), {}};
}

}  // namespace korvel::app
