// One issuance attempt: order for the enrolled host name, DNS-01 answers published
// through the broker and checked at the zone's name servers, finalize with a request
// for a fresh key, verify, and publish (or hold until the certificate begins).

#include <cmath>
#include <limits>

#include "zov/https/https.h"

namespace zov::remote_tls {
namespace {

std::string capitalised(std::string word) {
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

}  // namespace

Outcome Https::authorize(AcmeAccount& account, const Order& order, std::vector<std::string>& cleanup) {
    for (const std::string& url : order.authorizations) {
        auto fetched = account.authorization(url);
        if (failed(fetched)) return "the CA's authorization: " + sentence(fetched);
        const Authorization& authorization = std::get<Authorization>(fetched);
        if (authorization.status == "valid") continue;
        if (authorization.status != "pending") return "the CA's authorization is " + capitalised(authorization.status);
        const Challenge* challenge = nullptr;
        for (const auto& c : authorization.challenges)
            if (c.type == "dns-01" && challenge == nullptr) challenge = &c;
        if (challenge == nullptr) return "the CA offered no DNS-01 challenge";
        if (authorization.identifier != ascii_lower(config_.hostname)) return "the CA asked about " + authorization.identifier;
        std::string value = dns01_value(account.key_authorization(challenge->token));
        set(State::waiting_for_dns, std::nullopt, std::nullopt);
        auto presented = config_.broker->present(value);
        if (failed(presented)) return sentence(presented);
        const Presented& p = std::get<Presented>(presented);
        cleanup.push_back(p.attempt);
        if (p.name != "_acme-challenge." + ascii_lower(config_.hostname)) return "the broker presented another name";
        if (auto fault = config_.dns->visible(p.name, value)) return *fault;
        if (auto fault = account.ready(*challenge)) return "the CA's challenge: " + *fault;
    }
    return std::nullopt;
}

Issued Https::issue(const std::optional<Verified>& current, const Schedule& schedule) {
    const std::string host = ascii_lower(config_.hostname);
    auto opened = account(Ca::zerossl, true);
    if (failed(opened)) return Fault{sentence(opened)};
    std::shared_ptr<AcmeAccount> acme = std::get<std::shared_ptr<AcmeAccount>>(opened);
    if (!acme) return Fault{"no ACME account"};

    std::optional<std::string> replaces;
    if (current && current->ca() == Ca::zerossl && schedule.window) replaces = current->certificate_id();
    if (stopped()) return Fault{"the certificate engine stopped"};

    auto ordered = acme->new_order(host, replaces);
    if (failed(ordered)) return Fault{"the CA's order: " + sentence(ordered)};
    Order order = std::get<Order>(ordered);

    std::vector<std::string> cleanup;
    Outcome fault = authorize(*acme, order, cleanup);
    if (!fault) {
        auto settled = acme->settle(order.url);
        if (failed(settled)) {
            fault = "the CA's validation: " + sentence(settled);
        } else if (std::get<Order>(settled).status == "invalid") {
            fault = "the CA didn't accept the DNS challenge (Invalid)";
        } else {
            order = std::get<Order>(settled);
        }
    }
    for (const auto& attempt : cleanup) (void)config_.broker->cleanup(attempt);
    if (fault) return Fault{*fault};

    if (stopped()) return Fault{"the certificate engine stopped"};
    set(State::issuing, std::nullopt, std::nullopt);
    auto key = generate_p256();
    if (failed(key)) return Fault{sentence(key)};
    auto csr = certificate_request(std::get<Key>(key).get(), host);
    if (failed(csr)) return Fault{sentence(csr)};
    auto finalized = acme->finalize(order, std::get<std::string>(csr));
    if (failed(finalized)) return Fault{"the CA's finalize: " + sentence(finalized)};
    auto chain = acme->certificate(std::get<Order>(finalized));
    if (failed(chain)) return Fault{"the CA's certificate: " + sentence(chain)};

    Generation generation{host, Ca::zerossl, std::get<std::string>(chain), b64url(pkcs8_der(std::get<Key>(key).get()))};
    std::uint64_t now = config_.clock->now();
    auto verified = verify(generation, config_.hostname, now);
    if (failed(verified)) return Fault{sentence(verified)};
    const CertInfo& info = std::get<Verified>(verified).info;
    if (info.not_before <= now) {
        auto published = publish(generation, now);
        if (failed(published)) return Fault{sentence(published)};
        return std::get<Verified>(std::move(published));
    }
    bool too_late = info.not_before > now + 600 || now >= info.not_after ||
                    (current && now < current->info.not_after && info.not_before >= current->info.not_after);
    if (too_late)
        return Fault{"the CA issued a certificate beginning at " + std::to_string(info.not_before) + ", too late to wait for: discarded"};
    auto lock = memo_lock();
    memo_.pending = Pending{std::nullopt, generation, 0};
    return HeldPending{};
}

void Https::issued(const Verified& verified, std::uint64_t now) {
    Schedule schedule{hex(verified.info.serial), renewal_point(verified.info), 0, 0, now, std::nullopt};
    check_ari(verified, schedule, now);
    {
        auto lock = memo_lock();
        memo_.hold.reset();
    }
    set(State::ready, save(schedule), std::nullopt);
}

void Https::check_ari(const Verified& verified, Schedule& schedule, std::uint64_t now) {
    auto id = verified.certificate_id();
    if (!id) {
        schedule.ari_at = now + 86400;
        return;
    }
    auto opened = account(verified.ca(), false);
    if (failed(opened) || !std::get<std::shared_ptr<AcmeAccount>>(opened)) {
        schedule.ari_at = now + 3600;
        return;
    }
    auto answer = std::get<std::shared_ptr<AcmeAccount>>(opened)->renewal_info(*id, now);
    if (std::holds_alternative<NoRenewalInfo>(answer)) {
        schedule.window.reset();
        schedule.ari_at = now + 86400;
        return;
    }
    if (std::holds_alternative<Fault>(answer)) {
        schedule.ari_at = now + 3600;
        return;
    }
    const RenewalInfo& info = std::get<RenewalInfo>(answer);
    if (info.start >= 0 && info.end >= 0 && info.start < info.end) {
        auto start = static_cast<std::uint64_t>(info.start), end = static_cast<std::uint64_t>(info.end);
        if (!(schedule.window && schedule.window->first == start && schedule.window->second == end)) {
            schedule.window = std::pair{start, end};
            double r = std::clamp(config_.random(), 0.0, 1.0);
            if (now < end) {
                std::uint64_t base = std::max(start, now);
                schedule.next_at = base + static_cast<std::uint64_t>(std::floor(r * static_cast<double>(end - base)));
            } else {
                schedule.next_at = now;
            }
        }
    }
    double wait = std::floor(info.retry_after + 0.5);
    schedule.ari_at = now + static_cast<std::uint64_t>(std::clamp(wait, 60.0, 86400.0));
}

}  // namespace zov::remote_tls
