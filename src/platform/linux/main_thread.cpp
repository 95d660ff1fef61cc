/*
 * Collects tasks from any thread under a mutex and runs them in batches from one idle source on
 * the GLib main context.
 */
#include "platform/linux/main_thread.h"

#include <glib.h>

#include "platform/linux/gobject.h"

namespace lumetra::platform::linux_gtk {

void GlibMainThread::post(runtime::Task task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (!scheduled_) {
        scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &GlibMainThread::drain, this, nullptr);
    }
}

bool GlibMainThread::is_current() const {
    return on_main_thread();
}

int GlibMainThread::drain(void* self) {
    auto* main = static_cast<GlibMainThread*>(self);
    std::deque<runtime::Task> batch;
    {
        std::lock_guard lock(main->mutex_);
        // Taking the whole queue lets tasks run without the lock, so a task may post another,
        // which waits for the next batch.
        batch.swap(main->queue_);
        main->scheduled_ = false;
    }
    for (auto& task : batch) {
        task();
    }
    return G_SOURCE_REMOVE;
}

}  // namespace lumetra::platform::linux_gtk
