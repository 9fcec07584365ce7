/*
 * Gives the pages of the window their common parts: texts, buttons, the level row, the footer and
 * the frame around a page. Pages register update callbacks and default buttons here while they are
 * built; the window side then calls update and defaultOf. Widgets made for input are put under the
 * window's event filter, so it sees their keys first. Tasks and callbacks use the kit through
 * `this` or a reference, so it has to outlive them.
 */
#include "app/ui/sweep_tune/sweep_tune_page_kit.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "app/support/format.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/hairline.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/kit/text/qs.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"
#include "app/ui/sweep_tune/sweep_tune_copy.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

using ui::ActionButton;
using ui::Appearances;
using ui::Binding;
using ui::DetentSlider;
using ui::Icon;
using ui::IconButton;
using ui::TextLink;
namespace Theme = ui::Theme;

SweepTunePageKit::SweepTunePageKit(QWidget& window, SweepTuneSource& source, SweepTuneView& session, SweepTuneFlow& flow,
                                   Window hooks)
    : window(window), source(source), session(session), flow(flow), hooks_(std::move(hooks)) {
    // One slot per page, indexed by the enum's value. This holds only while `blocked` is the
    // highest value of SweepTunePage.
    defaults_.resize(static_cast<std::size_t>(SweepTunePage::blocked) + 1);
}

// The window is dismissed only after the flow's cancel has finished, not when it is merely under
// way.
Task<void> SweepTunePageKit::cancelling() {
    co_await flow.cancel();
    dismiss();
}

// The request is taken by value, so it lives in this coroutine's frame until its reply is in. Only
// a failure is passed on; a good reply leaves an earlier failure text as it is.
Task<void> SweepTunePageKit::reporting(Task<SweepTuneView::Reply> request) {
    auto reply = co_await std::move(request);
    if (reply.isFailed()) flow.setFailure(reply.errorText());
}

// Runs in the order of registration: parts built earlier in a page are updated before the page's
// own callback.
void SweepTunePageKit::update() const {
    for (const auto& each : updates_) each();
}

void SweepTunePageKit::setDefault(SweepTunePage page, std::function<ui::Control*()> button) {
    // The index is not checked here, so the page must not lie beyond the slots made in the
    // constructor. A second call for a page replaces the first.
    defaults_[static_cast<std::size_t>(page)] = std::move(button);
}

// Null for a page out of range or without a default. Otherwise the function is called each time,
// so the answer may change with the page's state.
ui::Control* SweepTunePageKit::defaultOf(int page) const {
    if (page < 0 || page >= static_cast<int>(defaults_.size()) || !defaults_[page]) return nullptr;
    return defaults_[page]();
}

// An empty string means this control is not the one at work, and callers take it as "not busy".
// While a mark request is out, asking for play gives an empty string; once the request is taken
// back, its control says "Stopping…".
QString SweepTunePageKit::working(SweepTuneView::Control control, const char* label) const {
    if (session.working() != control) return {};
    return session.takenBack() ? say("Stopping…") : say(label);
}

// An active session alone decides, even if its kind is still unknown; the current output is
// consulted only when no session is active.
std::optional<OutputKind> SweepTunePageKit::kindInForce() const {
    if (session.active()) return session.state() ? session.state()->kind : std::nullopt;
    auto out = source.output ? source.output() : std::nullopt;
    return out ? out->kind : std::nullopt;
}

// The limit counts only above 20, the slider's lower end, and is capped at 20000: 16000 stays
// 16000, 48000 becomes 20000, and a missing limit or 15 gives 20000.
double SweepTunePageKit::topHz() const {
    const auto& s = session.state();
    return s && s->maxHz && *s->maxHz > 20 ? std::min(*s->maxHz, 20000.0) : 20000.0;
}

QLabel* SweepTunePageKit::text(const std::string& english, int size, bool secondary, bool bold) const {
    auto* label = new QLabel(say(english));
    label->setWordWrap(true);
    label->setFont(Theme::font(size, bold ? QFont::DemiBold : QFont::Normal));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    if (secondary) ink(label, true);
    return label;
}

void SweepTunePageKit::ink(QLabel* label, bool secondary) const {
    // The choice of ink is kept on the label, so it can be read back when the colours have to be
    // set again.
    label->setProperty(kSecondaryInk, secondary);
    QPalette p = label->palette();
    // By the window: a text not yet laid out has no parent to tell the appearance.
    p.setColor(QPalette::WindowText, (secondary ? Theme::inkSecondary : Theme::ink).color(Appearances::of(&window)));
    // An unchanged palette is not set again, which spares the label a needless palette change on
    // repeated calls.
    if (p != label->palette()) label->setPalette(p);
}

ActionButton* SweepTunePageKit::button(const std::string& english, bool main, const char* name) const {
    auto* b = new ActionButton(main ? ActionButton::Kind::main : ActionButton::Kind::control, say(english), 28);
    b->setObjectName(name);
    watchKeys(b);
    return b;
}

TextLink* SweepTunePageKit::link(const std::string& english, const char* name) const {
    auto* l = new TextLink(say(english));
    l->setObjectName(name);
    watchKeys(l);
    return l;
}

QWidget* SweepTunePageKit::page(QWidget* body, QWidget* foot) const {
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The body's insets are the widget's alone: the layout's own style margins would add 9 px.
    body->setContentsMargins(22, 16, 22, 20);
    if (QLayout* inner = body->layout()) inner->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body);
    layout->addStretch(1);
    // The footer's divider: a hairline, not the style's dark frame line.
    auto* line = new ui::Hairline(Qt::Horizontal);
    line->setObjectName("footerLine");
    layout->addWidget(line);
    layout->addWidget(foot);
    return w;
}

// The stretch goes before the item at `stretchAt` and pushes the rest to the right. An index at or
// past the end puts it after the last item, and a negative one adds none.
QWidget* SweepTunePageKit::foot(std::vector<QWidget*> items, int stretchAt) const {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(22, 11, 22, 11);
    row->setSpacing(static_cast<int>(Theme::Space::item));
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (static_cast<int>(i) == stretchAt) row->addStretch(1);
        row->addWidget(items[i]);
    }
    if (stretchAt >= static_cast<int>(items.size())) row->addStretch(1);
    return w;
}

// Both variants read the selected level and differ in where a change goes: the local one sets it
// in the session directly, the other runs the flow's setLevel task. The slider and both buttons
// share one binding.
QWidget* SweepTunePageKit::levelRow(bool local) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    Binding<double> level{[this] { return session.selected(); },
                          [this, local](const double& v) {
                              if (local)
                                  session.setSelected(v);
                              else
                                  run(flow.setLevel(v));
                          }};
    auto* quieter = new IconButton(Icon::subtract);
    quieter->setObjectName(local ? "phoneQuieter" : "quieter");
    quieter->setAccessibleName(say("Quieter"));
    auto* louder = new IconButton(Icon::add);
    louder->setObjectName(local ? "phoneLouder" : "louder");
    louder->setAccessibleName(say("Louder"));
    DetentSlider::Options options;
    options.lower = -60;
    options.upper = 0;
    // The slider gives whole steps only: -20.4 becomes -20.
    options.round = [](double v) { return std::round(v); };
    auto* slider = new DetentSlider(level, options);
    slider->setObjectName(local ? "phoneLevel" : "levelSlider");
    slider->setAccessibleName(say("Level"));
    // Clamped to the slider's ends: from -20 it goes to -21, from -59.5 to -60 and not to -60.5.
    quieter->onActivate = [level] { level.set(std::max(-60.0, level.get() - 1)); };
    louder->onActivate = [level] { level.set(std::min(0.0, level.get() + 1)); };
    row->addWidget(quieter);
    row->addWidget(slider, 1);
    row->addWidget(louder);
    watchKeys(quieter);
    watchKeys(louder);
    watchKeys(slider);
    onUpdate([this, slider, quieter, louder] {
        slider->follow();
        quieter->setEnabled(session.selected() > -60);
        louder->setEnabled(session.selected() < 0);
        slider->setAccessibleDescription(
            qs(Format::db(SweepTuneCopy::dbfs(session.selected(), kindInForce()), true, QLocale())));
    });
    return w;
}

// A filter on the widget gets each event before the widget does, so the window can act on a key
// that a focused button would otherwise take.
void SweepTunePageKit::watchKeys(QWidget* widget) const { widget->installEventFilter(&window); }

void SweepTunePageKit::clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Hidden at once: a widget waiting to be deleted would still be drawn, over its
        // replacement.
        if (QWidget* w = item->widget()) {
            // deleteLater, not delete: the rebuild may be running inside a signal or event of this
            // very widget.
            w->hide();
            w->deleteLater();
        }
        // Nested rows are emptied first, because deleting a layout does not delete the widgets it
        // arranged.
        if (QLayout* inner = item->layout()) clear(inner);
        // takeAt passes the item to the caller, so it has to be deleted here; for a nested row
        // this is the layout itself.
        delete item;
    }
}

}  // namespace korvel::app
