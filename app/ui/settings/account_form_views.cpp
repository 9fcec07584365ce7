#include "app/ui/settings/account_form_views.h"

#include <algorithm>
#include <functional>

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/controls/spinner.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/settings/account_form_model.h"
#include "app/ui/settings/code_tiles.h"
#include "app/ui/settings/field_box.h"
#include "app/ui/settings/link_line.h"
#include "app/ui/settings/resend_block.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::settings {

namespace Theme = ui::Theme;

namespace {

constexpr AccountFormPlace place = AccountFormPlace::settings;
constexpr int formWidth = 340;

// A settings box of one row, its content a column the caller fills.
QVBoxLayout* boxedColumn(Box*& box) {
    box = new Box;
    QBoxLayout* row = box->row();
    auto* content = new QVBoxLayout();
    content->setSpacing(0);
    row->addLayout(content, 1);
    row->setAlignment(content, Qt::AlignVCenter);
    return content;
}

// Gives `field` the keyboard once it is on screen (a widget put into a shown layout shows
// on a later pass), trying on at most `tries` passes.
// Gives a field the keyboard once it is on screen, then calls `taken`. A field built inside
// content that is still coming in is shown later, after any number of turns of the loop:
// it waits for its show event (one waiter per field, gone with the field).
class FocusOnShow final : public QObject {
public:
    FocusOnShow(QWidget* field, std::function<void()> taken) : QObject(field), taken_(std::move(taken)) {
        setObjectName(kName);
        field->installEventFilter(this);
    }
    static constexpr const char* kName = "focusOnShow";

    static void focus(QWidget* field, const std::function<void()>& taken) {
        if (!field->isEnabled()) return;
        field->setFocus(Qt::OtherFocusReason);
        if (taken) taken();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            QPointer<QWidget> field = static_cast<QWidget*>(watched);
            field->removeEventFilter(this);
            deleteLater();
            QTimer::singleShot(0, field, [field, taken = taken_] {
                if (field && field->isVisible()) focus(field, taken);
            });
        }
        return false;
    }

private:
    std::function<void()> taken_;
};

void focusWhenShown(QPointer<QWidget> field, std::function<void()> taken = {}) {
    if (!field) return;
    if (field->isVisible()) {
        FocusOnShow::focus(field, taken);
        return;
    }
    if (auto* waiting = field->findChild<QObject*>(FocusOnShow::kName, Qt::FindDirectChildrenOnly)) delete waiting;
    new FocusOnShow(field, std::move(taken));
}

// A boxed field whose text is the form's, told to the form as it is typed; Return sends.
FieldBox* field(const QString& prompt, const QString& id, std::string& value, const std::shared_ptr<AccountFormModel>& form,
                QWidget* parent) {
    auto* box = new FieldBox(prompt, place, parent);
    QLineEdit* edit = box->field();
    edit->setObjectName(id);
    edit->setText(QString::fromStdString(value));
    std::weak_ptr<AccountFormModel> weak = form;
    std::string* kept = &value;
    QObject::connect(edit, &QLineEdit::textEdited, edit, [weak, kept](const QString& text) {
        if (auto held = weak.lock()) *kept = text.toStdString();
    });
    QObject::connect(edit, &QLineEdit::returnPressed, edit, [weak] {
        if (auto held = weak.lock()) held->send();
    });
    return box;
}

// Returns the form's default field: the first name to sign up, the address to sign in.
QWidget* addressForm(QVBoxLayout* into, const std::shared_ptr<AccountFormModel>& form,
                     const std::function<void(std::string)>& openSite, std::optional<std::string>& announced) {
    using Mode = AccountFormModel::Mode;
    const bool sending = form->sending.get();
    const bool signUp = form->mode.get() == Mode::signUp;
    const auto problem = form->shownLine();
    Box* box = nullptr;
    QVBoxLayout* content = boxedColumn(box);
    std::weak_ptr<AccountFormModel> weak = form;
    auto* modes = ui::Segments::over<Mode>({[weak] {
                                                auto held = weak.lock();
                                                return held ? held->mode.peek() : Mode::signUp;
                                            },
                                            [weak](const Mode& m) {
                                                if (auto held = weak.lock()) held->show(m);
                                            }},
                                           {{Mode::signUp, say("Create account")}, {Mode::signIn, say("Sign in")}});
    modes->setObjectName("account.mode");
    modes->setEnabled(!sending);
    content->addWidget(modes, 0, Qt::AlignLeft);
    // The fields, their ring's room counted in the gaps.
    auto* fields = new QWidget;
    fields->setMaximumWidth(formWidth + 2 * FieldBox::reach);
    auto* rows = new QVBoxLayout(fields);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(Layout::rowGap2 - 2 * FieldBox::reach);
    QWidget* first = nullptr;
    if (signUp) {
        auto* names = new QHBoxLayout();
        names->setSpacing(Layout::rowGap2 - 2 * FieldBox::reach);
        FieldBox* firstName = field(say("First name"), "account.firstName", form->firstName, form, fields);
        first = firstName->field();
        names->addWidget(firstName, 1);
        names->addWidget(field(say("Last name (optional)"), "account.lastName", form->lastName, form, fields), 1);
        rows->addLayout(names);
    }
    FieldBox* email = field(say("Email"), "account.email", form->email, form, fields);
    rows->addWidget(email);
    fields->setEnabled(!sending);
    content->addSpacing(Layout::rowGap - FieldBox::reach);
    content->addWidget(fields);
    if (signUp) {
        auto* news = new ui::TickBox({[weak] {
                                          auto held = weak.lock();
                                          return held && held->news;
                                      },
                                      [weak](const bool& on) {
                                          if (auto held = weak.lock()) held->news = on;
                                      }},
                                     say("Email me korvel news and updates"));
        news->setObjectName("account.news");
        news->setEnabled(!sending);
        content->addSpacing(Layout::rowGap2 - FieldBox::reach);
        content->addWidget(news, 0, Qt::AlignLeft);
    }
    addProblemLine(content, problem, place, box, announced);
    auto* sendRow = new QHBoxLayout();
    sendRow->setSpacing(Layout::rowGap2);
    auto* send = button(signUp ? say("Create Account") : say("Sign In"), ui::ActionButton::Kind::main, "account.send");
    send->setEnabled(form->canSend());
    send->onActivate = [weak] {
        if (auto held = weak.lock()) held->send();
    };
    sendRow->addWidget(send);
    auto* promise = new InkLabel(say("We email you a code. No password."), Theme::inkSecondary, Theme::TextSize::small);
    promise->setWordWrap(false);
    sendRow->addWidget(promise, 0, Qt::AlignVCenter);
    sendRow->addStretch(1);
    content->addSpacing(Layout::rowGap - (signUp ? 0 : FieldBox::reach));
    content->addLayout(sendRow);
    // The button follows the address as it is typed.
    for (QLineEdit* edit : fields->findChildren<QLineEdit*>())
        QObject::connect(edit, &QLineEdit::textEdited, send, [send, weak] {
            if (auto held = weak.lock()) send->setEnabled(held->canSend());
        });
    into->addWidget(box);
    if (signUp) into->addWidget(agreeLine(openSite, place, mutedLabel, nullptr));
    return signUp ? first : email->field();
}

// Returns the code's field.
QWidget* checkEmail(QVBoxLayout* into, const std::shared_ptr<AccountFormModel>& form, const HeldView<AccountView>& account,
                    Executor& main, std::optional<std::string>& announced) {
    const bool checking = form->checking.get();
    (void)form->sending.get();
    const auto problem = form->shownLine();
    Box* box = nullptr;
    QVBoxLayout* content = boxedColumn(box);
    content->addWidget(titled(say("Check your email"),
                              say("We sent you an email. Open its link on any device and confirm, or type its code here."), true));
    content->addSpacing(static_cast<int>(Theme::Space::item));
    auto* codeRow = new QHBoxLayout();
    codeRow->setSpacing(static_cast<int>(Theme::Space::tight));
    // The tiles line up with the text; their ring's room reaches beyond it.
    codeRow->addSpacing(-CodeTiles::ringRoom);
    auto* tiles = new CodeTiles(form->code, place);
    std::weak_ptr<AccountFormModel> weak = form;
    tiles->typed = [weak](const std::string& text) {
        auto held = weak.lock();
        if (!held) return text;
        held->typeCode(text);
        return held->code;
    };
    tiles->submit = [weak] {
        if (auto held = weak.lock()) held->submitCode();
    };
    tiles->setEnabled(!checking);
    codeRow->addWidget(tiles);
    if (checking) codeRow->addWidget(new ui::Spinner(say("Checking…")), 0, Qt::AlignVCenter);
    codeRow->addStretch(1);
    content->addLayout(codeRow);
    addProblemLine(content, problem, place, box, announced);
    content->addSpacing(static_cast<int>(Theme::Space::item));
    content->addWidget(new ResendBlock(form, place, mutedLabel, main, Layout::width));
    into->addWidget(box);
    into->addSpacing(Layout::noteGap);
    into->addWidget(linkLine({plainPiece(say("Having trouble?")),
                              {say("Sign in with your browser"), [account] {
                                   if (account.live()) account->openSignInPage();
                               },
                               true, false, "account.browser"}},
                             Qt::AlignLeft, mutedLabel, nullptr));
    // The keyboard goes to the code when the view is drawn, so after a refused code the
    // next one can be typed at once.
    if (!checking) focusWhenShown(tiles->field());
    return tiles->field();
}

}  // namespace

void addProblemLine(QVBoxLayout* into, const std::optional<std::string>& problem, AccountFormPlace where, QWidget* parent,
                    std::optional<std::string>& announced) {
    const bool fresh = problem && problem != announced;
    announced = problem;
    if (!problem) return;
    into->addSpacing(14);
    auto* line = new ui::SeverityLabel(QString::fromStdString(*problem), ui::Severity::error, Theme::ink, parent);
    line->setFont(Theme::font(Theme::TextSize::small));
    line->setObjectName("account.problem");
    line->setLines(0);
    into->addWidget(line, 0, where == AccountFormPlace::onboarding ? Qt::AlignHCenter : Qt::AlignLeft);
    if (fresh) {
        // A new problem is told as an alert, which screen readers speak.
        QAccessibleEvent event(line, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
}

void addSettingsAccountForm(QVBoxLayout* into, const std::shared_ptr<AccountFormModel>& form, const HeldView<AccountView>& account,
                            const std::function<void(std::string)>& openSite, Executor& main,
                            std::optional<std::string>& announced) {
    QWidget* target = form->sentTo.get() ? checkEmail(into, form, account, main, announced)
                                         : addressForm(into, form, openSite, announced);
    // Each request for the keyboard puts it in the view's default field. A request is
    // answered once the keyboard is there: one that came while the view before this one
    // was going is answered by this one.
    auto serve = [target = QPointer<QWidget>(target), weak = std::weak_ptr<AccountFormModel>(form)] {
        auto held = weak.lock();
        if (!held || !target || held->focusServed == held->focusRequests.peek()) return;
        focusWhenShown(target, [weak, asked = held->focusRequests.peek()] {
            if (auto form = weak.lock()) form->focusServed = std::max(form->focusServed, asked);
        });
    };
    bind(*target, form->focusRequests, serve);
    serve();
}

}  // namespace korvel::app::settings
