#pragma once
// The phone's page, "Resources/remote.html" beside the application, read fresh for every
// request.

#include <filesystem>
#include <optional>

#include "zov/http/reply.h"
#include "zov/http/request.h"

namespace zov::remote {

// 200 with the page at `path` and headers that keep it out of caches and frames; 404
// "the phone page isn't installed" without it. Served the same on the local interface
// and to phones.
void serve_page(const std::optional<std::filesystem::path>& path, request::Request request);

}  // namespace zov::remote
