#pragma once
// korvel's web site: the terms, the privacy policy and the help pages live under it.

namespace korvel::app {

inline constexpr const char* kSiteOrigin = "https://korvel.app";

}  // namespace korvel::app
