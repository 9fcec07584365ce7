#pragma once
// The account service as a test double on loopback TLS: it binds ACME account keys
// with an HMAC key it shares with the CA, and publishes DNS-01 answers by setting TXT
// records in pebble-challtestsrv. Its replies can be overridden per path.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tests/zov/https/support/https_server.h"
#include "tests/zov/https/support/pebble.h"

namespace zov::remote_tls::testing {

class BrokerDouble {
public:
    BrokerDouble(const Pebble& pebble, std::string new_account_url, std::string kid, std::string mac_key_b64url);
    std::string base() const { return server_->base(); }
    // A fixed reply for one method and path ("POST /remote/eab"), in place of the normal one.
    void refuse(const std::string& route, Served_Reply reply);
    int presented() const { return presented_; }
    int removed() const { return removed_; }

private:
    Served_Reply handle(const Served_Request& request);

    const Pebble& pebble_;
    std::string new_account_url_, kid_, mac_key_;
    std::mutex mutex_;
    std::map<std::string, Served_Reply> refusals_;  // guarded by `mutex_`
    std::map<std::string, std::string> names_;      // attempt -> name, guarded by `mutex_`
    std::atomic<int> presented_{0}, removed_{0};
    std::unique_ptr<HttpsServer> server_;
};

}  // namespace zov::remote_tls::testing
