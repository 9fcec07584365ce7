#pragma once
// A two-way binding to a value its owner keeps: controls read it on every drawing and
// write it when the user changes it.

#include <functional>
#include <memory>

namespace korvel::app::ui {

template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;

    // A binding to a value the binding keeps itself (for controls without an owner yet).
    static Binding kept(T initial) {
        auto value = std::make_shared<T>(std::move(initial));
        return Binding{[value] { return *value; }, [value](const T& next) { *value = next; }};
    }
};

}  // namespace korvel::app::ui
