/*
 * Answers the account view's questions with constants and passes five of its commands straight on
 * to hooks a test may set. A hook runs inside the command's own call and is handed its arguments,
 * the Done callback included, so the test decides when a request ends. No command changes a
 * reading: after a code is accepted, the session still reads signed out.
 */
#pragma once
// `ScriptedAccount`: an account view a test scripts. It reads signed out with nothing
// waited for; the commands a test cares about go to the hooks it sets (unset: nothing).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/store/sources/account_source.h"

namespace korvel::app {

struct ScriptedAccount final : AccountView {
    std::function<void(std::string email, Done)> sendingLink;
    std::function<void(SignUpRequest, Done)> signingUp;
    std::function<void(std::string email, std::string code, std::int64_t turn, Done)> checkingCode;
    std::function<void(SignInFrom, bool signingUp)> started;
    std::function<void()> browsing;

    // Hands over this object itself with a null second argument, so the test keeps the account
    // alive while the view is in use.
    HeldView<AccountView> held() { return HeldView<AccountView>(*this, nullptr); }

    bool sessionSignedIn() override { return false; }
    std::optional<User> user() override { return std::nullopt; }
    bool askingForSignInNow() override { return false; }
    bool accountDeletedNow() override { return false; }
    std::optional<Account::Pending> pending() override { return std::nullopt; }
    std::optional<Account::WaitEnd> waitEnd() override { return std::nullopt; }
    bool askOffline() override { return false; }
    std::int64_t askFailures() override { return 0; }
    std::int64_t waits() override { return 0; }
    bool deleting() override { return false; }

    void askForSignIn(SignInFrom) override {}
    // Fixed, since askForSignIn keeps nothing: asking from elsewhere still reads as settings here.
    SignInFrom takeSignInFrom() override { return SignInFrom::settings; }
    void signInStarted(SignInFrom from, bool signingUp) override {
        if (started) started(from, signingUp);
    }
    void sendSignInLink(std::string email, Done done) override {
        // Without a hook, done is dropped uncalled, so a caller waiting for it stays waiting.
        if (sendingLink) sendingLink(std::move(email), std::move(done));
    }
    void signUp(SignUpRequest request, Done done) override {
        if (signingUp) signingUp(std::move(request), std::move(done));
    }
    void signInWithCode(std::string email, std::string code, std::int64_t turn, Done done) override {
        if (checkingCode) checkingCode(std::move(email), std::move(code), turn, std::move(done));
    }
    void openSignInPage() override {
        if (browsing) browsing();
    }
    void stopWaiting() override {}
    void signInAsked() override {}
    void reload() override {}
    void signOut() override {}
    // Has no hook: its Done is never called.
    void deleteAccount(std::string, Done) override {}
};

}  // namespace korvel::app
