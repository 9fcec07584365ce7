// The account alone, over a fake of what the domains share and an account client that
// reports through its hooks as the real one does: a confirmed sign-in clears the deletion
// mark and follows the cloud, an ended session takes its messages with it and marks the
// account deleted only for a known session, the request to sign in keeps its origin once,
// and a command on the signed-out stand-in tells its caller it failed.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/domains/account_domain.h"
#include "tests/app/store/domains/fake_store_shared.h"

using namespace korvel::app;
using korvel::app::testing::FakeStoreShared;

namespace {

// Signed out until the test confirms an e-mailed sign-in; a sign-out ends the session here
// and reports it.
struct LinkAccount : Account {
    std::optional<std::string> session() const override {
        return user().peek() ? std::optional<std::string>("s1") : std::nullopt;
    }
    std::int64_t signIns() const override { return 1; }
    Task<std::optional<SignedOut>> signOut() override {
        setUser(std::nullopt);
        if (ended) ended(Ending::signedOut, "s1");
        co_return SignedOut::everywhere;
    }
    // The e-mailed sign-in's link answered: `who` is signed in.
    void signedInAs(User who) { setUser(std::move(who)); }
};

struct AccountAlone : ::testing::Test {
    VirtualExecutor main;
    FakeStoreShared shared{main};
    int clouds = 0, tabs = 0, clears = 0;
    AccountDomain accounts{shared, AccountDomain::Hooks{[this] { ++clouds; }, [this] { ++tabs; }, [this] { ++clears; }}};
    std::shared_ptr<LinkAccount> client = std::make_shared<LinkAccount>();

    // The account client confirms the e-mailed sign-in of `email`, as the link's answer does.
    void confirm(const std::string& email) {
        client->signedInAs(User{"u1", email, std::nullopt});
        shared.start(client->confirmed(User{"u1", email, std::nullopt}));
        main.runUntilIdle();
    }
};

}  // namespace

TEST_F(AccountAlone, AConfirmedSignInFollowsTheCloudAndASignOutEndsTheSessionHere) {
    int fromEmail = 0;
    accounts.confirmedFromEmail = [&] { ++fromEmail; };
    accounts.install(client);
    EXPECT_EQ(accounts.account().peek(), client);
    EXPECT_FALSE(accounts.sessionSignedIn());

    confirm("ann@example.com");
    EXPECT_TRUE(accounts.sessionSignedIn());
    EXPECT_EQ(accounts.user()->email, "ann@example.com");
    EXPECT_EQ(fromEmail, 1);
    EXPECT_EQ(clouds, 1);
    EXPECT_EQ(shared.shown, (std::vector<std::string>{"Signed in as ann@example.com."}));

    accounts.signOut();
    main.runUntilIdle();
    EXPECT_FALSE(accounts.sessionSignedIn());
    EXPECT_EQ(clears, 1);  // nothing shown of the session stays
    EXPECT_EQ(clouds, 2);  // and the sync follows it out
    EXPECT_FALSE(accounts.accountDeleted().peek());
    EXPECT_EQ(shared.shown.back(), "Signed out.");
}

TEST_F(AccountAlone, OnlyADeletionOfAKnownSessionMarksTheAccountDeletedUntilTheNextSignIn) {
    accounts.install(client);
    int told = 0;
    Observation watch = accounts.accountDeleted().observe([&] { ++told; });
    client->ended(Account::Ending::deleted, std::nullopt);  // names no account
    EXPECT_FALSE(accounts.accountDeleted().peek());
    client->ended(Account::Ending::refused, "s1");
    EXPECT_FALSE(accounts.accountDeleted().peek());
    client->ended(Account::Ending::deleted, "s1");
    EXPECT_TRUE(accounts.accountDeleted().peek());
    EXPECT_EQ(clears, 3);
    confirm("ann@example.com");
    EXPECT_FALSE(accounts.accountDeleted().peek());
    EXPECT_EQ(told, 2);
}

TEST_F(AccountAlone, TheRequestToSignInOpensTheTabAndKeepsItsOriginOnce) {
    accounts.askForSignIn(SignInFrom::onboarding);
    accounts.askForSignIn(SignInFrom::menu);
    EXPECT_TRUE(accounts.askingForSignIn().peek());
    EXPECT_EQ(tabs, 2);
    EXPECT_EQ(accounts.takeSignInFrom(), SignInFrom::menu);
    EXPECT_EQ(accounts.takeSignInFrom(), SignInFrom::settings);
    accounts.signInAsked();
    EXPECT_FALSE(accounts.askingForSignIn().peek());
}

TEST_F(AccountAlone, ACommandOnTheSignedOutStandInTellsItsCallerItFailed) {
    accounts.install(nullptr);
    ASSERT_TRUE(accounts.account().peek());
    EXPECT_FALSE(accounts.sessionSignedIn());
    std::optional<std::exception_ptr> ended;
    accounts.sendSignInLink("ann@example.com", [&](std::exception_ptr failure) { ended = failure; });
    main.runUntilIdle();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended) << "the stand-in reaches no server";
    EXPECT_EQ(clouds, 0);
}
