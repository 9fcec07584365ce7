#pragma once
// How many threads Qt's raster engine may spread one fill over. Filling a shape of more
// than a few dozen spans, the engine cuts the spans into runs, hands each run to a thread
// of the application's global thread pool and waits for them all; the pool starts with
// as many threads as the machine has cores. korvel's windows are small: a drag step of
// the panel's graph makes some hundred such fills of a few hundred pixels each, and
// waking a dozen threads for each costs far more than drawing it (the pool's threads
// spent most of their time being woken and going back to sleep). The program holds the
// pool, which nothing else of it uses, to one thread: each fill then wakes one thread at
// most. The pixels are the same either way. Main thread, before the first window.

namespace korvel::app::ui {

void fillOnOneThread();

}  // namespace korvel::app::ui
