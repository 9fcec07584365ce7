#pragma once
// What the phones' music reaches outside the application past the effects table's own
// calls: the music services' web APIs, the browser's media players on the bus and the
// pages opened in the browser. Each passes the table's gate first, under the name the
// table gives such a call, so that a process under test refuses it and the test-process
// guard hears of it as of every other call: a request then fails with
// `LiveEffects::NotAvailable`, the bus isn't reached and no page opens. Any thread.

#include "app/client/http.h"
#include "app/player/browser_player.h"
#include "app/system/live_effects.h"

namespace korvel::app::MusicGates {

// Each request as "network <host>", then `inner`.
Transport transport(LiveEffects effects, Transport inner);
// Each connection as "MPRIS bus (the browser's players)", then `inner`.
BrowserPlayer::Connect bus(LiveEffects effects, BrowserPlayer::Connect inner);
// Each page as "browser page <host>", then `inner`.
BrowserPlayer::Open open(LiveEffects effects, BrowserPlayer::Open inner);

}  // namespace korvel::app::MusicGates
