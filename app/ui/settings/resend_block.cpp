/*
 * Lays out the two links under the code once, then keeps their enabled state and the wait lines up
 * to date through refresh. refresh runs from two sides: from the binding made in the constructor,
 * when the form's state changes, and from a timer it sets for itself while a wait runs. wake_
 * holds the one pending timer, with 0 for none, so setting a new one has to cancel the old.
 */
#include "app/ui/settings/resend_block.h"

#include <QPointer>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/settings/account_form_model.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::settings {

namespace Theme = ui::Theme;

namespace {

QString filled(const std::string& sentence, const std::string& value) {
    return QString::fromStdString(AppMessage::filled(sentence, {value}).text);
}

}  // namespace

ResendBlock::ResendBlock(std::shared_ptr<AccountFormModel> form, AccountFormPlace place, TextMaker maker, Executor& main, int width,
                         QWidget* parent)
    : QWidget(parent), form_(std::move(form)), place_(place), maker_(std::move(maker)), main_(main) {
    const Qt::Alignment align = place_ == AccountFormPlace::onboarding ? Qt::AlignHCenter : Qt::AlignLeft;
    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    auto links = [&](std::vector<LinkPiece> pieces) {
        QWidget* line = linkLine(std::move(pieces), align, maker_, this);
        // The links are found by object name in the finished line. The ids here and in the two
        // pieces below have to match, or refresh never touches the link.
        for (auto* link : line->findChildren<ui::TextLink*>()) {
            if (link->objectName() == "account.again") again_ = link;
            if (link->objectName() == "account.otherEmail") other_ = link;
        }
        return line;
    };
    std::weak_ptr<AccountFormModel> weak = form_;
    const LinkPiece again{say("Send a new code"), [weak] {
                              if (auto held = weak.lock()) held->sendAgain();
                          },
                          true, false, "account.again"};
    const LinkPiece other{say("Use a different email"), [weak] {
                              if (auto held = weak.lock()) held->useAnotherEmail();
                          },
                          true, false, "account.otherEmail"};
    QWidget* whole = links({plainPiece(say("Nothing arrived?")), again, plainPiece(say("or")), other});
    if (whole->sizeHint().width() <= width) {
        lines->addWidget(whole);
    } else {
        // Deleting the line takes its links with it, so again_ and other_ are stale until the last
        // links call below sets them anew.
        delete whole;
        lines->addWidget(links({plainPiece(say("Nothing arrived?"))}));
        lines->addWidget(links({again, plainPiece(say("or")), other}));
    }
    waits_ = new QVBoxLayout();
    waits_->setSpacing(2);
    lines->addLayout(waits_);
    bind(*this, main_, [this] {
        // What the lines follow; the clock's seconds wake the block by themselves.
        (void)form_->sending.get();
        (void)form_->checking.get();
        (void)form_->resendAt.get();
        (void)form_->codeRetryAt.get();
        // refresh reads these four with peek, so the get calls above are what ties the block to
        // them.
        refresh();
    });
}

ResendBlock::~ResendBlock() {
    // The timer could outlast the block on the executor. main_ is only a reference, so the
    // executor must still be alive here.
    if (wake_) main_.cancelTimer(wake_);
}

void ResendBlock::refresh() {
    const auto now = form_->now();
    const bool busy = form_->sending.peek() || form_->checking.peek();
    if (again_) again_->setEnabled(form_->canResend(now));
    // The waits don't matter to this link: it's off only while the form sends or checks.
    if (other_) other_->setEnabled(!busy);
    const auto resend = AccountFormModel::seconds(form_->resendAt.peek(), now);
    const auto retry = AccountFormModel::seconds(form_->codeRetryAt.peek(), now);
    std::vector<std::pair<QString, QString>> shown;
    if (resend) shown.emplace_back(filled("You can send a new code in %@.", Format::duration(*resend, QLocale())), "account.wait");
    if (retry) shown.emplace_back(filled("You can try the code again in %@.", Format::duration(*retry, QLocale())), "account.codeWait");
    // The key is the text of the lines: while the words stay the same, so do the widgets. With no
    // wait it's empty, as shown_ is at first, so nothing is rebuilt.
    std::string key;
    for (const auto& [text, id] : shown) key += text.toStdString() + "\n";
    if (key != shown_) {
        shown_ = key;
        while (QLayoutItem* item = waits_->takeAt(0)) {
            if (QWidget* old = item->widget()) {
                // Hidden at once, since deleteLater leaves the old line on show until the event
                // loop gets to it.
                old->hide();
                old->deleteLater();
            }
            delete item;
        }
        const Qt::Alignment align = place_ == AccountFormPlace::onboarding ? Qt::AlignHCenter : Qt::AlignLeft;
        for (const auto& [text, id] : shown) {
            QWidget* line = maker_(text, Theme::font(Theme::TextSize::small), this);
            line->setObjectName(id);
            line->setAccessibleName(text);
            waits_->addWidget(line, 0, align);
        }
    }
    // Wake at the next second a count changes: the moment the shorter wait's number drops.
    if (wake_) main_.cancelTimer(wake_);
    wake_ = 0;
    std::optional<Executor::TimePoint> next;
    for (const auto& until : {form_->resendAt.peek(), form_->codeRetryAt.peek()}) {
        const auto left = AccountFormModel::seconds(until, now);
        if (!left) continue;
        // With 25 seconds left the wake is 24 seconds before the end; with 1 left it's the end
        // itself. The dereference relies on a count being there only when until is set.
        const auto at = *until - std::chrono::seconds(*left - 1);
        if (!next || at < *next) next = at;
    }
    if (!next) return;
    QPointer<ResendBlock> self(this);
    wake_ = main_.schedule(*next, [self] {
        if (!self) return;
        // This timer has fired, so its number is dropped before refresh could cancel it.
        self->wake_ = 0;
        self->refresh();
    });
}

}  // namespace korvel::app::settings
