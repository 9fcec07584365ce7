/*
 * Shows the page for the model's current step and swaps it when that step changes. follow() reads
 * the model, reduces what it read to a key and, when the key differs from the last one, posts the
 * swap to the main executor. The posted task removes the old page, builds the new one and moves
 * the marks. shown_ ties the two halves together: it is set before posting and checked again when
 * the task runs. Return and Enter are passed to the main button of the page that is up.
 */
#include "app/ui/onboarding/onboarding_view.h"

#include <QKeyEvent>
#include <QPointer>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/menu_bar/brand.h"
#include "app/ui/onboarding/account_pages.h"
#include "app/ui/onboarding/capture_page.h"
#include "app/ui/onboarding/kind_page.h"
#include "app/ui/onboarding/notifications_page.h"
#include "app/ui/onboarding/onboarding_look.h"
#include "app/ui/onboarding/section_marks.h"
#include "app/ui/onboarding/sound_page.h"
#include "app/ui/onboarding/welcome_page.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

namespace {

// The wordmark of the window's appearance, 44 points high; an empty band without one.
class Wordmark : public QWidget {
public:
    explicit Wordmark(QWidget* parent) : QWidget(parent) {
        setFixedHeight(static_cast<int>(L::logo));
        setAccessibleName("korvel");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& image = Appearances::of(this) == Appearance::dark ? Brand::wordmarkDark() : Brand::wordmarkLight();
        // Also guards the division below. A 400 × 100 image becomes 400 × 44 / 100 = 176 wide and
        // is centred in the width.
        if (!image || image->height() <= 0) return;
        const double w = image->width() * L::logo / image->height();
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF((width() - w) / 2, 0, w, L::logo), *image);
    }
};

}  // namespace

OnboardingView::OnboardingView(std::shared_ptr<Onboarding> model, Executor& main)
    : model_(std::move(model)), main_(main) {
    setWindowTitle("korvel");
    setFixedSize(static_cast<int>(L::width), static_cast<int>(L::height));
    setFont(Theme::font(Theme::TextSize::body));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(static_cast<int>(L::inset.left()), static_cast<int>(L::inset.top() + L::bar),
                              static_cast<int>(L::inset.right()), static_cast<int>(L::inset.bottom()));
    stack->setSpacing(0);
    stack->addSpacing(static_cast<int>(L::logoAbove));
    logo_ = new Wordmark(this);
    stack->addWidget(logo_);
    stack->addSpacing(static_cast<int>(L::logoBelow));
    pageHolder_ = new QWidget(this);
    auto* holder = new QVBoxLayout(pageHolder_);
    holder->setContentsMargins(0, 0, 0, 0);
    // The one stretching item: it takes the height left by the rest, which holds the marks at the
    // bottom.
    stack->addWidget(pageHolder_, 1);
    stack->addSpacing(static_cast<int>(L::dotsAbove));
    // One row of marks for the window's life: it glides from step to step.
    marks_ = new SectionMarks(OnboardingStep::welcome, this);
    marks_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    stack->addWidget(marks_);
    // Comes last, because follow() and the task it posts use logo_, pageHolder_ and marks_.
    bind(*this, main_, [this] { follow(); });
}

void OnboardingView::follow() {
    // Reading a value here is what makes follow() run again when it changes, which is why the four
    // reads below can drop their results.
    const auto step = model_->step.get();
    // The sound step's path follows these.
    model_->installing.get();
    model_->picked.get();
    model_->unlisted.get();
    model_->listening.get();
    logo_->setVisible(step.has_value());
    std::optional<std::pair<OnboardingStep, int>> key;
    // Steps other than sound get 0, so a change in `picked` on the kind step gives the same key
    // and builds nothing.
    if (step) key = std::pair(*step, *step == OnboardingStep::sound ? static_cast<int>(model_->soundPath()) : 0);
    if (key == shown_) return;
    shown_ = key;
    // Built outside this observation: a page's own reads must not rebuild the window.
    main_.post([this, self = QPointer<OnboardingView>(this), key] {
        // `self` is tested first, as shown_ lives in the view it guards. If the step goes from A
        // to B to C before the tasks run, B's task finds C in shown_ and stops, and C's alone
        // builds a page.
        if (!self || shown_ != key) return;
        auto* holder = static_cast<QVBoxLayout*>(pageHolder_->layout());
        const bool after = page_ != nullptr;  // the marks glide from the page before
        if (page_) {
            // Later: the page may be the one whose action got here.
            holder->removeWidget(page_);
            page_->hide();
            page_->deleteLater();
            page_ = nullptr;
        }
        marks_->setVisible(key.has_value());
        if (!key) return;
        // page_ is null here and used right after the switch, so a new step needs a case of its
        // own.
        switch (key->first) {
            case OnboardingStep::welcome: page_ = new Welcome(model_, main_, pageHolder_); break;
            case OnboardingStep::capture: page_ = new CaptureStep(model_, main_, pageHolder_); break;
            case OnboardingStep::kind: page_ = new KindStep(model_, main_, pageHolder_); break;
            case OnboardingStep::sound: page_ = makeSoundPage(model_, main_, pageHolder_); break;
            case OnboardingStep::notifications: page_ = new NotificationsStep(model_, main_, pageHolder_); break;
            case OnboardingStep::account: page_ = new AccountStep(model_, main_, pageHolder_); break;
            case OnboardingStep::form: page_ = new FormStep(model_, main_, pageHolder_); break;
        }
        holder->addWidget(page_);
        page_->show();
        marks_->setStep(key->first, after);
    });
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
    // The key arrives here when the focused child has left it unhandled. A hidden or disabled main
    // button does not take it, and it goes on to QWidget.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && page_ && page_->mainAction &&
        page_->mainAction->isVisible() && page_->mainAction->isEnabled()) {
        page_->mainAction->press();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Appearance look = Appearances::of(this);
    painter.fillRect(rect(), L::page.color(look));
    painter.fillRect(rect(), L::windowTint.color(look));
}

}  // namespace korvel::app::ui
