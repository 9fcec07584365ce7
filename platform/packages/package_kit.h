#pragma once
// The system's package manager over PackageKit's D-Bus interface (org.freedesktop.PackageKit
// on the system bus): which installed package holds a file, whether an update of it is
// available, and downloading and installing that update. Each question is one transaction
// (CreateTransaction, then one method of its Transaction object, answered by its Package,
// ErrorCode and Finished signals, heard only from the PackageKit that made it), waited for
// on the caller's thread within a bound; call it off any thread that must stay responsive.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

struct sd_bus;

namespace korvel::platform::packages {

// A package as PackageKit names it: "name;version;arch;data".
struct PackageId {
    std::string id;
    std::string name() const { return id.substr(0, id.find(';')); }
    std::string version() const;
    std::string arch() const;
    bool operator==(const PackageId&) const = default;
};

// What a transaction came to: the packages it told of, or why it failed.
template <class T>
using Answer = std::variant<T, std::string>;

class PackageKit {
public:
    // The bus at `address` when given (tests), else the system bus; none, with why, when it
    // does not open.
    static std::unique_ptr<PackageKit> connect(const std::optional<std::string>& address, std::string* why);
    ~PackageKit();
    PackageKit(const PackageKit&) = delete;
    PackageKit& operator=(const PackageKit&) = delete;

    // The installed package that holds the file at `path` (SearchFiles, installed only);
    // none when no package holds it.
    Answer<std::optional<PackageId>> owner(const std::string& path);
    // The update available for the installed package (GetUpdates): the newest of the same
    // name and architecture whose version is newer in Debian's order; none when there is
    // none.
    Answer<std::optional<PackageId>> updateOf(const PackageId& installed);
    // Downloads the update only, or installs it (UpdatePackages, trusted packages only);
    // none when it finished, else why not.
    std::optional<std::string> install(const PackageId& update, bool downloadOnly);

    // How long a question may take, and an install.
    std::chrono::milliseconds askBound{std::chrono::seconds(60)};
    std::chrono::milliseconds installBound{std::chrono::minutes(15)};

private:
    explicit PackageKit(sd_bus* bus) : bus_(bus) {}
    struct Run;
    // The unique name that owns PackageKit's well-known name now; none, with why, when
    // the bus does not name one.
    std::optional<std::string> nameOwner(std::uint64_t bound_us, std::string& why);
    Answer<Run> transaction(const char* method, const char* signature, std::chrono::milliseconds bound,
                            std::uint64_t number, const std::string& text);
    sd_bus* bus_;
};

}  // namespace korvel::platform::packages
