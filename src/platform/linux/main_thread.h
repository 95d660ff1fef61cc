#pragma once

#include <deque>
#include <mutex>

#include "runtime/runtime.h"

namespace lumetra::platform::linux_gtk {

// Runs posted tasks on the GLib main context in the order they were posted, whichever threads posted them;
// channel notifications rely on that order.
class GlibMainThread : public runtime::MainThread {
public:
    void post(runtime::Task task) override;
    bool is_current() const override;

private:
    static int drain(void* self);

    std::mutex mutex_;
    std::deque<runtime::Task> queue_;
    bool scheduled_ = false;
};

}  // namespace lumetra::platform::linux_gtk
