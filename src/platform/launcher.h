#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.h"

namespace lumetra::platform {

// A program is started with `argument` as its only argument and no shell between (a name without a slash is
// looked up in PATH), as a program started from a terminal: standard input from /dev/null, the application's
// standard output and error and no other descriptor, every signal at its default and none blocked, and the
// user's environment without the switches the application set for itself.

// Runs `program` and waits for it to exit. Fails when it cannot be started or does not exit with status 0.
Result<void> run_program(const std::string& program, const std::string& argument);

// Starts `program` and returns while it runs: a browser launcher may stay until the browser it started is
// closed. The program never lingers as a zombie and no thread waits on it; once it has exited, `exited` is
// called once on the main thread (from the main loop), with true for status 0. Callable from any thread. Fails
// when the program cannot be started.
Result<void> launch_program(const std::string& program, const std::string& argument,
                            const std::function<void(bool succeeded)>& exited);

// Asks the desktop's file manager to show `file` selected in its folder (org.freedesktop.FileManager1 on the
// session bus). Fails when no file manager answers.
Result<void> show_in_file_manager(const std::filesystem::path& file);

// The file: address of a local path.
std::string file_address(const std::filesystem::path& path);

}  // namespace lumetra::platform
