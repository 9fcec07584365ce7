// The "personal-autoeq" plugin as a library the daemon installs in its plugin folder.

#include "plugins/personal-autoeq/personal_autoeq.h"

KORVEL_PLUGIN_EXPORT(korvel_personal_autoeq::PersonalAutoEq)
