#include "zov/routes/streaming.h"

#include "zov/support/quoted.h"

namespace zov {

void delete_streaming_login(Daemon&, StreamCall call) {
    const std::string& service = call.params.front();
    if (service != "apple" && service != "tidal") {
        respond_empty(std::move(call.request), StatusText{400, "no service " + quote(service) + ": apple or tidal"});
        return;
    }
    // Only a phone holds sign-ins of its own, and the daemon keeps none for phones:
    // the request changes nothing.
    respond_empty(std::move(call.request), std::nullopt);
}

}  // namespace zov
