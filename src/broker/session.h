#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "broker/execution.h"

namespace lumetra {

// A message of the user's that a crew room accepted and whose answer has not been seen yet.
struct AwaitedReply {
    std::string agent;
    std::string session;
    std::string request_id;
};

struct Session {
    // 1 to 4,096 characters of A-Z a-z 0-9 - . _ ~ ; absent while signed out.
    std::optional<std::string> token;
    // Moves by one on every clear, so a reply read for an earlier session can be recognised and dropped.
    std::uint64_t generation = 0;
    // The list of the last snapshot accepted under `generation`.
    ExecutionList executions;
    // Oldest first; what a sign-out ends, nobody waits for.
    std::vector<AwaitedReply> awaited;
};

struct SessionKey {
    std::uint64_t generation = 0;
    std::string token;
};

}  // namespace lumetra
