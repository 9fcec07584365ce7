#pragma once
// What identifies the user or could grant access is taken out of text before it leaves
// the machine in a diagnostics archive or reaches the application log: the home folder,
// the user's and the machine's names, the phones' and guests' names, music names,
// e-mail addresses, tokens and secrets, the values of secret-looking JSON keys, and old
// log lines that carried personal text. What was removed is counted by kind.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::app {

class Redactor {
public:
    struct Identity {
        std::string home;      // the home folder path
        std::string user;      // the short user name
        std::string fullName;  // the user's full name
        std::vector<std::string> macNames;

        // This user and this machine, read afresh at each call.
        static Identity current();
    };

    struct Counts {
        int emails = 0;
        int tokens = 0;  // bearer and basic credentials, secret parameters, web tokens, opaque tokens
        int paths = 0;   // home folder paths
        int names = 0;   // person, machine, phone and music names, legacy lines, quoted titles
        int keys = 0;    // JSON values hidden for their key

        nlohmann::ordered_json json() const;
        bool operator==(const Counts&) const = default;
    };

    Redactor() = default;
    explicit Redactor(Identity identity, std::vector<std::string> phones = {}, std::vector<std::string> tracks = {},
                      std::set<std::string> devices = {});

    Identity identity;
    std::vector<std::string> phones;  // numbered from 1 in this order
    std::vector<std::string> tracks;
    Counts counts;
    std::set<std::string> devices;  // identifiers kept although they look like opaque tokens

    std::string text(const std::string& in);
    // JSON comes back pretty-printed with sorted keys and one final line feed; bytes that
    // are not JSON are redacted as text and come back without one.
    std::string json(const std::string& in);
    std::string log(const std::string& in);

    // The device identifiers the daemon's state snapshot names.
    static std::set<std::string> devicesIn(const std::optional<nlohmann::json>& state);

private:
    std::string identities(const std::string& in);
    std::string emails(const std::string& in);
    void hidePairingCodes(std::string& text);
    nlohmann::json redactValue(const nlohmann::json& value);
};

}  // namespace korvel::app
