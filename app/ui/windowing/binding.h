#pragma once
// Binding a window to the store: a widget follows the observed values it reads for as
// long as it exists, and the observation ends when the widget goes (with its parent,
// or on its own). Main thread only.

#include <functional>

#include <QObject>

#include "app/runtime/executor.h"
#include "app/runtime/lifetime.h"

namespace korvel::app {

// The life of `owner`: ends when the object is destroyed.
Lifetime& lifetimeOf(QObject& owner);

// Runs `body` now, and again after any observed value it read is set, while `widget`
// exists: `body` reads the window's source and puts what it reads on the widget.
void bind(QObject& widget, Executor& main, std::function<void()> body);

// Calls `fn` after every set of `value` while `widget` exists.
void bind(QObject& widget, ObservedBase& value, std::function<void()> fn);

}  // namespace korvel::app
