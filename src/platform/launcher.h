#pragma once

#include <functional>
#include <string>

#include "common/result.h"

namespace lumetra::platform {

// Runs `program` with `argument` as its only argument, with no shell between, and waits for it to exit. Fails
// when it cannot be started or does not exit with status 0.
Result<void> run_program(const std::string& program, const std::string& argument);

// Starts `program` with `argument` as its only argument, with no shell between, and returns while it runs: a
// browser launcher may stay until the browser it started is closed. A thread of its own collects the exit, so
// the program never lingers as a zombie and nobody waits on it, and then calls `exited` once, with true for
// status 0. Fails when the program cannot be started.
Result<void> launch_program(const std::string& program, const std::string& argument,
                            const std::function<void(bool succeeded)>& exited);

}  // namespace lumetra::platform
