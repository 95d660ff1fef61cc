#pragma once

// The sample data of the development service as the tests name it: the session, the executions, the paths the
// application reads. A test that needs one of these names it from here, so a change to the sample is made once.
#include <string_view>

namespace lumetra::test {

// The session the service accepts.
inline constexpr std::string_view dev_token = "dev-session-token";

// The first completed execution: its reply ends with two next choices, and it has a report.
inline constexpr std::string_view drift_title = "Why reefer loggers drift after nine months";
inline constexpr std::string_view drift_id = "3f9a1c7e5b2d4a60";
inline constexpr std::string_view drift_report_path = "/native/files/3f9a1c7e5b2d4a60/reefer-logger-drift.pdf";
// The research profile the drift execution ran under.
inline constexpr std::string_view research_profile = "northwind-research";

// What the application reads: the workspace snapshot, the live feed of changes, and the crew's rooms.
inline constexpr std::string_view view_path = "/native/api/view/lumetras";
inline constexpr std::string_view feed_path = "/native/api/app-events";
inline constexpr std::string_view crew_path = "/native/api/owner-chat";

}  // namespace lumetra::test
