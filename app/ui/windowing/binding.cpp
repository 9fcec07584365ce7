#include "app/ui/windowing/binding.h"

namespace korvel::app {
namespace {

// A child of the bound object that carries its life: destroyed with it, it ends the life.
class LifeHolder final : public QObject {
public:
    explicit LifeHolder(QObject& owner) : QObject(&owner) { setObjectName(name); }
    static constexpr const char* name = "korvel.lifetime";
    Lifetime life;
};

}  // namespace

Lifetime& lifetimeOf(QObject& owner) {
    for (QObject* child : owner.children())
        if (auto* holder = dynamic_cast<LifeHolder*>(child)) return holder->life;
    return (new LifeHolder(owner))->life;
}

void bind(QObject& widget, Executor& main, std::function<void()> body) { lifetimeOf(widget).follow(main, std::move(body)); }

void bind(QObject& widget, ObservedBase& value, std::function<void()> fn) {
    lifetimeOf(widget).observe(value, std::move(fn));
}

}  // namespace korvel::app
