/*
 * Each property call locks the mutex the derived server supplies and passes the question to
 * read_model or model_settable, so that server writes its lookup once and tells the calls apart by
 * the Reading it is given.
 */
#include "platform/audio/model_server.h"

namespace korvel::audio {

bool ModelServer::has(ObjectId object, const Address& address) {
    std::lock_guard lock(model_mutex());
    Value ignored;
    return read_model(Reading::has, object, address, ignored, nullptr) == status::ok;
}

Status ModelServer::is_settable(ObjectId object, const Address& address, bool& settable) {
    std::lock_guard lock(model_mutex());
    return model_settable(object, address, settable);
}

Status ModelServer::get_size(ObjectId object, const Address& address, std::size_t& bytes, const Value* qualifier) {
    std::lock_guard lock(model_mutex());
    Value v;
    const Status st = read_model(Reading::get_size, object, address, v, qualifier);
    // The size is measured from the value just read, which is then dropped.
    if (st == status::ok) bytes = byte_size(v);
    return st;
}

Status ModelServer::get(ObjectId object, const Address& address, Value& value, const Value* qualifier) {
    std::lock_guard lock(model_mutex());
    Value v;
    const Status st = read_model(Reading::get, object, address, v, qualifier);
    if (st == status::ok) value = std::move(v);
    return st;
}

}  // namespace korvel::audio
