#pragma once
// The phone's page, "Resources/remote.html" beside the application, read fresh for every
// request.

#include <filesystem>
#include <optional>
#include <string_view>

#include "zov/http/reply.h"
#include "zov/http/request.h"

namespace zov::remote {

// The page's policy: scripts only from the computer's own files (no inline script, no
// eval), styles of the page's own, nothing framed, nothing sent elsewhere.
inline constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; img-src 'self' blob:; connect-src 'self'; "
    "manifest-src 'self'; worker-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// 200 with the page at `path`, its policy and headers that keep it out of caches and
// frames; 404 "the phone page isn't installed" without it. Served the same on the local
// interface and to phones.
void serve_page(const std::optional<std::filesystem::path>& path, request::Request request);

// 200 with `script`, a module of the page's script beside the page at `path`, kept out of
// caches as the page is, so that they always match; 404 "<script> isn't installed"
// without it. Served the same on the local interface and to phones.
void serve_page_script(const std::optional<std::filesystem::path>& path, std::string_view script,
                       request::Request request);

}  // namespace zov::remote
