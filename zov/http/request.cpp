/*
 * Carries a request from reading to its single end. Headers are looked up in place, and the body
 * is read through the channel at most once. respond and take_over each move the channel out of the
 * request, so whichever runs first gets it and a later call reports false or null.
 */
#include "zov/http/request.h"

#include <utility>

namespace zov::request {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

Request::Request(std::string method, std::string target, std::vector<Header> headers, unsigned version,
                 std::unique_ptr<Channel> channel)
    : method_(std::move(method)), target_(std::move(target)), headers_(std::move(headers)), version_(version),
      channel_(std::move(channel)) {}

const std::string* Request::header(std::string_view name) const {
    for (const auto& h : headers_) {
        // With duplicate headers the first wins; the pointer refers to a string the request owns.
        if (same_name(h.name, name)) return &h.value;
    }
    return nullptr;
}

BodyRead Request::read_body(std::size_t max_bytes) {
    if (body_read_ || !channel_) return {};
    // Set before the read, so a read that fails is not tried again.
    body_read_ = true;
    return channel_->read_body(max_bytes);
}

bool Request::respond(Reply reply) && {
    // The local owner destroys the channel on return, whether or not the answer went out.
    auto channel = std::move(channel_);
    return channel && channel->respond(std::move(reply));
}

std::unique_ptr<Stream> Request::take_over() && {
    auto channel = std::move(channel_);
    return channel ? channel->take_over() : nullptr;
}

bool Stream::write(const Frame& frame) {
    bool written = true;
    // After a failed piece the remaining ones are visited but no longer written.
    frame.each_piece([&](std::string_view bytes) { written = written && write(bytes); });
    return written;
}

}  // namespace zov::request
