#pragma once
// The slot through which code without a caller's context finds the running host's parts: the
// host installs them for as long as it lives (Host::Parts, core/host/host_parts.h, its one user).
// Everything else is handed the parts it uses.

#include <atomic>
#include <cstdio>
#include <cstdlib>

template <class T>
class Installed {
public:
    explicit Installed(T& object) : object_(&object), previous_(slot_.exchange(&object)) {}
    // A host left allocated for a thread that still runs stays installed over this one.
    ~Installed() {
        T* expected = object_;
        slot_.compare_exchange_strong(expected, previous_);
    }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

    // The installed object. Reaching for one while no host runs is a programming error.
    static T& Get() {
        T* object = slot_.load(std::memory_order_acquire);
        if (object == nullptr) {
            std::fputs("no host is running: its state was used before the host was built\n", stderr);
            std::abort();
        }
        return *object;
    }

    // The installed object, or nullptr while no host runs (for code that tools use as well).
    static T* Find() { return slot_.load(std::memory_order_acquire); }

private:
    static inline std::atomic<T*> slot_{nullptr};
    T* object_;
    T* previous_;
};
