#pragma once
// The DNS propagation check: before the CA is asked to validate a DNS-01 challenge,
// the TXT answer must be visible at every authoritative name server of the zone. The
// check runs the system's `dig` with an argument list (never through a shell).

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zov/https/signing.h"

namespace zov::remote_tls {

using Deadline = std::chrono::steady_clock::time_point;

class Runner {
public:
    virtual ~Runner() = default;
    // The program's standard output as text, or a sentence.
    virtual Result<std::string> run(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) = 0;
};

// Runs one program directly (execv, no shell): standard input from /dev/null,
// standard error discarded, at most 65,536 bytes of output kept; a program still
// running at the limit is killed and reaped.
class Command : public Runner {
public:
    explicit Command(std::string program);
    Result<std::string> run(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) override;

private:
    std::string program_;
};

class Propagation {
public:
    virtual ~Propagation() = default;
    // Nothing once every name server answers `value` for `name`, or a sentence.
    virtual Outcome visible(const std::string& name, const std::string& value) = 0;
};

// The account service's zone, under which it issues every remote's host name (a label
// of 26 base32 characters, a dot and this zone), and the zone above it. The enrolled
// host name is checked against the first; the DNS check asks their name servers.
inline constexpr std::string_view kRemoteZone = "remote.korvel.io";
inline constexpr std::string_view kParentZone = "korvel.io";

struct Zones {
    std::string remote{kRemoteZone};  // where the remotes' host names live
    std::string parent{kParentZone};
};

class PublicDns : public Propagation {
public:
    PublicDns(std::shared_ptr<Runner> runner, std::chrono::milliseconds total = std::chrono::seconds(180),
              std::chrono::milliseconds pause = std::chrono::seconds(5), Zones zones = {});
    Outcome visible(const std::string& name, const std::string& value) override;

    // The zone's name servers (lower case, no trailing dot; lines that are not host
    // names dropped), possibly none.
    std::vector<std::string> servers(const std::string& zone, Deadline deadline);
    // The answer lines of one query, or a sentence.
    Result<std::vector<std::string>> dig(const std::vector<std::string>& query, Deadline deadline);

private:
    std::shared_ptr<Runner> runner_;
    std::chrono::milliseconds total_;
    std::chrono::milliseconds pause_;
    Zones zones_;
};

}  // namespace zov::remote_tls
