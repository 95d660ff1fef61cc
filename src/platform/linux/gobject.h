#pragma once

#include <glib-object.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace lumetra::platform::linux_gtk {

// Owns one GObject reference.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already owns (a *_new() result).
    static Ref adopt(T* object) {
        Ref ref;
        ref.object_ = object;
        return ref;
    }
    // Adds a reference of its own.
    static Ref share(T* object) {
        if (object != nullptr) {
            g_object_ref(object);
        }
        return adopt(object);
    }
    ~Ref() { reset(); }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref(const Ref& other) : object_(other.object_) {
        if (object_ != nullptr) {
            g_object_ref(object_);
        }
    }
    Ref& operator=(Ref other) {
        std::swap(object_, other.object_);
        return *this;
    }
    void reset() {
        if (object_ != nullptr) {
            g_object_unref(std::exchange(object_, nullptr));
        }
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// The thread that started the shell; GTK and WebKit are touched only there. Recorded at start-up rather than
// asked of the main context, which is owned only while the loop runs.
inline std::thread::id& main_thread_id() {
    static std::thread::id id;
    return id;
}

inline bool on_main_thread() {
    return std::this_thread::get_id() == main_thread_id();
}

// Kept in every build: a toolkit call from a worker corrupts state far from its cause.
inline void assert_main_thread() {
    if (!on_main_thread()) {
        std::fputs("Lumetra Desktop: a window was touched off the main thread.\n", stderr);
        std::abort();
    }
}

}  // namespace lumetra::platform::linux_gtk
