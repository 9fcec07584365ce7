/*
 * Puts tokens directly into a store kept in memory and builds the client over it, so a test can
 * make API requests without a sign-in first.
 */
#pragma once
// A TIDAL web API client signed in for a day, against a loopback stand-in's "v2".
#include <chrono>
#include <memory>

#include <QUrl>

#include "app/client/network.h"
#include "app/player/tidal_api.h"
#include "tests/app/account/account_service.h"
#include "tests/app/memory_secret_store.h"

namespace korvel::app::testing {

inline std::unique_ptr<TidalAPI> signedInTidal(const AccountService& service) {
    auto store = std::make_shared<TidalTokenStore>(std::make_shared<MemorySecretStore>());
    TidalTokens tokens;
    tokens.access = "a1";
    tokens.refresh = "r1";
    // A day ahead of the clock, so the token hasn't run out while a test makes its requests.
    tokens.expires = TidalClock::now() + std::chrono::hours(24);
    tokens.country = "NO";
    store->setTokens(tokens);
    const QUrl base(QString::fromStdString(service.base()));
    return std::make_unique<TidalAPI>(
        TidalAPI::Endpoints{base.resolved(QUrl("v2")), base.resolved(QUrl("oauth2/token")), "client-1"}, store,
        qtTransport);
}

}  // namespace korvel::app::testing
