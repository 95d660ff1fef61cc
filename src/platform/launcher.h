#pragma once

#include <string>

#include "common/result.h"

namespace lumetra::platform {

// Runs `program` with `argument` as its only argument, with no shell between, and waits for it to exit. Fails
// when it cannot be started or does not exit with status 0.
Result<void> run_program(const std::string& program, const std::string& argument);

}  // namespace lumetra::platform
