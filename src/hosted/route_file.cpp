/*
 * Turns a page address into a small JSON record; an address that does not parse returns early, so
 * a record already on disk stays.
 */
#include "hosted/route_file.h"

#include <nlohmann/json.hpp>

#include "net/url.h"
#include "platform/data_folder.h"

namespace lumetra::hosted {

void write_route_file(const std::filesystem::path& data_directory, std::string_view address, long pid) {
    const auto url = url::parse(address);
    if (!url) {
        return;
    }
    nlohmann::ordered_json route;
    route["origin"] = url->origin();
    // The query and fragment are left out.
    route["path"] = url->pathname();
    route["pid"] = pid;
    (void)platform::write_private_file(data_directory, route_file_name, route.dump());
}

}  // namespace lumetra::hosted
