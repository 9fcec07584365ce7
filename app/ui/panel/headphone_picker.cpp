/*
 * Runs a search, install and fit sequence as coroutines around one content area. Typing leads
 * through typed() and a pause to searches_, whose search() hands its outcome to showResults(); a
 * click on a row starts install(), which may lead on to openFit() and finishFit(). These steps
 * change members such as results_, question_ and fit_, and refresh() alone derives from them which
 * content is visible. Tasks can outlive the page, so they reach it through the shared Life and
 * test its pointer after each wait.
 */
#include "app/ui/panel/headphone_picker.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/store/onboarding/headphone_search.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/motion/opacity.h"
#include "app/ui/kit/scroll/panel_scroll.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/panel/back_header.h"
#include "app/ui/panel/correction_question.h"
#include "app/ui/panel/headphone_row.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/personal_fit.h"
#include "app/ui/windowing/binding.h"
#include "app/usage/analytics.h"

namespace korvel::app {

using namespace std::chrono_literals;

namespace {

constexpr auto kTypingPause = 250ms;
constexpr double kGlyph = 14;

// The search field's well: a rounded rectangle in the well swatch with a hairline border,
// the magnifying glass at its leading edge.
class SearchWell final : public QWidget {
public:
    explicit SearchWell(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ui::Appearance appearance = ui::Appearances::of(this);
        const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        painter.setPen(QPen(ui::Theme::hairline.color(appearance), 0.5));
        painter.setBrush(ui::Theme::well.color(appearance));
        painter.drawRoundedRect(box, ui::Theme::Radius::control, ui::Theme::Radius::control);
        ui::Icons::paint(painter, ui::Icon::search, QRectF(8, (height() - kGlyph) / 2.0, kGlyph, kGlyph),
                     ui::Theme::inkSecondary.color(appearance));
    }
};

void capture(HeadphoneView& source, const AnalyticsEvent& event) {
    source.capture(event);
}

}  // namespace

// What the page's tasks hold of it: the page while it lives.
struct HeadphonePicker::Life {
    // Null once the page is destroyed. Tasks share ownership of the Life, so reading this stays
    // valid after the page has gone.
    HeadphonePicker* page = nullptr;
};

// The search callback copies life_, so life_ must be declared, and thereby initialised, before
// searches_. The tasks also refer to the source directly, which therefore has to outlive them and
// not just the page.
HeadphonePicker::HeadphonePicker(HeadphoneView& source, Executor& main, QWidget* parent)
    : QWidget(parent),
      source_(source),
      main_(main),
      life_(std::make_shared<Life>(Life{this})),
      searches_(main, [life = life_, view = &source](std::string text) { return search(life, *view, text); }) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(12);

    // The header is the way back, Escape too; its chip lines up with the page's content.
    auto* back = new BackHeader(say("Headphone Correction"), say("Headphone Correction"), Qt::LeftEdge | Qt::RightEdge,
                                true, [this] { source_.close(); }, this);
    back->setFont(ui::Theme::font(ui::Theme::TextSize::body, QFont::DemiBold));
    back->addTo(column);
    back_ = back;

    auto* well = new SearchWell(this);
    auto* inWell = new QHBoxLayout(well);
    // The left margin clears the glass that SearchWell paints at x = 8: it ends at 8 + 14 = 22,
    // and a tight gap follows.
    inWell->setContentsMargins(static_cast<int>(8 + kGlyph + ui::Theme::Space::tight), 6, 8, 6);
    field_ = new QLineEdit(well);
    field_->setFrame(false);
    field_->setStyleSheet("QLineEdit { background: transparent; }");
    field_->setFont(ui::Theme::font(ui::Theme::TextSize::body));
    field_->setPlaceholderText(say("Search headphones and earphones"));
    field_->setAccessibleName(say("Search headphones and earphones"));
    QObject::connect(field_, &QLineEdit::textChanged, this, [this] { typed(); });
    inWell->addWidget(field_);
    column->addWidget(well);

    area_ = new QWidget(this);
    area_->setFixedHeight(height);
    auto* area = new QVBoxLayout(area_);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(0);
    text_ = new InkText({}, ui::Theme::TextSize::callout, ui::Theme::inkSecondary, QFont::Normal, area_);
    text_->setCut(InkText::Cut::wrap);
    text_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    text_->setContentsMargins(24, 0, 24, 0);
    area->addWidget(text_, 1);
    // A search that failed (offline, the server away) can be asked again as it was typed.
    retry_ = new ui::ActionButton(ui::ActionButton::Kind::control, say("Try Again"), 24, false, area_);
    retry_->setObjectName("headphones.retry");
    // A retry goes straight to searches_ without the typing pause, with the field's present text;
    // an empty field sends nothing.
    retry_->onActivate = [this] {
        const std::string text = trimmedQuery(field_->text().toStdString());
        if (!text.empty()) searches_.submit(text);
    };
    area->addWidget(retry_, 0, Qt::AlignHCenter);
    list_ = new ui::PanelScroll(Qt::Vertical, true, std::nullopt, true, area_);
    listRows_ = new QWidget;
    auto* rows = new QVBoxLayout(listRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    rows->addStretch(1);
    list_->setContent(listRows_);
    area->addWidget(list_, 1);
    column->addWidget(area_);

    auto* credit = new InkText(say("Measurements from the AutoEq project and the measurers named on each result."),
                               ui::Theme::TextSize::micro, ui::Theme::inkTertiary, QFont::Normal, this);
    credit->setCut(InkText::Cut::wrap);
    column->addWidget(credit);

    // The widgets refresh() touches must exist by here. The handed-over text goes in last because
    // setText() fires textChanged, and typed() then works on the finished page.
    app::bind(*this, main, [this] { refresh(); });
    // A search handed over (a device notification asking for a correction) starts at once.
    if (auto waiting = source_.takeSearch()) field_->setText(QString::fromStdString(*waiting));
}

// Cleared in the destructor's body, before the members and child widgets go, so a task that
// resumes later finds no page.
HeadphonePicker::~HeadphonePicker() { life_->page = nullptr; }

// The label keeps its text while hidden, hence the test of content_.
QString HeadphonePicker::text() const { return content_ == Content::text ? text_->text() : QString(); }

void HeadphonePicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    field_->setFocus(Qt::OtherFocusReason);
}

void HeadphonePicker::typed() {
    // Typing turns an open question down, as "Keep as a preset only" does.
    source_.answer(false);
    const std::string text = trimmedQuery(field_->text().toStdString());
    if (text.empty()) {
        // With no text and no message the introduction comes back. A search already in flight is
        // not stopped here; search() drops its result when it finds the field empty.
        pausing_ = ScopedJob();
        showResults({}, std::nullopt);
        return;
    }
    // Each change replaces the waiting job, so the pause counts from the last one: changes at 0,
    // 100 and 200 ms lead to one search at 450 ms.
    pausing_ = ScopedJob(spawn(main_, pauseThenSearch(life_, text)));
}

Task<void> HeadphonePicker::pauseThenSearch(std::shared_ptr<Life> life, std::string text) {
    co_await sleep(kTypingPause);
    if (life->page) life->page->searches_.submit(std::move(text));
}

// Matches and failures are treated differently once the text has moved on: matches for an older
// text are still shown while the field holds something, a failure is dropped. The text is taken by
// value because it is compared after the wait.
Task<void> HeadphonePicker::search(std::shared_ptr<Life> life, HeadphoneView& source, std::string text) {
    std::optional<std::vector<Headphone>> found;
    std::string failure;
    try {
        auto asking = source.search(text);
        found = co_await std::move(asking);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    HeadphonePicker* page = life->page;
    if (!page) co_return;
    const std::string now = trimmedQuery(page->field_->text().toStdString());
    if (found) {
        // Counted before the field is tested, so a search that returned is captured even when its
        // result is not shown; a failure is captured after its test.
        capture(source, events::autoeqSearched(static_cast<std::int64_t>(found->size()), false));
        // A field emptied meanwhile keeps its empty list.
        if (now.empty()) co_return;
        std::optional<std::string> none;
        if (found->empty())
            none = AppMessage::filled("No matches for \u201C%@\u201D.", {text}).text;
        page->showResults(std::move(*found), std::move(none));
        co_return;
    }
    // A failure for a text the user has already typed past is not theirs to see.
    if (now != text) co_return;
    capture(source, events::autoeqSearched(0, true));
    page->showResults({}, failure, true);
}

void HeadphonePicker::showResults(std::vector<Headphone> found, std::optional<std::string> message, bool failed) {
    // Compared before the moves below overwrite the old values. Equal results and message keep the
    // generation, so refresh() does not fade in a list that looks the same.
    if (found != results_ || message != message_) ++generation_;
    failed_ = failed;
    results_ = std::move(found);
    message_ = std::move(message);
    // deleteLater() waits for the event loop, so the old rows are hidden now to keep them from
    // showing beside the new ones.
    for (HeadphoneRow* row : rows_) {
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    auto* rows = static_cast<QVBoxLayout*>(listRows_->layout());
    for (const Headphone& headphone : results_) {
        auto* row = new HeadphoneRow(headphone, listRows_);
        // The callback holds its own copy of the headphone, since results_ is replaced by the next
        // search.
        row->onActivate = [this, headphone] {
            if (installing_) return;
            // Marked before the task starts, so that the setInstalling(std::nullopt) at the task's
            // end comes after it even if the install finishes without waiting.
            setInstalling(headphone);
            spawn(main_, install(life_, source_, headphone));
        };
        // The last layout item is the stretch that pushes the rows to the top, and count() - 1 is
        // its index. Old rows awaiting deletion may still be counted in front of it, which does
        // not disturb the order of the new ones.
        rows->insertWidget(rows->count() - 1, row);
        rows_.push_back(row);
    }
    // A search can land during an install, so the new rows need the disabled state and the spinner
    // too. The argument is installing_ itself, which the assignment inside leaves as it was.
    setInstalling(installing_);
    list_->verticalScrollBar()->setValue(0);
    refresh();
}

void HeadphonePicker::setInstalling(const std::optional<Headphone>& headphone) {
    installing_ = headphone;
    for (HeadphoneRow* row : rows_) {
        row->setEnabled(!headphone);
        row->setInstalling(headphone && headphone->path == row->headphone().path);
    }
}

Task<void> HeadphonePicker::install(std::shared_ptr<Life> life, HeadphoneView& source, Headphone headphone) {
    // The page stays open after the install only when the personal fit can follow.
    const bool close = !source.canFit();
    bool current = false;
    std::optional<std::string> failure;
    try {
        auto installing = source.install(headphone, close);
        current = co_await std::move(installing);
    } catch (const Cancelled&) {
        // A cancelled install is passed on and not turned into a message, so this handler has to
        // stand before the general one.
        throw;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    HeadphonePicker* page = life->page;
    if (!page) co_return;
    // Comes before either outcome, so the rows work again after a failure as well as after a
    // success.
    page->setInstalling(std::nullopt);
    if (failure) {
        // `failed` stays false: the message replaces the list without "Try Again", which would
        // repeat a search and not the install.
        page->showResults({}, failure);
        co_return;
    }
    // While a question is open the fit has to wait; answer() opens it afterwards.
    if (!close && current && source.pick().state() != HeadphonePick::Case::asking) page->openFit(headphone);
}

void HeadphonePicker::answer(bool assign) {
    // Copied first, because answering can bring refresh() in, which drops question_. Either answer
    // leads on to the fit when one is possible.
    const std::optional<HeadphoneAsk> asked = question_ ? std::optional(question_->ask()) : std::nullopt;
    source_.answer(assign);
    if (asked && source_.canFit())
        openFit(asked->headphone);
    else
        source_.close();
}

void HeadphonePicker::openFit(const Headphone& headphone) {
    if (fit_) {
        fit_->hide();
        fit_->deleteLater();
    }
    // The fit's request captures the source and not the page, so it does not depend on the page's
    // lifetime.
    fit_ = new PersonalFit(
        headphone, [view = &source_](std::string path, double bass, double tilt) { return view->fit(std::move(path), bass, tilt); },
        [this](Taste taste) { finishFit(taste); }, main_, area_);
    area_->layout()->addWidget(fit_);
    refresh();
}

void HeadphonePicker::finishFit(const Taste& taste) {
    // An untouched taste equals the default and is not captured.
    if (taste != Taste{}) capture(source_, events::autoeqPersonalised(taste.bass, taste.tilt));
    if (fit_) {
        fit_->hide();
        fit_->deleteLater();
        fit_ = nullptr;
    }
    source_.close();
}

void HeadphonePicker::refresh() {
    const HeadphonePick pick = source_.pick();
    if (pick.state() == HeadphonePick::Case::asking) {
        // The widget is kept while the ask is the same, so a refresh does not rebuild a question
        // the user is looking at.
        if (!question_ || !(question_->ask() == *pick.ask())) {
            if (question_) {
                question_->hide();
                question_->deleteLater();
            }
            question_ = new CorrectionQuestion(*pick.ask(), [this](bool assign) { answer(assign); }, area_);
            area_->layout()->addWidget(question_);
        }
        question_->setOutput(source_.askOutput());
        content_ = Content::asking;
    } else {
        if (question_) {
            // The question's own callback can lead here through answer(), so it must not be
            // deleted on the spot.
            question_->hide();
            question_->deleteLater();
            question_ = nullptr;
        }
        content_ = fit_ ? Content::fitting : results_.empty() ? Content::text : Content::list;
    }
    text_->setText(QString::fromStdString(message_.value_or(
        localized("Corrects your headphones toward a neutral target, using AutoEq's measurements of over 6,000 models."))));
    text_->setVisible(content_ == Content::text);
    retry_->setVisible(content_ == Content::text && failed_ && message_);
    list_->setVisible(content_ == Content::list);
    if (question_) question_->setVisible(content_ == Content::asking);
    if (fit_) fit_->setVisible(content_ == Content::fitting);
    // The first content comes with the page; later changes fade in.
    const Shown now{content_, content_ == Content::list || content_ == Content::text ? generation_ : 0, question_};
    // The generation counts for the list and the text alone: a change from 3 to 4 behind an open
    // fit gives 0 both times and no fade. A replaced question has a new address, as the old one
    // still exists when it is made.
    if (shown_ && !(*shown_ == now)) fadeIn();
    shown_ = now;
}

void HeadphonePicker::fadeIn() {
    const ui::Motion motion = ui::underReduceMotion(ui::Motion::crossfade, ui::ControlEnvironment::reduceMotion());
    // Starting from 0 each time restarts a fade that is still running. The opacity is also applied
    // directly at the end, so the new content is not drawn at the old opacity before the first
    // frame.
    fade_.jump(0);
    fade_.animate(1, motion, &ui::FrameSource::of(this), [this] { ui::setOpacity(area_, fade_.value()); });
    ui::setOpacity(area_, fade_.value());
}

double HeadphonePicker::contentOpacity() const { return ui::opacityOf(area_); }

// Keys come here when the focused child leaves them unhandled. Return acts on the open question or
// fit; with the list or text showing it goes on to the base class.
void HeadphonePicker::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape: source_.close(); return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The shown view's default action; the search field has none of its own.
            if (content_ == Content::asking && question_) {
                question_->useButton().press();
                return;
            }
            if (content_ == Content::fitting && fit_) {
                fit_->doneButton().press();
                return;
            }
            break;
        default: break;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace korvel::app
