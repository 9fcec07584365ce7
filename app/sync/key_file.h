#pragma once
// The key file of one signed-in account: its key ledger, how far its first sync has come,
// this computer's writer id for the account (made once, kept for the life of the file) and
// the records of the shared folder that were set aside because they could not be used.
// Written whole and atomically; read with a bound on its size. A file that cannot be read
// is moved aside (kept for a look, never used) and sync starts over with a new file,
// which fetches every record again, so nothing the folder holds is lost.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "app/sync/key_ledger.h"

namespace korvel::app {

inline constexpr std::uintmax_t kMaxKeyFile = 16u << 20;
// Records set aside at most; further ones are skipped without being kept.
inline constexpr std::size_t kMaxQuarantine = 256;

struct KeyFile {
    // No complete fetch yet; fetched once; the daemon's values taken in as seeds; and no
    // key left to upload after that.
    enum class Phase { fetching, fetched, seeded, done };
    struct Quarantined {
        enum class Reason { invalid, conflicting } reason = Reason::invalid;
        std::optional<std::string> json;  // the record's body as fetched
        bool operator==(const Quarantined&) const = default;
    };

    KeyLedger ledger;
    Phase phase = Phase::fetching;
    std::string writer;
    std::map<std::string, Quarantined> quarantine;  // by record name
    bool operator==(const KeyFile&) const = default;

    // An empty ledger, fetching, a new writer.
    static KeyFile fresh();
    // Sets the record aside under its name (replacing an earlier entry); false when the
    // quarantine is full and the name is not in it.
    bool setAside(const std::string& name, Quarantined entry);

    std::string text() const;
    // Throws json::Error.
    static KeyFile read(std::string_view text);
};

// None when there is no file. A file that does not read is renamed to "<name>.unreadable"
// (replacing an older one), logged, and answered as none; an error only when even that
// fails (sync then stays off for the account).
std::variant<std::optional<KeyFile>, std::string> readKeyFile(const std::filesystem::path& path,
                                                              const std::function<void(const std::string&)>& log);
// The error's words, or none.
std::optional<std::string> writeKeyFile(const std::filesystem::path& path, const KeyFile& file);

}  // namespace korvel::app
