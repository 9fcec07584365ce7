/* The table's layout as a C compiler sees it: api.h must compile as C and give the
 * same sizes and offsets as the C++ side. */
#include <stddef.h>

#include "korvel-plugin/api.h"

_Static_assert(sizeof(korvel_api) == KORVEL_API_SIZE_V3, "ABI 3 table is 104 bytes");
_Static_assert(offsetof(korvel_api, abi) == 0, "abi");
_Static_assert(offsetof(korvel_api, id) == 8, "id");
_Static_assert(offsetof(korvel_api, create) == 16, "create");
_Static_assert(offsetof(korvel_api, destroy) == 24, "destroy");
_Static_assert(offsetof(korvel_api, handle) == 32, "handle");
_Static_assert(offsetof(korvel_api, free_reply) == 40, "free_reply");
_Static_assert(offsetof(korvel_api, stage_new) == 48, "stage_new");
_Static_assert(offsetof(korvel_api, stage_free) == 56, "stage_free");
_Static_assert(offsetof(korvel_api, stage_inherit) == 64, "stage_inherit");
_Static_assert(offsetof(korvel_api, stage_tick) == 72, "stage_tick");
_Static_assert(offsetof(korvel_api, stage_latency) == 80, "stage_latency");
_Static_assert(offsetof(korvel_api, bands_new) == KORVEL_API_SIZE_V1, "bands_new ends ABI 1");
_Static_assert(offsetof(korvel_api, stage_history) == KORVEL_API_SIZE_V2, "stage_history ends ABI 2");

size_t korvel_api_size_in_c(void) { return sizeof(korvel_api); }
size_t korvel_api_history_offset_in_c(void) { return offsetof(korvel_api, stage_history); }
