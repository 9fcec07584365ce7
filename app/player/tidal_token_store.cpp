/*
 * Answers for a sign-in's tokens from memory, loading them from the secret store on first use and
 * trying the earlier form when the present one doesn't decode. Both methods work on the same cache
 * under one lock.
 */
#include "app/player/tidal_token_store.h"

#include "app/redaction/failure_note.h"
#include "base/json.h"

namespace korvel::app {

namespace {
const char* const kTokensKey = "tokens";
const char* const kAccountKey = "account";  // beside tokens kept in the earlier form
}  // namespace

TidalTokenStore::TidalTokenStore(std::shared_ptr<SecretStore> item) : item_(std::move(item)) {}

std::optional<TidalTokens> TidalTokenStore::tokens() {
    std::lock_guard guard(lock_);
    // The outer optional says whether loading is done, the inner whether there are tokens; a known
    // absence is therefore answered without asking the store again.
    if (cached_) return *cached_;
    std::optional<TidalTokens> out;
    if (auto text = item_ ? item_->read(kTokensKey) : std::nullopt) {
        try {
            out = TidalTokens::decode(*text);
        } catch (const korvel::json::Error& e) {
            const auto account = item_->read(kAccountKey);
            out = TidalTokens::decodeEarlier(*text, account ? std::optional<std::string_view>(*account) : std::nullopt);
            if (!out) logFailure("reading TIDAL's tokens from the secret store", e);
        }
    }
    // A store still waiting for the keyring answers nothing for now, not for good.
    if (!item_ || item_->settled()) cached_ = out;
    return out;
}

void TidalTokenStore::setTokens(std::optional<TidalTokens> tokens) {
    std::lock_guard guard(lock_);
    // Filling the cache also ends loading, so a later `tokens` can't bring back what the store
    // held before.
    cached_ = tokens;
    if (!item_) return;
    if (tokens)
        item_->write(kTokensKey, tokens->encode());
    else
        item_->remove(kTokensKey);
}

}  // namespace korvel::app
