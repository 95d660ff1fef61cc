#pragma once

#include <string>
#include <vector>

namespace lumetra {

// The Explore work plan as the page sends it.
struct MatrixPlan {
    std::vector<std::string> stages;
    bool parallel_evidence = false;
};

}  // namespace lumetra
