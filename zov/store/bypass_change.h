#pragma once
// The bypass of one plugin (POST /plugins/<id>/bypass), as the write transaction applies
// it to the next store. The route checks that the plugin is loaded first.

#include <string_view>

#include "zov/store/store.h"

namespace zov {

// Sets the plugin's "bypass" flag under "zov.hosting"; bypassing it also drops the
// context overlay that plugin put in place. Answers whether the plugin had been
// bypassed: always false when bypassing, else whether its flag held JSON true.
bool set_bypass(Store& next, std::string_view plugin_id, bool bypass);

}  // namespace zov
