/*
 * Guards and reports the deletion of an account from a sheet that may close before the reply
 * arrives. `remove` starts only when `canDelete` agrees, and the reply comes back through a weak
 * pointer to `settle`, which either calls `done` or turns the failure into a `Problem` for `line`
 * to word. The object has to be owned by a `shared_ptr`, or the reply finds nobody to report to.
 */
#include "app/ui/settings/account_deletion.h"

#include <QString>

#include "app/account/account_client.h"
#include "app/client/account_error.h"

namespace korvel::app::settings {

// With no live account or no user at this point `opened_` stays empty, and `canDelete` then
// refuses for the life of the object.
AccountDeletion::AccountDeletion(HeldView<AccountView> account) : account_(std::move(account)) {
    if (!account_.live()) return;
    if (auto user = account_->user()) opened_ = user->id;
}

bool AccountDeletion::matches(const std::string& typed) {
    static const std::u32string blanks = U"\u0009\u000A\u000B\u000C\u000D\u0020\u00A0\u1680\u2000\u2001\u2002\u2003"
                                         U"\u2004\u2005\u2006\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF";
    // The trimming works on whole code points, so blanks outside ASCII are compared correctly.
    // `toLower` does not depend on the user's locale: " DELETE" passes under a Turkish one too.
    std::u32string text = QString::fromStdString(typed).toStdU32String();
    std::size_t from = 0, to = text.size();
    while (from < to && blanks.find(text[from]) != std::u32string::npos) ++from;
    while (to > from && blanks.find(text[to - 1]) != std::u32string::npos) --to;
    QString word = QString::fromStdU32String(text.substr(from, to - from)).toLower();
    return word == QStringLiteral("delete");
}

bool AccountDeletion::canDelete() {
    if (!account_.live() || !matches(word.get()) || closed || account_->deleting() || !opened_) return false;
    auto user = account_->user();
    // The user must still be the one the sheet was opened for; after a switch of accounts the
    // typed word must not delete the other one.
    return user && user->id == *opened_;
}

void AccountDeletion::remove() {
    if (!canDelete()) return;
    problem.set(std::nullopt);
    std::weak_ptr<AccountDeletion> weak = weak_from_this();
    account_->deleteAccount(word.peek(), [weak](std::exception_ptr failure) {
        auto self = weak.lock();
        if (!self || self->closed) return;
        self->settle(failure);
    });
}

void AccountDeletion::settle(std::exception_ptr failure) {
    {
        if (!failure) {
            done();
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const ReplyGate::Dropped&) {
            // A dropped reply is no outcome to report: `problem` stays empty, as `remove` left it.
            return;
        } catch (...) {
        }
        problem.set(of(failure));
    }
}

// `error` must not be null, since rethrowing a null pointer is undefined; `settle` has handled
// success before it calls this.
AccountDeletion::Problem AccountDeletion::of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AccountError& e) {
        using Kind = AccountError::Kind;
        // Both the status and the exact sentence must match. A 400 with any other text falls
        // through to `failed`.
        if (e.kind == Kind::server && e.words && e.words->status == 400 &&
            e.words->text == "The typed word is not \"delete\". Nothing was deleted.")
            return Problem::wrongWord;
        if (e.kind == Kind::signedOut) return Problem::signedOut;
        if (e.kind == Kind::limited || e.kind == Kind::tooManyRequests) return Problem::tooMany;
        return Problem::failed;
    } catch (const Account::DeletionUnsure& e) {
        return e.kind == Account::DeletionUnsure::Kind::stands ? Problem::unreachable : Problem::noAnswer;
    } catch (const TransportError& e) {
        // Only a request that never left may be reported as offline or unreachable. Otherwise the
        // deletion may have happened, so the answer is `noAnswer`.
        if (!AccountClient::neverLeft(e.networkError)) return Problem::noAnswer;
        return AccountClient::offline(error) ? Problem::offline : Problem::unreachable;
    } catch (...) {
        return Problem::failed;
    }
}

std::string AccountDeletion::line(Problem problem) {
    auto text = [](AppText key) { return std::string(rawValue(key)); };
    switch (problem) {
        case Problem::wrongWord: return text(AppText::deleteWordMismatch);
        case Problem::offline: return text(AppText::offlineTryAgain);
        case Problem::unreachable: return text(AppText::deletionServerUnreachable);
        case Problem::signedOut: return text(AppText::signedOutAgain);
        case Problem::tooMany: return text(AppText::deletionTooMany);
        case Problem::failed: return text(AppText::deletionFailed);
        case Problem::noAnswer: return text(AppText::deletionUnknown);
    }
    return {};
}

}  // namespace korvel::app::settings
