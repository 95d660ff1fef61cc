#include "broker/external_link.h"

#include <utility>

#include "broker/application.h"
#include "broker/arguments.h"
#include "net/url.h"

namespace lumetra {

Answer open_external_link(CommandContext& context) {
    const auto address = url::parse(context.args.string("url"));
    // Parsed without a base, so only an absolute address passes; a special scheme always has a host.
    if (!address || (address->scheme != "http" && address->scheme != "https") || !address->host ||
        address->host->empty()) {
        return fail(invalid_argument("open_external_link", "url"));
    }
    // The launcher is given the parsed address, whose text is plain ASCII with nothing a shell would read.
    auto opened = context.app.open_in_browser(address->serialize());
    if (!opened) {
        return fail(std::move(opened).error());
    }
    return nothing();
}

}  // namespace lumetra
