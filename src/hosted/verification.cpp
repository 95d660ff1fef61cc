#include "hosted/verification.h"

#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/json.h"
#include "hosted/workspace.h"

namespace lumetra::hosted {

namespace {

constexpr std::string_view probe_resource = "/app/lumetra/scripts/probe-collection.js";
constexpr std::string_view origin_placeholder = "\"__LUMETRA_SERVICE_ORIGIN__\"";

// One attempt's answer; an answer arriving after its attempt gave up is dropped.
struct Answer {
    std::mutex mutex;
    std::optional<std::promise<std::string>> promise{std::in_place};
};

void write_render_file(const std::filesystem::path& data_directory, const Json& result) {
    std::error_code error;
    std::filesystem::create_directories(data_directory, error);
    const auto partial = data_directory / (std::string(render_file_name) + ".partial");
    {
        std::ofstream out(partial, std::ios::trunc);
        out << to_text(result);  // members in byte order of their names: pid, range, renderedCards
        if (!out.flush()) {
            std::filesystem::remove(partial, error);
            return;
        }
    }
    std::filesystem::rename(partial, data_directory / render_file_name, error);
}

bool positive_count(const Json& result) {
    const auto cards = result.is_object() ? result.find("renderedCards") : result.end();
    return cards != result.end() && cards->is_number_integer() && cards->get<std::int64_t>() > 0;
}

}  // namespace

void verify_collection(platform::Shell& shell, std::string_view service_origin,
                       const std::filesystem::path& data_directory,
                       const std::function<void(std::function<void()>)>& spawn) {
    auto source = platform::embedded_text(probe_resource);
    if (!source) {
        return;
    }
    if (const auto at = source->find(origin_placeholder); at != std::string::npos) {
        source->replace(at, origin_placeholder.size(), to_text(Json(std::string(service_origin))));
    }
    // The file is one expression; a bare "return" before its leading comment would return nothing.
    const std::string probe = "const result =\n" + *source + "\nreturn result;";
    spawn([&shell, probe, data_directory] {
        for (int attempt = 0; attempt < probe_attempts; ++attempt) {
            auto answer = std::make_shared<Answer>();
            auto started = std::make_shared<std::promise<bool>>();
            auto future = answer->promise->get_future();
            shell.main_thread().post([&shell, probe, answer, started] {
                platform::Window* workspace = shell.find(workspace_label);
                started->set_value(workspace != nullptr);
                if (workspace == nullptr) {
                    return;
                }
                workspace->evaluate(probe, [answer](Result<std::string> value) {
                    std::lock_guard lock(answer->mutex);
                    if (answer->promise) {
                        answer->promise->set_value(value ? *value : std::string());
                        answer->promise.reset();
                    }
                });
            });
            try {
                if (!started->get_future().get()) {
                    return;  // the probe could not be started
                }
            } catch (const std::future_error&) {
                return;  // the main thread is gone: the application is quitting
            }
            if (future.wait_for(probe_answer_limit) == std::future_status::ready) {
                auto result = parse_json(future.get());
                if (result && positive_count(*result)) {
                    (*result)["pid"] = static_cast<long>(::getpid());
                    write_render_file(data_directory, *result);
                    return;
                }
            } else {
                std::lock_guard lock(answer->mutex);
                answer->promise.reset();
            }
            std::this_thread::sleep_for(probe_pause);
        }
    });
}

}  // namespace lumetra::hosted
