#include "hosted/verification.h"

#include <unistd.h>

#include <string>
#include <thread>

#include "common/json.h"
#include "hosted/workspace.h"
#include "platform/data_folder.h"
#include "platform/page_script.h"

namespace lumetra::hosted {

namespace {

constexpr std::string_view probe_script = "probe-collection.js";

// Why an attempt has no answer: the probe could not start (no window, or the application is quitting), which
// ends the check, or its answer was late, which tries again.
constexpr std::string_view probe_not_started = "The collection probe could not start.";
constexpr std::string_view probe_late = "The collection probe did not answer in time.";

void write_render_file(const std::filesystem::path& data_directory, const Json& result) {
    // Members in byte order of their names: pid, range, renderedCards.
    (void)platform::write_private_file(data_directory, render_file_name, to_text(result));
}

// For anything but an object the lookup yields end(), which counts as no answer. A count of 3
// passes; 0, 2.5 or a missing member does not.
bool positive_count(const Json& result) {
    const auto cards = result.is_object() ? result.find("renderedCards") : result.end();
    return cards != result.end() && cards->is_number_integer() && cards->get<std::int64_t>() > 0;
}

}  // namespace

void verify_collection(platform::Shell& shell, std::string_view service_origin,
                       const std::filesystem::path& data_directory,
                       const std::function<void(std::function<void()>)>& spawn) {
    const auto text = platform::packaged_script(probe_script);
    const auto source =
        text ? platform::fill_script(*text, {{service_origin_value, std::string(service_origin)}}) : std::nullopt;
    if (!source) {
        return;
    }
    // The file is one expression; a bare "return" before its leading comment would return nothing.
    const std::string probe = "const result =\n" + *source + "\nreturn result;";
    spawn([&shell, probe, data_directory] {
        for (int attempt = 0; attempt < probe_attempts; ++attempt) {
            const Result<std::string> answer = runtime::ask_main_thread<std::string>(
                shell.main_thread(), Message(std::string(probe_not_started)),
                [&shell, probe](const runtime::Respond<std::string>& answer) {
                    platform::Window* workspace = shell.find(workspace_label);
                    if (workspace == nullptr) {
                        answer(fail(std::string(probe_not_started)));
                        return;
                    }
                    workspace->evaluate(probe, [answer](Result<std::string> value) {
                        answer(value ? std::move(*value) : std::string());
                    });
                },
                runtime::AnswerLimit{probe_answer_limit, Message(std::string(probe_late))});
            if (!answer && answer.error().text != probe_late) {
                return;
            }
            if (answer) {
                auto result = parse_json(*answer);
                if (result && positive_count(*result)) {
                    (*result)["pid"] = static_cast<long>(::getpid());
                    write_render_file(data_directory, *result);
                    return;
                }
            }
            std::this_thread::sleep_for(probe_pause);
        }
    });
}

}  // namespace lumetra::hosted
