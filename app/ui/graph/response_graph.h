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
// the picked handle. Every change goes
// through the graph's source; the graph redraws when what it read changes. The dB range
// glides on the window's frame source. Main thread only.

#include <cstdint>
#include <optional>
#include <vector>

#include <QImage>
#include <QPointF>
#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/editor_source.h"
#include "app/ui/graph/graph_scale.h"
#include "app/ui/graph/point_drag.h"
#include "app/ui/graph/tone_handles.h"
#include "app/store/store_rules.h"
#include "app/store/curves.h"
#include "app/ui/kit/controls/graph_clicks.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

class ResponseGraph final : public QWidget {
public:
    static constexpr double regionStrip = 16;  // the region names' strip across the top
    static const std::vector<double> gridHz, labelledHz;

    // `main`: where the graph's redraws after a change of what it read are posted.
    ResponseGraph(GraphSource source, Executor& main, QWidget* parent = nullptr);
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
    GraphClicks& clicks() { return clicks_; }

    // The tone handles shown now and where each is drawn.
    std::vector<std::pair<ToneHandle, QPointF>> toneHandles() const;
    // Whether the tone handles are the edited kind of point.
    bool editingTone() const;
    // The tone handle last picked, while it is shown.
    std::optional<ToneHandle> pickedTone() const { return toneSel_; }
    // The sound card shown beside the graph: the tone card has the handles edited.
    void showPlugin(std::optional<SoundCard> card);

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

private:
    // Everything one paint needs, read from the source once per change.
    struct Frame {
        std::optional<Preset> preset;
        PresetCurves curves;
        std::optional<std::vector<double>> draftCurve;  // while compare plays another preset
        std::vector<std::vector<double>> plugins;       // left and right sums, while they sound
        bool enabled = true;
        GraphSource::GraphColours colours = GraphSource::GraphColours::perBand;
        std::optional<int> selected, solo;
        std::vector<int> order;
        double top = 12;
        std::optional<ClipShown> clip;
        ToneSettings tone;                // the tone plugin's settings, empty without any
        std::vector<ToneHandle> handles;  // the tone handles shown
        double clipRead = 0;  // the frame clock when `clip` was read
    };
    Frame read() const;
    void paint(QPainter& painter, const Frame& frame, bool curvesOnly);
    void drawGrid(QPainter& painter, const GraphScale& scale, Appearance appearance);
    void drawRegions(QPainter& painter, const GraphScale& scale, Appearance appearance);
    void drawCurves(QPainter& painter, const Frame& frame);
    void drawPoints(QPainter& painter, const Frame& frame);
    void drawToneHandles(QPainter& painter, const Frame& frame);
    // The clipping chip's glow now, 0…1.
    double clipHighlight(const Frame& frame) const;
    void follow();
    void retargetRange(bool animated);

    // The band drag.
    void startDrag(int band, QPointF at);
    void applyPending();
    void endDrag();
    void doubleClick(QPointF at);
    // The tone handle a press at the location lands on.
    std::optional<ToneHandle> toneHit(QPointF at) const;
    void startToneDrag(ToneHandle handle, QPointF at);
    void moveToneDrag(QPointF translation, Qt::KeyboardModifiers modifiers, bool settle);
    void endToneDrag();

    GraphSource source_;
    Executor& main_;
    Frame frame_;
    Glide range_;
    std::optional<double> dragFloor_;
    FrameSource::Subscription glide_;
    FrameSource::Subscription clipGlow_;
    std::optional<QPointF> pointer_;

    struct Session {
        int band = 0;
        Band grip;
        PointDrag drag;
        QPointF press;
        QPointF last;
        std::optional<EditTarget> target;
        std::vector<double> before;  // the total at the press, tinted against
        std::int64_t switches = 0;
        std::size_t bands = 0;
    };
    std::optional<Session> session_;

    // Which kind of point is edited: the kind held by a running press, else the kind last
    // pressed, else the handles while the tone card is shown beside the graph.
    enum class PointKind { bands, tone };
    std::optional<PointKind> clicked_, held_;
    std::optional<ToneHandle> toneSel_;
    bool toneCard_ = false;
    struct ToneDrag {
        ToneHandle handle;
        ToneHandles::Start start;
        QPointF press;
    };
    std::optional<ToneDrag> toneDrag_;
    bool pending_ = false;  // a moved drag waits for its frame
    FrameSource::Subscription frames_;
    GraphClicks clicks_;
    QImage mask_;  // the one-colour scheme's offscreen pass
};

}  // namespace korvel::app::ui
