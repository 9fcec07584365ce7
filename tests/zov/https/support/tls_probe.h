#pragma once
// One TLS handshake between a server that takes its certificate from `Served` at every
// handshake (as the phone listener does) and a client that trusts only `root_pem` and
// checks `host`. Gives whether the client accepted the server.

#include <memory>
#include <string>

#include "zov/https/served.h"

namespace zov::remote_tls::testing {

bool handshake_accepted(const std::shared_ptr<Served>& served, const std::string& root_pem, const std::string& sni,
                        const std::string& host);

}  // namespace zov::remote_tls::testing
