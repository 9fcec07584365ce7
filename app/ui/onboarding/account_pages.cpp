#include "app/ui/onboarding/account_pages.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/onboarding_look.h"
#include "app/ui/settings/account_form.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

namespace {

QString tr_(const char* english) { return QString::fromStdString(localized(english)); }

// A tick in a faint circle.
class TickMark : public QWidget {
public:
    explicit TickMark(QWidget* parent) : QWidget(parent) {
        setFixedSize(static_cast<int>(L::lineMark), static_cast<int>(L::lineMark));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Appearance look = Appearances::of(this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(L::markFill.color(look));
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(L::text.color(look));
        painter.setFont(Theme::font(Theme::TextSize::small, QFont::DemiBold));
        painter.drawText(QRectF(rect()), Qt::AlignCenter, QString::fromUtf8("\u2713"));
    }
};

// A tick in a faint circle, then the line and an optional quieter detail under it.
QWidget* tickLine(const QString& line, const QString& detail, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(static_cast<int>(L::lineMarkGap));
    auto* mark = new TickMark(row);
    layout->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    texts->addWidget(new PageText(line, L::text, Theme::font(Theme::TextSize::body, QFont::Medium), Qt::AlignLeft, false, row));
    texts->addWidget(new PageText(detail, L::secondary, Theme::font(Theme::TextSize::callout), Qt::AlignLeft, false, row));
    layout->addLayout(texts, 1);
    return row;
}

QLineEdit* formField(const QString& placeholder, const QString& id, const std::string& value,
                     std::function<void(const std::string&)> typed, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(id);
    field->setObjectName(id);
    field->setFixedHeight(static_cast<int>(L::field));
    field->setFont(Theme::font(L::fieldText));
    field->setText(QString::fromStdString(value));
    QObject::connect(field, &QLineEdit::textEdited, field, [typed](const QString& text) { typed(text.toStdString()); });
    return field;
}

}  // namespace

AccountPage::AccountPage(std::shared_ptr<Onboarding> model_, Executor& main_, QWidget* parent)
    : OnboardingPage(std::move(model_), main_, parent) {
    addTitle(QString::fromStdString(titleOf(OnboardingStep::account)), std::nullopt);
    addSpring();
    auto* caption = new PageText(tr_("An account adds").toUpper(), L::secondary, Theme::font(Theme::TextSize::small),
                                Qt::AlignLeft, false, this);
    column->addWidget(caption);
    column->addSpacing(static_cast<int>(L::linesAbove));
    column->addWidget(tickLine(tr_("Your presets on every computer"), tr_("Change one here, it is there too."), this));
    addSpring();
    addMain(tr_("Continue"), 0, [model = model] {
        if (model->step.peek() != OnboardingStep::account) return;
        model->report(AnalyticsOnboardingChoice::continued);
        model->next();
    });
    addOther(tr_("Not now"), [model = model] { model->accountNotNow(); });
}

FormPage::FormPage(std::shared_ptr<Onboarding> model_, Executor& main_, QWidget* parent)
    : OnboardingPage(std::move(model_), main_, parent) {
    form_ = std::make_shared<settings::AccountForm>(model->source().account);
    form_->resume();
    std::weak_ptr<settings::AccountForm> form = form_;
    model->formSending = [form] {
        auto held = form.lock();
        return held && held->sending.peek();
    };
    model->formSent = [form] {
        auto held = form.lock();
        return held && held->sentTo.peek().has_value();
    };
    addTitle(QString::fromStdString(titleOf(OnboardingStep::form)), tr_("Sign up or sign in with your e-mail."));
    body_ = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(static_cast<int>(L::fieldGap));
    column->addWidget(body_);
    addSpring();
    addMain(tr_("Continue"), L::stackAbove, [this] {
        if (form_->sentTo.peek())
            model->done();
        else
            form_->send();
    });
    addOther(tr_("Not now"), [model = model] { model->accountNotNow(); });
    bind(*this, main, [this] { build(); });
    // Signed in (by the code, or the e-mailed link): the flow ends.
    bind(*this, main, [this, signedIn = model->source().account.signedIn] {
        if (signedIn && signedIn()) model->done();
    });
}

FormPage::~FormPage() {
    model->formSending = [] { return false; };
    model->formSent = [] { return false; };
}

void FormPage::build() {
    auto* bodyColumn = static_cast<QVBoxLayout*>(body_->layout());
    while (QLayoutItem* item = bodyColumn->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    auto form = form_;
    using Mode = settings::AccountForm::Mode;
    const bool sending = form->sending.get();
    if (auto sentTo = form->sentTo.get()) {
        bodyColumn->addWidget(new PageText(QString::fromStdString(AppMessage::filled("We sent a code to %@.", {*sentTo}).text),
                                          L::secondary, bodyFont(), Qt::AlignHCenter, false, body_));
        auto* code = formField(tr_("Code from the e-mail"), "account.code", form->code,
                               [form](const std::string& typed) { form->typeCode(typed); }, body_);
        code->setEnabled(!form->checking.get());
        bodyColumn->addWidget(code);
        auto* other = new TextLink(tr_("Use another e-mail"), false, body_);
        other->onActivate = [form] { form->useAnotherEmail(); };
        bodyColumn->addWidget(other, 0, Qt::AlignHCenter);
    } else {
        auto* modes = Segments::over<Mode>({[form] { return form->mode.peek(); }, [form](const Mode& m) { form->show(m); }},
                                           {{Mode::signUp, tr_("Sign Up")}, {Mode::signIn, tr_("Sign In")}}, body_);
        (void)form->mode.get();
        bodyColumn->addWidget(modes);
        if (form->mode.peek() == Mode::signUp)
            bodyColumn->addWidget(formField(tr_("First name"), "account.firstName", form->firstName,
                                            [form](const std::string& t) { form->firstName = t; }, body_));
        bodyColumn->addWidget(formField(tr_("E-mail"), "account.email", form->email,
                                        [form](const std::string& t) { form->email = t; }, body_));
    }
    if (auto problem = form->shownProblem())
        bodyColumn->addWidget(new PageText(QString::fromStdString(*problem), L::alert, Theme::font(Theme::TextSize::small),
                                          Qt::AlignHCenter, false, body_));
    if (mainAction) mainAction->setEnabled(!sending);
}

}  // namespace korvel::app::ui
