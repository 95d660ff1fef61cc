#pragma once

#include <filesystem>
#include <optional>

#include "broker/application.h"

namespace lumetra::test {

// Folders of a test run; either may be taken away to see how a command copes.
class TestApp : public Application {
public:
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> downloads_dir;

    std::optional<std::filesystem::path> data_directory() const override { return data_dir; }
    std::optional<std::filesystem::path> downloads_directory() const override { return downloads_dir; }
    // No hosted window in these tests: there is never a cookie to adopt.
    Result<std::optional<ExecutionList>> sync_hosted_session(Broker&) override {
        return std::optional<ExecutionList>();
    }
};

}  // namespace lumetra::test
