/*
 * Builds the two account pages of the onboarding: one that offers an account, and one that holds
 * the sign-in form. The form page keeps its state in `form_` and makes its body anew from it,
 * showing either the address fields or, once an e-mail has gone, the code tiles. What is typed
 * goes straight into the form, so a rebuild loses nothing. The flow and the form reach each other
 * through hooks, set before the first build and replaced when the page goes. The flow ends through
 * `done`, called by the Done button, by the form when a code signs in, or when the session turns
 * out to be signed in.
 */
#include "app/ui/onboarding/account_pages.h"

#include <cmath>

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/envelope.h"
#include "app/ui/onboarding/onboarding_look.h"
#include "app/ui/onboarding/presets_picture.h"
#include "app/ui/kit/controls/spinner.h"
#include "app/ui/settings/account_form_model.h"
#include "app/ui/settings/account_form_views.h"
#include "app/ui/settings/code_tiles.h"
#include "app/ui/settings/field_box.h"
#include "app/ui/settings/link_line.h"
#include "app/ui/settings/resend_block.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;
using settings::AccountFormPlace;
using settings::CodeTiles;
using settings::FieldBox;
using settings::LinkPiece;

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
        // Looked up at each paint, so a repaint after a change of appearance picks up the new
        // colours.
        const Appearance look = Appearances::of(this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(L::markFill.color(look));
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(L::text.color(look));
        painter.setFont(Theme::font(Theme::TextSize::small, QFont::DemiBold));
        painter.drawText(QRectF(rect()), Qt::AlignCenter, QString::fromUtf8("\u2713"));
    }
};

// A tick in a faint circle, then the line and an optional quieter detail under it; a line
// alone is quiet itself, its mark centred beside it.
QWidget* tickLine(const QString& line, const std::optional<QString>& detail, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(static_cast<int>(L::lineMarkGap));
    auto* mark = new TickMark(row);
    layout->addWidget(mark, 0, detail ? Qt::AlignTop : Qt::AlignVCenter);
    if (detail) {
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        texts->addWidget(
            new PageText(line, L::text, Theme::font(Theme::TextSize::body, QFont::Medium), Qt::AlignLeft, false, row));
        texts->addWidget(new PageText(*detail, L::secondary, Theme::font(Theme::TextSize::callout), Qt::AlignLeft, false, row));
        layout->addLayout(texts, 1);
    } else {
        layout->addWidget(new PageText(line, L::secondary, bodyFont(), Qt::AlignLeft, false, row), 1, Qt::AlignVCenter);
    }
    // The row carries both texts as one name, so that assistive tools can read the line and its
    // detail together.
    row->setAccessibleName(detail ? line + "\n" + *detail : line);
    return row;
}

// A boxed field of the form, its text what the user typed.
FieldBox* formField(const QString& prompt, const QString& id, const std::string& value,
                    std::function<void(const std::string&)> typed, QWidget* parent) {
    auto* box = new FieldBox(prompt, AccountFormPlace::onboarding, parent);
    QLineEdit* field = box->field();
    field->setObjectName(id);
    field->setText(QString::fromStdString(value));
    // `textEdited` fires for the user's typing but not for `setText`, so filling in the stored
    // value does not count as input.
    QObject::connect(field, &QLineEdit::textEdited, field, [typed](const QString& text) { typed(text.toStdString()); });
    return box;
}

// Empties a layout, the widgets of the layouts inside it too.
void clear(QLayout* layout) {
    // `takeAt` hands the item over to the caller, so each one is deleted here.
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deleted later and not at once, because a signal from one of these widgets, such as a
        // click on the link that switches the mode, can be what led to the rebuild.
        if (item->widget()) item->widget()->deleteLater();
        // A nested layout is its own layout item: it is emptied first, and the `delete` below then
        // frees the layout itself.
        if (item->layout()) clear(item->layout());
        delete item;
    }
}

// The pages' plain texts of a line, in the muted ink.
QWidget* pageText(const QString& text, const QFont& font, QWidget* parent) {
    return new PageText(text, L::secondary, font, Qt::AlignLeft, false, parent);
}

LinkPiece said(const QString& text) { return settings::plainPiece(text); }

QWidget* linkLine(std::vector<LinkPiece> pieces, QWidget* parent, const QFont& font = Theme::font(Theme::TextSize::small)) {
    return settings::linkLine(std::move(pieces), Qt::AlignHCenter, pageText, parent, font);
}

}  // namespace

AccountStep::AccountStep(std::shared_ptr<Onboarding> model_, Executor& main_, QWidget* parent)
    : OnboardingPage(std::move(model_), main_, parent) {
    add(StepTitle{QString::fromStdString(titleOf(OnboardingStep::account)), std::nullopt});
    column->addSpacing(static_cast<int>(L::macAbove));
    column->addWidget(new PresetsPicture(this), 0, Qt::AlignHCenter);
    addSpring();
    QFont captionFont = Theme::font(Theme::TextSize::small);
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.66);
    auto* caption = new PageText(say("An account adds").toUpper(), L::secondary, captionFont, Qt::AlignLeft, false, this);
    column->addWidget(caption);
    column->addSpacing(static_cast<int>(L::linesAbove));
    column->addWidget(tickLine(say("Your presets on every computer"), say("Change one here, it is there too."), this));
    addSpring();
    add(MainAction{say("Continue"), 0, [model = model] {
        // A second press that arrives after the flow has moved on would otherwise report the
        // choice again and skip a step.
        if (model->step.peek() != OnboardingStep::account) return;
        model->report(AnalyticsOnboardingChoice::continued);
        model->next();
    }});
    add(OtherAction{say("Not now"), [model = model] { model->accountNotNow(); }});
}

FormStep::FormStep(std::shared_ptr<Onboarding> model_, Executor& main_, QWidget* parent)
    : OnboardingPage(std::move(model_), main_, parent) {
    form_ = std::make_shared<settings::AccountFormModel>(model->source().account, [] { return SignInFrom::onboarding; });
    // The form takes its time from the page's executor, captured by reference, so the executor
    // must outlive the form.
    form_->now = [&clock = main] { return clock.now(); };
    // The form acts only while its step is the flow's; the e-mail that went is the step's
    // choice (a sign-in picked up from an earlier launch is not); a code that signs in ends
    // the flow.
    std::weak_ptr<Onboarding> flow = model;
    // The flow is held weakly in these hooks and locked for each call. Once it is gone the form
    // counts as inactive, and its reports go nowhere.
    form_->active = [flow] {
        auto held = flow.lock();
        return held && held->step.peek() == OnboardingStep::form;
    };
    form_->sent = [flow](settings::AccountFormModel::Mode mode) {
        if (auto held = flow.lock())
            held->report(mode == settings::AccountFormModel::Mode::signUp ? AnalyticsOnboardingChoice::signUp
                                                                          : AnalyticsOnboardingChoice::signIn);
    };
    form_->signedIn = [flow] {
        if (auto held = flow.lock()) held->done();
    };
    // Called once the hooks above are in place and before the first build, so whatever is picked
    // up can already use them and is part of what the page first shows.
    form_->resume();
    // Weak again, in the other direction: the flow now holds hooks into the form and the form
    // holds hooks into the flow, and shared pointers on both sides would form a cycle that keeps
    // both alive.
    std::weak_ptr<settings::AccountFormModel> form = form_;
    model->formSending = [form] {
        auto held = form.lock();
        return held && held->sending.peek();
    };
    model->formSent = [form] {
        auto held = form.lock();
        return held && held->sentTo.peek().has_value();
    };
    // Comes before the binding below, because `build` rewrites `title` and `sub` and needs them to
    // exist.
    add(StepTitle{QString::fromStdString(titleOf(OnboardingStep::form)), std::nullopt});
    body_ = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    column->addWidget(body_, 1);
    // `build` reads the form's values with `get`, so a change in one of them runs it again. Values
    // read with `peek` do not cause this.
    bind(*this, main, [this] { build(); });
    // Whoever asks the form for the keyboard gets it in the default field or the code.
    bind(*this, form_->focusRequests, [this] { focusDefault(); });
    // Signed in by the e-mailed link: the flow ends.
    bind(*this, main, [this, account = model->source().account] {
        if (account.live() && account->sessionSignedIn()) model->done();
    });
}

// The flow can outlive the page, so the hooks are replaced by ones that answer no. They are not
// emptied, since calling an empty `std::function` throws.
FormStep::~FormStep() {
    model->formSending = [] { return false; };
    model->formSent = [] { return false; };
}

// The focus request made at the end of `build` does nothing while the page is hidden, so the first
// one that counts is made here.
void FormStep::showEvent(QShowEvent* event) {
    OnboardingPage::showEvent(event);
    focusDefault();
}

void FormStep::focusDefault() {
    if (!isVisible()) return;
    // At most one of the two pointers is set after a build: `tiles_` by `checkEmail`,
    // `defaultField_` by `addressForm`. A field that is disabled during a request is left without
    // the keyboard.
    if (tiles_ && tiles_->isEnabled()) tiles_->field()->setFocus();
    if (defaultField_ && defaultField_->isEnabled()) defaultField_->setFocus();
}

bool FormStep::eventFilter(QObject* watched, QEvent* event) {
    // Return in a field of the form sends, whatever the main button's state (the code's
    // tiles take their own Return).
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            form_->send();
            // The key is used up here, so the field itself does not act on it as well.
            return true;
        }
    }
    return OnboardingPage::eventFilter(watched, event);
}

// Empties the body and fills it again for the form's present state. The title and subtitle lie
// outside the body, so they are rewritten in place. The typed text, the mode and the news choice
// live in `form_` and are read back from there.
void FormStep::build() {
    auto* bodyColumn = static_cast<QVBoxLayout*>(body_->layout());
    clear(bodyColumn);
    // These point to widgets that `clear` has just handed over for deletion. They are reset first,
    // and the branch taken below sets those it needs, so none is left pointing at a widget of the
    // old body.
    mainAction = nullptr;
    tiles_ = nullptr;
    defaultField_ = nullptr;
    // `sending`, `checking` and `sentTo` are read before the branch, so both layouts are rebuilt
    // when any of the three changes, not only by the values they show.
    const bool sending = form_->sending.get();
    const bool checking = form_->checking.get();
    const auto problem = form_->shownLine();
    const bool sent = form_->sentTo.get().has_value();
    if (sent) {
        title->setText(say("Check your email"));
        sub->setText(say("We sent you an email. Open its link on any device and confirm, or type its code here."));
        sub->setVisible(true);
        bodyColumn->addSpacing(static_cast<int>(L::subBelow));
        checkEmail(bodyColumn, sending, checking);
        bodyColumn->addStretch(1);
        problemLine(bodyColumn, problem);
        // Done ends the flow without submitting what is in the tiles, and it waits while a request
        // is under way.
        add(bodyColumn, body_, MainAction{say("Done"), L::stackAbove, [model = model] { model->done(); }})
            ->setEnabled(!sending && !checking);
    } else {
        addressForm(bodyColumn, sending);
        bodyColumn->addStretch(1);
        problemLine(bodyColumn, problem);
        const bool signUp = form_->mode.peek() == settings::AccountFormModel::Mode::signUp;
        auto* send = add(bodyColumn, body_, MainAction{signUp ? say("Create account") : say("Send code"), L::stackAbove,
                             [form = form_] { form->send(); }});
        // A new account can be sent whatever the address, while a sign-in needs one that passes
        // `looksLikeEmail`. The address is read from the form, not from the field: `formField`
        // connected its handler first, and Qt calls handlers in the order of connection, so
        // `form->email` already holds the new text when the button is updated.
        auto canSend = [form = form_, signUp] {
            return !form->sending.peek() && (signUp || settings::AccountFormModel::looksLikeEmail(form->email));
        };
        send->setEnabled(canSend());
        if (signUp)
            bodyColumn->addWidget(settings::agreeLine(model->source().openSite, AccountFormPlace::onboarding, pageText, body_));
        // Disabled during a request, like the fields and the link that switches the mode, so the
        // step cannot be left this way halfway through.
        add(bodyColumn, body_, OtherAction{say("Not now"), [model = model] { model->accountNotNow(); }})->setEnabled(!sending);
        // The main button follows the address as it is typed.
        for (QLineEdit* field : body_->findChildren<QLineEdit*>())
            QObject::connect(field, &QLineEdit::textEdited, send, [send, canSend] { send->setEnabled(canSend()); });
    }
    // The rebuild took away the widget that had the keyboard, so it is given to the new default
    // field or to the tiles.
    focusDefault();
}

void FormStep::problemLine(QVBoxLayout* into, const std::optional<std::string>& problem) {
    settings::addProblemLine(into, problem, AccountFormPlace::onboarding, body_, announced_);
}

void FormStep::addressForm(QVBoxLayout* into, bool sending) {
    using Mode = settings::AccountFormModel::Mode;
    auto form = form_;
    (void)form->mode.get();
    // The read with `get` just above is there for the binding: it makes a change of mode rebuild
    // the page. After it, `peek` is enough for the value.
    const bool signUp = form->mode.peek() == Mode::signUp;
    title->setText(signUp ? QString::fromStdString(titleOf(OnboardingStep::form)) : say("Sign in"));
    sub->setVisible(false);
    // How it works, and the other way in.
    into->addWidget(new PageText(say("We email you a code to sign in."), L::secondary, bodyFont(), Qt::AlignHCenter, false, body_));
    const Mode other = signUp ? Mode::signIn : Mode::signUp;
    into->addWidget(linkLine({said(signUp ? say("Have an account?") : say("New here?")),
                              {signUp ? say("Sign in") : say("Create an account"), [form, other] { form->show(other); }, !sending, false, "account.switch"}},
                             body_, bodyFont()));
    // A field box is larger than its visible frame by `FieldBox::reach`, the room for its focus
    // ring. That room is taken off the gap so that the distance to the frame is the intended one.
    into->addSpacing(static_cast<int>(L::subBelow + L::fieldsAbove) - FieldBox::reach);
    // The fields: both names for a new account, then the address.
    auto* fields = new QWidget(body_);
    auto* rows = new QVBoxLayout(fields);
    rows->setContentsMargins(0, 0, 0, 0);
    // Two neighbouring boxes each bring their own reach. Were the gap 12 and the reach 3, the
    // spacing would be 6 and the frames still 12 apart.
    rows->setSpacing(static_cast<int>(L::fieldGap) - 2 * FieldBox::reach);
    auto hold = [this](FieldBox* box) {
        // Sends the field's key presses through `eventFilter`, which turns Return into a send. A
        // field added without `hold` would miss this.
        box->field()->installEventFilter(this);
        return box;
    };
    if (signUp) {
        auto* names = new QHBoxLayout();
        names->setSpacing(static_cast<int>(L::fieldGap) - 2 * FieldBox::reach);
        auto* first = hold(formField(say("First name"), "account.firstName", form->firstName,
                                     [form](const std::string& t) { form->firstName = t; }, fields));
        // The first name has a fixed width, and the last name stretches over the rest of the row.
        first->setBoxWidth(static_cast<int>(L::firstName));
        names->addWidget(first);
        names->addWidget(hold(formField(say("Last name (optional)"), "account.lastName", form->lastName,
                                        [form](const std::string& t) { form->lastName = t; }, fields)),
                         1);
        rows->addLayout(names);
        // A new account starts at the first name and a sign-in at the address, the first field
        // shown in each case.
        defaultField_ = first->field();
    }
    auto* email = hold(formField(say("Email"), "account.email", form->email, [form](const std::string& t) { form->email = t; }, fields));
    rows->addWidget(email);
    if (!signUp) defaultField_ = email->field();
    // Disabling the container disables every field in it, which `focusDefault` also notices
    // through `isEnabled`.
    fields->setEnabled(!sending);
    into->addWidget(fields);
    if (signUp) {
        into->addSpacing(static_cast<int>(L::fieldTickAbove) - FieldBox::reach);
        // The box reads and writes the form's own value, so the choice survives a rebuild and a
        // switch to signing in and back.
        auto* news = new TickBox({[form] { return form->news; }, [form](const bool& on) { form->news = on; }},
                                 say("Email me korvel news and updates"), body_);
        news->setEnabled(!sending);
        news->setAccessibleName("account.news");
        into->addWidget(news, 0, Qt::AlignLeft);
    }
    // What it costs and keeps (below the address's box, its ring's room counted).
    into->addSpacing(static_cast<int>(L::fewLinesAbove) - (signUp ? 0 : FieldBox::reach));
    const QStringList lines = signUp ? QStringList{say("No card needed"), say("No password to remember")}
                                     : QStringList{say("No password to remember"), say("Your presets and plugins come with you")};
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0) into->addSpacing(static_cast<int>(L::fewLineGap));
        into->addWidget(tickLine(lines[i], std::nullopt, body_));
    }
}

void FormStep::checkEmail(QVBoxLayout* lines, bool sending, bool checking) {
    auto form = form_;
    lines->addSpacing(static_cast<int>(L::envelopeAbove));
    lines->addWidget(new Envelope(body_), 0, Qt::AlignHCenter);
    // The tiles keep room for their ring beyond them, counted in the gaps around them.
    lines->addSpacing(static_cast<int>(L::envelopeBelow) - CodeTiles::ringRoom);
    auto* codeRow = new QHBoxLayout();
    codeRow->setSpacing(static_cast<int>(Theme::Space::tight));
    codeRow->addStretch(1);
    // Starts from the form's code, so digits already typed are still there after a rebuild, for
    // instance when `checking` changes.
    tiles_ = new CodeTiles(form->code, AccountFormPlace::onboarding, body_);
    tiles_->typed = [form](const std::string& text) {
        form->typeCode(text);
        // Answers with the code the form now holds, not with the raw text, so the form has the
        // last word on what was entered.
        return form->code;
    };
    tiles_->submit = [form] { form->submitCode(); };
    // Locked while a code is being checked, so that it cannot change under the request. The
    // rebuild that follows the end of the check enables the tiles again and removes the spinner.
    tiles_->setEnabled(!checking);
    codeRow->addWidget(tiles_);
    if (checking) codeRow->addWidget(new Spinner(say("Checking…"), body_), 0, Qt::AlignVCenter);
    codeRow->addStretch(1);
    lines->addLayout(codeRow);
    // The ring's room lies below the tiles as well, so it comes off this gap as it did above.
    lines->addSpacing(static_cast<int>(L::againAbove) - CodeTiles::ringRoom);
    (void)sending;
    lines->addWidget(new settings::ResendBlock(form, AccountFormPlace::onboarding, pageText, main, static_cast<int>(L::column), body_));
    lines->addSpacing(static_cast<int>(L::browserAbove));
    lines->addWidget(linkLine({said(say("Having trouble?")),
                               {say("Sign in with your browser"), [account = model->source().account] {
                                    if (account.live()) account->openSignInPage();
                                },
                                true, false, "account.browser"}},
                              body_));
}

}  // namespace korvel::app::ui
