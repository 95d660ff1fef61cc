#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumetra {

// One execution of a Lumetra as the page sees it. Serialised with its members in declaration order.
struct Execution {
    std::string id;
    std::string session_id;
    std::string turn_id;
    std::optional<std::string> account_id;
    std::string title;
    std::string status;
    std::string question;
    std::vector<std::string> categories;
    std::string report;
    std::optional<std::string> artifact;

    bool operator==(const Execution&) const = default;
};

}  // namespace lumetra
