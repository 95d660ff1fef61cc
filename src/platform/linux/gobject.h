#pragma once

#include <glib-object.h>

#include <cassert>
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

// GTK and WebKit are touched only on the main thread.
inline void assert_main_thread() {
    assert(g_main_context_is_owner(g_main_context_default()));
}

}  // namespace lumetra::platform::linux_gtk
