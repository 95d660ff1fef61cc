#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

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
    // Hands the reference to a caller that keeps it for good.
    T* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// Watches one GObject without keeping it: it reads as gone once the object's last owner has let it go.
class WeakRef {
public:
    WeakRef() { g_weak_ref_init(&ref_, nullptr); }
    ~WeakRef() { g_weak_ref_clear(&ref_); }
    WeakRef(const WeakRef&) = delete;
    WeakRef& operator=(const WeakRef&) = delete;

    void set(gpointer object) { g_weak_ref_set(&ref_, object); }
    // A reference of its own while the object lives, else empty.
    Ref<GObject> get() { return Ref<GObject>::adopt(static_cast<GObject*>(g_weak_ref_get(&ref_))); }
    bool alive() { return static_cast<bool>(get()); }

private:
    GWeakRef ref_;
};

// One signal handler, disconnected when this goes. The instance is only watched: one that went first took its
// handlers with it.
class SignalConnection {
public:
    SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data,
                     GConnectFlags flags = GConnectFlags{})
        : id_(g_signal_connect_data(instance, signal, callback, data, nullptr, flags)) {
        instance_.set(instance);
    }
    ~SignalConnection() {
        if (const auto instance = instance_.get()) {
            g_signal_handler_disconnect(instance.get(), id_);
        }
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;

private:
    WeakRef instance_;
    gulong id_;
};

// The signal handlers one object connected, disconnected together when it goes or when it says so.
class SignalConnections {
public:
    void connect(gpointer instance, const char* signal, GCallback callback, gpointer data) {
        connections_.push_back(std::make_unique<SignalConnection>(instance, signal, callback, data));
    }
    // After the handlers of the instance's class: for a key the view's own handler has not taken.
    void connect_after(gpointer instance, const char* signal, GCallback callback, gpointer data) {
        connections_.push_back(std::make_unique<SignalConnection>(instance, signal, callback, data, G_CONNECT_AFTER));
    }
    void disconnect_all() { connections_.clear(); }

private:
    std::vector<std::unique_ptr<SignalConnection>> connections_;
};

// Owns memory a GLib call handed over, freed with `release` (g_free, g_uri_unref, ...).
template <auto release>
struct Release {
    template <class T>
    void operator()(T* pointer) const {
        release(pointer);
    }
};
template <class T, auto release>
using Owned = std::unique_ptr<T, Release<release>>;

using Text = Owned<gchar, g_free>;
using TextList = Owned<gchar*, g_strfreev>;  // NULL-terminated
using Uri = Owned<GUri, g_uri_unref>;
using Bytes = Owned<GBytes, g_bytes_unref>;
using HashTable = Owned<GHashTable, g_hash_table_unref>;

inline void free_object_list(GList* list) {
    g_list_free_full(list, g_object_unref);
}
// A list that owns a reference to each of its objects (a *_search result).
using ObjectList = Owned<GList, free_object_list>;

// Owns the error a GLib call reports through its GError** argument.
class Error {
public:
    Error() = default;
    // Takes over an error made here (g_error_new).
    explicit Error(GError* error) : error_(error) {}
    ~Error() { g_clear_error(&error_); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;

    // The call's GError** argument, emptied first: GLib requires an empty one.
    GError** out() {
        g_clear_error(&error_);
        return &error_;
    }
    GError* get() const { return error_; }
    explicit operator bool() const { return error_ != nullptr; }

private:
    GError* error_ = nullptr;
};

// The callback and user_data of a GIO-style `_async` call: `finished(source, result)` runs once, when the call
// completes, and what it captured is owned until then.
struct Completion {
    GAsyncReadyCallback callback;
    gpointer data;
};

template <class Finished>
Completion on_completion(Finished finished) {
    return {[](GObject* source, GAsyncResult* result, gpointer data) {
                const std::unique_ptr<Finished> owned(static_cast<Finished*>(data));
                (*owned)(source, result);
            },
            new Finished(std::move(finished))};
}

// user_data given with the GDestroyNotify that frees it, for calls that keep it as long as they need it.
struct HeldData {
    gpointer data;
    GDestroyNotify destroy;
};

template <class T>
HeldData held_data(T value) {
    return {new T(std::move(value)), [](gpointer data) { delete static_cast<T*>(data); }};
}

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
