#pragma once
// The per-track preset overlay the store holds (defined with the track identity).

#include "zov/now_playing/overlay.h"
