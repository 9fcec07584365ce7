#pragma once
// The certificate store: get, put and delete of small named items holding the remote's
// secrets (certificate keys, ACME accounts, the account-service credential).
//
// `FolderKeychain` keeps them in a private folder outside the daemon's data folder (so
// neither a copy of the data folder nor the diagnostics export carries them): the
// folder is 0700, each item one 0600 file written whole (a temporary sibling, then a
// rename), its name encoded so that no item name can reach outside the folder. Item
// contents are never logged.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "zov/https/signing.h"

namespace zov::remote_tls {

class Keychain {
public:
    virtual ~Keychain() = default;
    // The item's bytes, nothing when it does not exist, or a sentence.
    virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
    // Creates or replaces the item; nothing or a sentence.
    virtual Outcome put(std::string_view name, std::string_view bytes) = 0;
    // Removes the item; a missing item is success.
    virtual Outcome remove(std::string_view name) = 0;
};

class FolderKeychain : public Keychain {
public:
    // `folder` is created (0700) on first write; an existing folder open to others is
    // refused with a sentence rather than used.
    explicit FolderKeychain(std::filesystem::path folder);
    // $XDG_DATA_HOME (or ~/.local/share) / "korvel-keychain" / "com.korvel.remote".
    static std::filesystem::path default_folder();

    Result<std::optional<std::string>> get(std::string_view name) override;
    Outcome put(std::string_view name, std::string_view bytes) override;
    Outcome remove(std::string_view name) override;

    // The file an item lives in: letters, digits, "-" and "_" stand, every other byte
    // is "%" and two hex digits, so "..", "/" and the empty name stay inside.
    std::filesystem::path file_of(std::string_view name) const;
    // The names of the items the folder holds (none when it is missing or unreadable).
    std::vector<std::string> names() const;

private:
    Outcome ready_folder();
    std::filesystem::path folder_;
};

// The refusal sentence: "the certificate store refused to <verb> <name>: <reason>".
std::string refused(std::string_view verb, std::string_view name, std::string_view reason);

}  // namespace zov::remote_tls
