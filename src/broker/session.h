#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "broker/execution.h"

namespace lumetra {

struct Session {
    // 1 to 4,096 characters of A-Z a-z 0-9 - . _ ~ ; absent while signed out.
    std::optional<std::string> token;
    // Moves by one on every clear, so a reply read for an earlier session can be recognised and dropped.
    std::uint64_t generation = 0;
    // The list of the last snapshot accepted under `generation`.
    ExecutionList executions;
};

struct SessionKey {
    std::uint64_t generation = 0;
    std::string token;
};

}  // namespace lumetra
