#include "platform/launcher.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "platform/linux/gobject.h"
#include "platform/linux/process_environment.h"

namespace lumetra::platform {

namespace {

constexpr std::string_view not_started = "The program could not be started.";
constexpr std::string_view not_succeeded = "The program failed.";
// Signals the kernel knows, real-time ones included.
constexpr int kernel_signals = 64;

// Runs in the child between fork and exec, so only async-signal-safe calls. A disposition set to "ignore"
// survives exec, and so does the mask of the thread that launched: the program starts as a program started
// from a terminal does, not with the application's SIGPIPE setting or a worker's blocked signals.
// The kernel's call rather than libc's: libc refuses the two signals it keeps for its threads (32 and 33), yet an
// "ignore" of them inherited by the application (GNU make sets one) would reach the program all the same.
void restore_default_signals(gpointer) {
    struct KernelAction {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        unsigned long mask;
    };
    const KernelAction default_action{SIG_DFL, 0, nullptr, 0};
    for (int signal = 1; signal <= kernel_signals; ++signal) {
        // SIGKILL and SIGSTOP refuse: fine.
        (void)::syscall(SYS_rt_sigaction, signal, &default_action, nullptr, sizeof default_action.mask);
    }
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// GSubprocess hands the program standard input (from /dev/null), output and error, and closes every other
// descriptor (the service's TLS connections, the windows' sockets) whatever its close-on-exec flag.
Result<linux_gtk::Ref<GSubprocess>> spawn(const std::string& program, const std::string& argument) {
    const auto launcher =
        linux_gtk::Ref<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
    for (const std::string& name : linux_gtk::own_variables()) {
        g_subprocess_launcher_unsetenv(launcher.get(), name.c_str());
    }
    g_subprocess_launcher_set_child_setup(launcher.get(), &restore_default_signals, nullptr, nullptr);
    const char* const argv[] = {program.c_str(), argument.c_str(), nullptr};
    linux_gtk::Error error;
    auto process = linux_gtk::Ref<GSubprocess>::adopt(g_subprocess_launcher_spawnv(launcher.get(), argv, error.out()));
    if (!process) {
        return fail(std::string(not_started));
    }
    return process;
}

// One launch whose exit the main loop collects.
struct Waiter {
    linux_gtk::Ref<GSubprocess> process;
    std::function<void(bool succeeded)> exited;
};

void on_exit(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Waiter> waiter(static_cast<Waiter*>(data));
    linux_gtk::Error error;  // a non-zero status, a signal
    waiter->exited(g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, error.out()) != FALSE);
}

// On the main thread: the wait's answer comes in the main context of the thread that asks for it.
gboolean start_wait(gpointer data) {
    auto* waiter = static_cast<Waiter*>(data);
    g_subprocess_wait_check_async(waiter->process.get(), nullptr, &on_exit, waiter);
    return G_SOURCE_REMOVE;
}

}  // namespace

Result<void> run_program(const std::string& program, const std::string& argument) {
    const auto process = spawn(program, argument);
    if (!process) {
        return fail(process.error());
    }
    linux_gtk::Error error;
    if (g_subprocess_wait_check(process->get(), nullptr, error.out()) == FALSE) {
        return fail(std::string(not_succeeded));
    }
    return {};
}

Result<void> launch_program(const std::string& program, const std::string& argument,
                            const std::function<void(bool succeeded)>& exited) {
    auto process = spawn(program, argument);
    if (!process) {
        return fail(process.error());
    }
    // GLib reaps the child as soon as it ends, whether or not the main loop runs; only `exited` waits for it.
    g_main_context_invoke(nullptr, &start_wait, new Waiter{std::move(*process), exited});
    return {};
}

}  // namespace lumetra::platform
