#pragma once

// A stable home for a caller's callback.  The owner of a configuration keeps
// the slot (through a shared pointer) and may put a new callback in it;
// anything that outlives a build, such as the tap action of a cached span,
// holds the slot only weakly.  Calling through a slot whose owner is gone
// does nothing, so a cached span never reaches a destroyed object.

#include <functional>
#include <memory>

namespace runemark {

template <class Signature>
class CallbackSlot;

template <class R, class... Args>
class CallbackSlot<R(Args...)> {
public:
    using Function = std::function<R(Args...)>;

    explicit CallbackSlot(Function f = {}) : f_(std::move(f)) {}
    static std::shared_ptr<CallbackSlot> make(Function f) { return std::make_shared<CallbackSlot>(std::move(f)); }

    void set(Function f) { f_ = std::move(f); }
    bool isSet() const { return bool(f_); }
    void operator()(Args... args) const
    {
        if (f_)
            f_(std::forward<Args>(args)...);
    }

    // An action that calls the slot's current callback with the given
    // arguments while the slot exists.
    static std::function<void()> weakAction(const std::shared_ptr<CallbackSlot> &slot, std::decay_t<Args>... args)
    {
        return [weak = std::weak_ptr<CallbackSlot>(slot), args...]() {
            if (auto s = weak.lock())
                (*s)(args...);
        };
    }

private:
    Function f_;
};

} // namespace runemark
