#pragma once
// One TIDAL sign-in's tokens, cached in memory over the secret store that keeps them
// (key "tokens"). The store is read at most once in the cache's life; a write replaces
// the cache and the kept item together. Tokens kept in the earlier form are read as
// that form and written back in the present one on the next write. Any thread: a lock
// is held across each whole read or write, the secret store's call included.

#include <memory>
#include <mutex>
#include <optional>

#include "app/player/tidal_tokens.h"
#include "app/store/secret_store.h"

namespace korvel::app {

class TidalTokenStore {
public:
    explicit TidalTokenStore(std::shared_ptr<SecretStore> item);

    // None when nothing is kept, or what is kept doesn't read (logged once).
    std::optional<TidalTokens> tokens();
    // None deletes the kept item.
    void setTokens(std::optional<TidalTokens> tokens);

private:
    std::shared_ptr<SecretStore> item_;
    std::mutex lock_;
    std::optional<std::optional<TidalTokens>> cached_;  // guarded by lock_; unloaded until first use
};

}  // namespace korvel::app
