#pragma once
// `ResponseGraph`: the frequency response of the preset being edited, drawn from the DSP
// core's own band designs, with its grid, the named regions along the top, each band's
// curve and area, the channel totals (the plugins' effect added while the equaliser is
// on), the draft's line while compare plays another preset, and one point per band. The
// user drags a point (frequency sideways, gain up and down, detents pulling, Shift for a
// quarter of the speed), double-clicks empty graph to add a band or a point to reset its
// gain, scrolls over the selected point to change its Q, clicks empty graph to clear the
// selection, and nudges the selected band's gain with the arrow keys. While the tone
// plugin is on, its handles stand on the graph too (tone_handles.h): one kind of point is
// edited at a time, the other rests small and plain and still takes a direct hit; a press
// on a handle edits the handles until a band point is pressed, as does showing the tone
// card beside the graph. Dragging a handle writes the tone settings, the arrow keys nudge
// the picked handle. Near either line while plugins shape the sound, a label says which
// line it is; Sweep Tune's unsaved bells show as a dashed line. While a Sweep Tune session
// runs, its drafted bells stand on the graph in place of every point: dragged, a bell is
// moved to where it was let go (its frequency and gain, within ±12 dB); a session a phone
// took over shows them still. Every change goes
// through the graph's source; the graph redraws when what it read changes. The live
// spectrum lies underneath. Nothing jumps: after a preset switch the old curves and points
// morph into the new ones, a newer version of the preset from the daemon glides its points
// and curves there, the plugins' sum fades to its new shape and the dB range glides; all on
// the window's frame source, frozen under a drag, and none with reduced motion. To
// accessibility the graph is one element holding one adjustable element per point (pick,
// nudge up and down). Main thread only.

#include <cstdint>
#include <optional>
#include <vector>

#include <QImage>
#include <QPointF>
#include <QRegion>
#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/editor_source.h"
#include "app/runtime/observed.h"
#include "app/ui/graph/band_drag.h"
#include "app/ui/graph/graph_frame.h"
#include "app/ui/graph/graph_painter.h"
#include "app/ui/graph/graph_points.h"
#include "app/ui/graph/graph_scale.h"
#include "app/ui/graph/graph_tween.h"
#include "app/ui/graph/line_label.h"
#include "app/ui/graph/point_drag.h"
#include "app/ui/graph/tone_drag.h"
#include "app/ui/graph/tone_handles.h"
#include "app/store/store_rules.h"
#include "app/store/curves.h"
#include "app/ui/kit/controls/graph_clicks.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

class ResponseGraph final : public QWidget {
public:
    static constexpr double regionStrip = GraphPainter::regionStrip;  // the region names' strip across the top
    static inline const std::vector<double>& gridHz = GraphPainter::gridHz;
    static inline const std::vector<double>& labelledHz = GraphPainter::labelledHz;

    // `main`: where the graph's redraws after a change of what it read are posted.
    ResponseGraph(HeldView<GraphView> source, Executor& main, QWidget* parent = nullptr);
    ~ResponseGraph() override;

    // What is drawn now, for tests and the benchmark.
    GraphScale scale() const;
    PointSpots spots() const;
    // The preset shown (the compared one while compare is held, else the draft).
    std::optional<Preset> shown() const;
    // Paints the graph over what `image` holds (its size is the graph's); `curvesOnly`
    // skips the grid, regions and points.
    void paintInto(QImage& image, bool curvesOnly = false);
    // Reads the source again and redraws (the graph follows observed reads by itself).
    void refresh();
    // Called after a double click added a band.
    std::function<void()> onAdd = [] {};
    // Offered to accessibility as the graph's "Edit" action when set (the panel's way into
    // its editing page).
    std::function<void()> onEdit;
    GraphClicks& clicks() { return clicks_; }

    // The tone handles shown now and where each is drawn.
    std::vector<std::pair<ToneHandle, QPointF>> toneHandles() const;
    // Whether the tone handles are the edited kind of point.
    bool editingTone() const;
    // The tone handle last picked, while it is shown.
    std::optional<ToneHandle> pickedTone() const { return points_->peek().tone; }
    // What the clicks and holds refer to: the graph's own, or from here on `shared` (the
    // panel's, which outlives the graph).
    const GraphPoints& graphPoints() const { return points_->peek(); }
    void sharePoints(Observed<GraphPoints>& shared);
    // Ends a drag of a point or a tone handle in progress (the page it was on is leaving).
    void endAnyDrag();
    bool dragging() const { return band_.active() || toneDrag_.has_value(); }
    // The sound card shown beside the graph: the tone card has the handles edited.
    void showPlugin(std::optional<SoundCard> card);

    // A point as accessibility reads it: a band (its index), a tone handle or a Sweep Tune
    // bell (its id).
    struct Point {
        std::optional<int> band;
        std::optional<ToneHandle> tone;
        QPointF at;
        std::optional<std::int64_t> bell;
        bool operator==(const Point& other) const { return band == other.band && tone == other.tone && bell == other.bell; }
    };
    // The Sweep Tune bells shown now and where each is drawn (a dragged one where the
    // pointer has it), and whether they can be dragged.
    std::vector<std::pair<SweepTuneBell, QPointF>> sweepBells() const;
    bool sweepBellsMove() const { return frame_.sweeping && frame_.bellsMove; }
    // The points in reading order: the bands in display order, then the tone handles, or
    // the Sweep Tune bells while a session runs.
    std::vector<Point> points() const;
    std::string pointName(const Point& point) const;
    std::string pointValue(const Point& point) const;
    // The label by the pointer naming the line it is on, while plugins are drawn.
    std::optional<LineLabel::Shown> lineLabel() const;
    // "Including …" the plugins that change the sound, while the equaliser is on.
    std::string accessibleSummary() const;
    // Whether the points offer their actions: the equaliser on, a draft, no press.
    bool actionable() const;
    // Picks the point, as a press on it does; `nudge` also moves it one step.
    void pick(const Point& point);
    void nudge(const Point& point, bool up);
    // Whether anything moves on the graph now (a morph, a glide or a fade).
    bool moving() const;
    // A level line's label as drawn now, and the box its text takes.
    struct LevelLabel {
        QString text;
        QRectF box;
        double opacity = 1;
    };
    // The labels drawn now: a label a point, handle or bell stands on is left out, so that
    // neither hides the other.
    std::vector<LevelLabel> levelLabels() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void leaveEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    // Everything one paint needs, read from the source once per change.
    using Frame = GraphFrame;
    Frame read() const;
    // Which tone fields the tone plugin knows, as the handles ask.
    ToneHandles::Knows knows() const {
        return [this](ToneSettings::Field field) { return source_->toneKnows(field); };
    }
    // What is shown at `at`: the frame with the gliding bands, the morph and the plugin fade.
    Frame presented(double at) const;
    PointSpots spotsOf(const Frame& frame) const;
    // Starts and ends the motions a change of what the graph read calls for.
    void react(const Frame& before);
    // Asks for the redraw a new read calls for: none when nothing drawn changed, only the
    // changed parts while a band is dragged, else the whole graph; none either while a
    // motion redraws the whole graph on each frame, as its frame draws this read, and
    // with the frame a drag's step waits for, when one waits.
    // `drawnTop`: the range's top the last frame was drawn at; `framed`: whether such a
    // motion ran before this read.
    void redraw(const Frame& before, double drawnTop, bool framed);
    // Whether a motion (the range's glide, a morph, a glide of the points, the plugins'
    // fade, the clipping chip's glow) has the whole graph redrawn on the next frame.
    bool redrawnEachFrame() const;
    void paintNextFrame();
    // Updates `region` but what an open pop-up list covers: the spectrum's frames and the
    // graph's motions under it leave the list unpainted.
    void updateShown(const QRegion& region);
    std::optional<QRegion> dragDamage(const Frame& before) const;
    // Whether the two frames draw the same picture (they may differ in what is not drawn).
    static bool drawnAlike(const Frame& a, const Frame& b);
    void animate();
    bool settle(double at);
    std::vector<std::vector<double>> shownSums(const std::vector<std::vector<double>>& sums, double at) const;
    void nudgeBand(int index, bool up);
    // `dirty`: the part to be drawn (the rest is kept); what lies wholly outside it, the
    // region names and level labels, is not drawn at all.
    void paint(QPainter& painter, const Frame& frame, bool curvesOnly, const QRectF& dirty);
    // Every level label the scale has room for, and those of them no point stands on.
    static std::vector<LevelLabel> levelLabelsOf(const GraphScale& scale);
    std::vector<LevelLabel> levelLabelsOf(const Frame& frame) const;
    void drawLevelLabels(QPainter& painter, const Frame& frame, Appearance appearance, const QRectF& dirty);
    void drawPoints(QPainter& painter, const Frame& frame, const QRectF& dirty);
    void drawToneHandles(QPainter& painter, const Frame& frame);
    void drawSweepBells(QPainter& painter, const Frame& frame);
    // The bell a press at the location lands on (the one drawn on top first).
    std::optional<std::int64_t> bellHit(QPointF at) const;
    void endBellDrag(QPointF at);
    std::optional<LineLabel::Shown> lineLabelOf(const Frame& frame) const;
    // The clipping chip's glow now, 0…1.
    double clipHighlight(const Frame& frame) const;
    void follow();
    void retargetRange(bool animated);

    // The band drag.
    void startDrag(int band, QPointF at, bool fine);
    void endDrag();
    void doubleClick(QPointF at);
    // The tone handle a press at the location lands on.
    std::optional<ToneHandle> toneHit(QPointF at) const;
    enum class ToneLayer { core, resting, reach };
    std::optional<ToneHandle> toneWithin(QPointF at, ToneLayer layer) const;
    // The point a press at the location lands on, of either kind.
    struct Pressed {
        std::optional<int> band;
        std::optional<ToneHandle> tone;
    };
    Pressed pressedAt(QPointF at) const;
    void startToneDrag(ToneHandle handle, QPointF at);
    void moveToneDrag(QPointF at, Qt::KeyboardModifiers modifiers, bool settle);
    void endToneDrag();

    HeldView<GraphView> source_;
    Executor& main_;
    Frame frame_;
    Glide range_;
    std::optional<double> dragFloor_;
    FrameSource::Subscription glide_;
    FrameSource::Subscription clipGlow_;
    std::optional<QPointF> pointer_;
    std::optional<QPointF> pointerDrawn_;  // where the pointer was at the last redraw asked for

    BandDrag band_{*this, source_};

    // Which kind of point is edited: the kind held by a running press, else the kind last
    // pressed, else the handles while the tone card is shown beside the graph.
    using PointKind = GraphPoints::Kind;
    template <class F>
    void changePoints(F&& change) {
        GraphPoints next = points_->peek();
        change(next);
        if (next != points_->peek()) points_->set(std::move(next));
    }
    Observed<GraphPoints> ownPoints_;
    Observed<GraphPoints>* points_ = &ownPoints_;
    Observation pointsSeen_;
    bool toneCard_ = false;
    std::optional<ToneDrag> toneDrag_;
    // The Sweep Tune bell being dragged: where it stood and the pointer at the press, and
    // the translation once it moved a point.
    struct BellDrag {
        std::int64_t bell;
        QPointF start, press, by;
    };
    std::optional<BellDrag> bellDrag_;
    // Where a bell pressed at `start` and moved by `translation` goes: no lower than 20 Hz,
    // no higher than the session lets it, within ±12 dB; as a translation from `start`.
    QPointF bellReach(QPointF start, QPointF translation) const;
    GraphClicks clicks_;
    GraphPainter painter_;

    // The motions: the glide of a newer version's bands, the morph after a switch, the
    // plugins' fade.
    std::optional<GraphTween> follow_;
    std::optional<std::vector<std::vector<double>>> morphFrom_;
    std::vector<Band> morphBands_;
    double morphStart_ = -1e9;
    std::optional<std::vector<std::vector<double>>> pluginFrom_;
    double pluginStart_ = -1e9;
    bool read_ = false;  // the first read has been seen
    FrameSource::Subscription motion_;
    // The next frame's paint of the pointer's motion (`paintNextFrame`).
    FrameSource::Subscription pointerFrame_;
    bool onScreen_ = false;
};

}  // namespace korvel::app::ui
