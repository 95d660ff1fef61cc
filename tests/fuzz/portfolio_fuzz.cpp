// Any portfolio file text: an accepted inventory lists each project once, by a valid repository reference,
// with a description within the limit and a featured flag; each refusal is the reader's own message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "broker/business.h"
#include "common/json.h"
#include "common/text.h"

namespace {

// std::abort ends the run, which libFuzzer reports as a crash; unlike assert, the check also holds
// in builds that define NDEBUG.
void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto projects = lumetra::portfolio_projects(text);
    if (!projects) {
        const std::string& message = projects.error().text;
        // Any refusal outside these five messages aborts the run, so a new message in the reader
        // has to be added here too.
        require(message == lumetra::invalid_portfolio || message == lumetra::portfolio_projects_unavailable ||
                message == lumetra::invalid_repository_reference ||
                message == lumetra::invalid_repository_description || message == lumetra::portfolio_references_repeat);
        return 0;
    }
    const auto inventory = lumetra::parse_json(text);
    require(inventory && lumetra::has_string(*inventory, "schema", lumetra::portfolio_schema));
    // Equal sizes mean that no entry was dropped on the way: an inventory with three entries has
    // to give three projects, and one with none has to be refused.
    require(projects->is_array() && !projects->empty() && projects->size() <= lumetra::portfolio_max_projects &&
            projects->size() == inventory->at("projects").size());
    std::set<std::string> names;
    for (const auto& project : *projects) {
        const auto& name = project.at("name").get_ref<const std::string&>();
        const auto& description = project.at("description").get_ref<const std::string&>();
        // The size keeps out extra fields: a fourth one beside name, description and featured
        // aborts, though at() would still find those three.
        require(project.size() == 3 && project.at("featured").is_boolean());
        require(lumetra::repository_reference(name) && names.insert(name).second);
        require(lumetra::scalar_count(description) <= lumetra::repository_description_max_chars);
    }
    return 0;
}
