#include "platform/launcher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/process_environment.h"

namespace lumetra::platform {

namespace {

Result<pid_t> spawn(const std::string& program, const std::string& argument) {
    std::string program_text = program;
    std::string argument_text = argument;
    char* argv[] = {program_text.data(), argument_text.data(), nullptr};
    std::vector<char*> environment = linux_gtk::child_environment();
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environment.data()) != 0) {
        return fail("The program could not be started.");
    }
    return pid;
}

// True when the program exited with status 0.
bool exited_cleanly(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

Result<void> run_program(const std::string& program, const std::string& argument) {
    const auto pid = spawn(program, argument);
    if (!pid) {
        return fail(pid.error());
    }
    if (!exited_cleanly(*pid)) {
        return fail("The program failed.");
    }
    return {};
}

Result<void> launch_program(const std::string& program, const std::string& argument,
                            const std::function<void(bool succeeded)>& exited) {
    const auto pid = spawn(program, argument);
    if (!pid) {
        return fail(pid.error());
    }
    try {
        std::thread([pid = *pid, exited] { exited(exited_cleanly(pid)); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the exit is still collected, only here.
        exited(exited_cleanly(*pid));
    }
    return {};
}

}  // namespace lumetra::platform
