/* The plugin table: the one C-callable interface between the daemon and a plugin.
 *
 * A plugin library exports exactly one data symbol, `korvel_plugin`, holding a
 * `korvel_api`; a built-in plugin keeps a table of the same form in the daemon's data.
 * The layout is fixed (x86-64, little-endian, 8-byte pointers) and pinned by tests:
 * an ABI 1 table holds the first eleven words (88 bytes), ABI 2 twelve (96 bytes),
 * ABI 3 all thirteen (104 bytes). The host completes older tables itself.
 *
 * Calling contract (what a host may rely on):
 * - `create` once per plugin object; `destroy` only when no stage of the instance lives.
 * - `handle`, `stage_new` and `bands_new` of one instance are never called concurrently.
 * - `handle` returns a reply the plugin owns (not NUL-terminated) and writes its length;
 *   the host gives it back with `free_reply(reply, length)` after reading it.
 * - Stage calls (`stage_tick` and the rest) come from the audio thread, one at a time
 *   per stage; they must not block or allocate.
 * - Nothing ever unwinds across this table.
 *
 * This header compiles as C and as C++.
 */
#ifndef KORVEL_PLUGIN_API_H
#define KORVEL_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The ABI this system speaks; the host accepts 1 to KORVEL_ABI. */
#define KORVEL_ABI 3u
/* `stage_history` answer of a stage that does not report its history: 2^64 - 2. */
#define KORVEL_HISTORY_UNKNOWN UINT64_C(0xFFFFFFFFFFFFFFFE)
/* Byte sizes of the table at each ABI. */
#define KORVEL_API_SIZE_V1 88u
#define KORVEL_API_SIZE_V2 96u
#define KORVEL_API_SIZE_V3 104u

typedef struct korvel_instance korvel_instance; /* opaque, made by `create` */
typedef struct korvel_stage korvel_stage;       /* opaque, made by `stage_new`/`bands_new` */

typedef struct korvel_api {
    /* offset 0: ABI version, followed by 4 bytes of padding */
    uint32_t abi;
    /* offset 8: NUL-terminated UTF-8 plugin id, e.g. "limiter" */
    const char* id;
    /* offset 16 */
    korvel_instance* (*create)(void);
    /* offset 24 */
    void (*destroy)(korvel_instance* instance);
    /* offset 32: returns the reply bytes and writes their count to *reply_len */
    uint8_t* (*handle)(korvel_instance* instance, const uint8_t* request, uint64_t request_len,
                       uint64_t* reply_len);
    /* offset 40: gives back a reply of `handle`, with the same pointer and length */
    void (*free_reply)(uint8_t* reply, uint64_t reply_len);
    /* offset 48: null when the plugin has no stage at present */
    korvel_stage* (*stage_new)(korvel_instance* instance, uint32_t channels, double rate_hz);
    /* offset 56 */
    void (*stage_free)(korvel_stage* stage);
    /* offset 64: the new stage takes over the running state of the old one */
    void (*stage_inherit)(korvel_stage* new_stage, korvel_stage* old_stage);
    /* offset 72: one frame of `channels` doubles, processed in place */
    void (*stage_tick)(korvel_stage* stage, double* frame, uint32_t channels);
    /* offset 80: delay in frames */
    uint32_t (*stage_latency)(korvel_stage* stage);
    /* offset 88, ABI 2: a stage from a JSON bands request, or null */
    korvel_stage* (*bands_new)(korvel_instance* instance, const uint8_t* request,
                               uint64_t request_len, uint32_t channels, double rate_hz);
    /* offset 96, ABI 3: frames of past input that still influence the output, or
     * KORVEL_HISTORY_UNKNOWN */
    uint64_t (*stage_history)(korvel_stage* stage);
} korvel_api;

#ifdef __cplusplus
}
#endif

#endif /* KORVEL_PLUGIN_API_H */
