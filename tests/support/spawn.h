#pragma once

#include <string>
#include <vector>

namespace lumetra::test {

// The null-terminated array of C strings posix_spawn takes for argv and envp, pointing into `texts`, which must
// outlive it.
inline std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace lumetra::test
