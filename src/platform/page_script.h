#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace lumetra::platform {

// A value the application inserts into a script. In the script its placeholder is the name written as a JSON
// string ("__NAME__", quotes included), so the script parses as it is.
struct ScriptValue {
    std::string_view name;
    Json value;
};

// `script` with every placeholder replaced by its value as JSON text. One pass: nothing a value brings in is ever
// read as a placeholder. None when a value's placeholder is not in the script or a string value is not UTF-8.
std::optional<std::string> fill_script(std::string_view script, const std::vector<ScriptValue>& values);

// A script packaged with the application, by its file name ("bridge.js"), or none. The backend decides where
// packaged files are kept.
std::optional<std::string> packaged_script(std::string_view file_name);

}  // namespace lumetra::platform
