#include "app/ui/onboarding/account_pages.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/code_tiles.h"
#include "app/ui/onboarding/envelope.h"
#include "app/ui/onboarding/onboarding_look.h"
#include "app/ui/onboarding/presets_picture.h"
#include "app/ui/settings/account_form.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

namespace {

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

// Empties a layout, the widgets of the layouts inside it too.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        if (item->layout()) clear(item->layout());
        delete item;
    }
}

// One piece of a line: a plain text, or a link when it opens something; an attached
// piece follows the one before without a gap.
struct Piece {
    QString text;
    std::function<void()> open;
    bool enabled = true;
    bool attached = false;
};
Piece said(const QString& text) { return Piece{text, nullptr, true, false}; }

// A centred line of plain texts and links.
QWidget* linkLine(std::vector<Piece> pieces, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(static_cast<int>(L::agreeGap));
    layout->addStretch(1);
    QHBoxLayout* group = nullptr;
    for (Piece& piece : pieces) {
        if (!group || !piece.attached) {
            group = new QHBoxLayout();
            group->setSpacing(0);
            layout->addLayout(group);
        }
        const QFont small = Theme::font(Theme::TextSize::small);
        if (piece.open) {
            auto* link = new TextLink(piece.text, false, line);
            link->setFont(small);
            link->onActivate = std::move(piece.open);
            link->setEnabled(piece.enabled);
            group->addWidget(link, 0, Qt::AlignVCenter);
        } else {
            auto* said = new PageText(piece.text, L::secondary, small, Qt::AlignLeft, false, line);
            said->setMinimumWidth(static_cast<int>(std::ceil(QFontMetricsF(small).horizontalAdvance(piece.text))) + 1);
            group->addWidget(said, 0, Qt::AlignVCenter);
        }
    }
    layout->addStretch(1);
    return line;
}

// What creating an account agrees to, with the terms and the privacy policy a click away.
QWidget* agreeLine(const std::function<void(std::string)>& openSite, QWidget* parent) {
    auto* note = new QWidget(parent);
    auto* lines = new QVBoxLayout(note);
    lines->setContentsMargins(0, static_cast<int>(L::agreeAbove), 0, 0);
    lines->setSpacing(0);
    auto opens = [openSite](const char* path) -> std::function<void()> {
        return [openSite, path] {
            if (openSite) openSite(path);
        };
    };
    lines->addWidget(linkLine({said(say("By creating an account you agree to the")),
                               {say("Terms"), opens("/terms")},
                               {".", nullptr, true, true}},
                              note));
    lines->addWidget(
        linkLine({said(say("The")), {say("Privacy Policy"), opens("/privacy")}, said(say("says what we keep."))}, note));
    return note;
}

}  // namespace

AccountPage::AccountPage(std::shared_ptr<Onboarding> model_, Executor& main_, QWidget* parent)
    : OnboardingPage(std::move(model_), main_, parent) {
    addTitle(QString::fromStdString(titleOf(OnboardingStep::account)), std::nullopt);
    column->addSpacing(static_cast<int>(L::macAbove));
    column->addWidget(new PresetsPicture(this), 0, Qt::AlignHCenter);
    addSpring();
    auto* caption = new PageText(say("An account adds").toUpper(), L::secondary, Theme::font(Theme::TextSize::small),
                                Qt::AlignLeft, false, this);
    column->addWidget(caption);
    column->addSpacing(static_cast<int>(L::linesAbove));
    column->addWidget(tickLine(say("Your presets on every computer"), say("Change one here, it is there too."), this));
    addSpring();
    addMain(say("Continue"), 0, [model = model] {
        if (model->step.peek() != OnboardingStep::account) return;
        model->report(AnalyticsOnboardingChoice::continued);
        model->next();
    });
    addOther(say("Not now"), [model = model] { model->accountNotNow(); });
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
    addTitle(QString::fromStdString(titleOf(OnboardingStep::form)), say("Sign up or sign in with your e-mail."));
    body_ = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(static_cast<int>(L::fieldGap));
    column->addWidget(body_);
    addSpring();
    addMain(say("Continue"), L::stackAbove, [this] {
        if (form_->sentTo.peek())
            model->done();
        else
            form_->send();
    });
    addOther(say("Not now"), [model = model] { model->accountNotNow(); });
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
    clear(bodyColumn);
    auto form = form_;
    using Mode = settings::AccountForm::Mode;
    const bool sending = form->sending.get();
    if (form->sentTo.get()) {
        title->setText(say("Check your email"));
        sub->setText(say("We sent you an email. Open its link on any device and confirm, or type its code here."));
        if (mainAction) mainAction->setText(say("Done"));
        bodyColumn->addWidget(checkEmail(form), 0);
    } else {
        title->setText(QString::fromStdString(titleOf(OnboardingStep::form)));
        sub->setText(say("Sign up or sign in with your e-mail."));
        if (mainAction) mainAction->setText(say("Continue"));
        auto* modes = Segments::over<Mode>({[form] { return form->mode.peek(); }, [form](const Mode& m) { form->show(m); }},
                                           {{Mode::signUp, say("Sign Up")}, {Mode::signIn, say("Sign In")}}, body_);
        (void)form->mode.get();
        bodyColumn->addWidget(modes);
        const bool signUp = form->mode.peek() == Mode::signUp;
        if (signUp) {
            auto* names = new QHBoxLayout();
            names->setSpacing(static_cast<int>(L::fieldGap));
            auto* first = formField(say("First name"), "account.firstName", form->firstName,
                                    [form](const std::string& t) { form->firstName = t; }, body_);
            first->setFixedWidth(static_cast<int>(L::firstName));
            names->addWidget(first);
            names->addWidget(formField(say("Last name (optional)"), "account.lastName", form->lastName,
                                       [form](const std::string& t) { form->lastName = t; }, body_),
                             1);
            bodyColumn->addLayout(names);
        }
        bodyColumn->addWidget(formField(say("E-mail"), "account.email", form->email,
                                        [form](const std::string& t) { form->email = t; }, body_));
        if (signUp) {
            bodyColumn->addSpacing(static_cast<int>(L::fieldTickAbove - L::fieldGap));
            auto* news = new TickBox({[form] { return form->news; }, [form](const bool& on) { form->news = on; }},
                                     say("Email me korvel news and updates"), body_);
            news->setEnabled(!sending);
            news->setAccessibleName("account.news");
            bodyColumn->addWidget(news, 0, Qt::AlignLeft);
            bodyColumn->addWidget(agreeLine(model->source().account.openSite, body_));
        }
    }
    if (auto problem = form->shownProblem())
        bodyColumn->addWidget(new PageText(QString::fromStdString(*problem), L::alert, Theme::font(Theme::TextSize::small),
                                          Qt::AlignHCenter, false, body_));
    if (mainAction) mainAction->setEnabled(!sending && !form->checking.get());
}

QWidget* FormPage::checkEmail(const std::shared_ptr<settings::AccountForm>& form) {
    auto* view = new QWidget(body_);
    auto* lines = new QVBoxLayout(view);
    lines->setContentsMargins(0, static_cast<int>(L::envelopeAbove - L::fieldGap), 0, 0);
    lines->setSpacing(0);
    lines->addWidget(new Envelope(view), 0, Qt::AlignHCenter);
    lines->addSpacing(static_cast<int>(L::envelopeBelow));
    const bool checking = form->checking.get();
    auto* codeRow = new QHBoxLayout();
    codeRow->setSpacing(static_cast<int>(Theme::Space::tight));
    codeRow->addStretch(1);
    auto* tiles = new CodeTiles(form->code, view);
    tiles->typed = [form](const std::string& text) {
        form->typeCode(text);
        return form->code;
    };
    tiles->setEnabled(!checking);
    codeRow->addWidget(tiles);
    if (checking)
        codeRow->addWidget(new PageText(say("Checking…"), L::secondary, Theme::font(Theme::TextSize::small), Qt::AlignLeft,
                                        false, view),
                           0, Qt::AlignVCenter);
    codeRow->addStretch(1);
    lines->addLayout(codeRow);
    if (!checking) tiles->field()->setFocus();  // the keyboard goes to the code, also after a refused one
    lines->addSpacing(static_cast<int>(L::againAbove));
    const bool busy = form->sending.get() || checking;
    lines->addWidget(linkLine({said(say("Nothing arrived?"))}, view));
    lines->addWidget(linkLine({{say("Send a new code"), [form] { form->sendAgain(); }, !busy},
                               said(say("or")),
                               {say("Use a different email"), [form] { form->useAnotherEmail(); }, !busy}},
                              view));
    lines->addSpacing(static_cast<int>(L::browserAbove));
    lines->addWidget(linkLine({said(say("Having trouble?")),
                               {say("Sign in with your browser"), [open = model->source().account.openSignInPage] {
                                    if (open) open();
                                }}},
                              view));
    return view;
}

}  // namespace korvel::app::ui
