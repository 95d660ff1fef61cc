/*
 * Parses the address, keeps its origin and path, and writes them with the process id to a partial
 * file that is then renamed over the real one; an address that does not parse leaves the old file
 * alone.
 */
#include "hosted/route_file.h"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>
#include "net/url.h"

namespace lumetra::hosted {

void write_route_file(const std::filesystem::path& data_directory, std::string_view address, long pid) {
    const auto url = url::parse(address);
    if (!url) {
        return;
    }
    nlohmann::ordered_json route;
    route["origin"] = url->origin();
    route["path"] = url->pathname();
    route["pid"] = pid;
    std::error_code error;
    std::filesystem::create_directories(data_directory, error);
    const auto target = data_directory / route_file_name;
    const auto partial = data_directory / (std::string(route_file_name) + ".partial");
    {
        std::ofstream out(partial, std::ios::trunc);
        out << route.dump();
        // A failed open also ends here, since the stream stays in its failed state.
        if (!out.flush()) {
            std::filesystem::remove(partial, error);
            return;
        }
    }
    std::filesystem::rename(partial, target, error);
}

}  // namespace lumetra::hosted
