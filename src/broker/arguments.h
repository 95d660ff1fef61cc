#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "broker/channel.h"
#include "broker/matrix_plan.h"
#include "common/json.h"
#include "common/result.h"

namespace lumetra {

enum class ArgType { string, boolean, u16, u64, f64, any, gpu_profile, matrix_plan, channel };
enum class Presence { required, optional };

struct ArgSpec {
    std::string_view key;
    ArgType type;
    Presence presence = Presence::required;
};

// The member a page-side channel object carries its identifier in.
inline constexpr std::string_view channel_member = "__lumetraChannel";

inline constexpr std::string_view gpu_profiles[] = {"pro6000", "rtx5090"};

// Arguments of one call, each checked against its ArgSpec. Accessors assume the key is among them.
class Arguments {
public:
    using ChannelOpener = std::function<std::shared_ptr<Channel>(std::uint64_t id)>;

    // The bridge's own error naming the command and the key, for the first key that fails.
    static Result<Arguments> decode(std::string_view command, std::span<const ArgSpec> specs,
                                    std::string_view arguments_json, const ChannelOpener& open_channel);

    const std::string& string(std::string_view key) const;
    std::optional<std::string> optional_string(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<std::uint16_t> u16(std::string_view key) const;
    std::optional<std::uint64_t> u64(std::string_view key) const;
    std::optional<double> f64(std::string_view key) const;
    // Null when absent; a JSON null that was given is present.
    const Json* any(std::string_view key) const;
    std::optional<MatrixPlan> matrix_plan(std::string_view key) const;
    std::shared_ptr<Channel> channel(std::string_view key) const;

private:
    Json values_ = Json::object();
    std::map<std::string, MatrixPlan, std::less<>> plans_;
    std::map<std::string, std::shared_ptr<Channel>, std::less<>> channels_;
};

std::string missing_argument(std::string_view command, std::string_view key);
std::string invalid_argument(std::string_view command, std::string_view key);

}  // namespace lumetra
