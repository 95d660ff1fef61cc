/*
 * Fixes the shared terms of three page commands about business data: endpoints, schema names, size
 * limits and the sentences the page may be shown, all as compile-time constants. By the command
 * table, the task and reference commands need a session and run on a worker, while the portfolio
 * inventory runs without one on the caller's thread. Interpreting data is declared apart from the
 * commands: business_task_event takes an already parsed event and portfolio_projects takes plain
 * text, so neither needs a CommandContext.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "broker/command.h"

namespace lumetra {

inline constexpr std::string_view business_task_events_path = "/api/business-task-events";
inline constexpr std::chrono::seconds business_tasks_limit{10};
// 128 * 1024 bytes, 32 times the 4,096 of crew_line_limit, so the two line limits are not
// interchangeable.
inline constexpr std::size_t business_task_line_limit = 131'072;
inline constexpr std::string_view business_tasks_schema = "lumetra.business-tasks/1";
inline constexpr std::string_view business_tasks_source = "canonical-task-index";
inline constexpr std::string_view canonical_tasks[] = {"KRV-902", "KRV-903", "KRV-904", "KRV-905"};

inline constexpr std::string_view business_reference_path = "/api/business-reference";
// 2 * 1024 * 1024, a binary size, whereas portfolio_max_bytes is a decimal 2,000,000 and so 97,152
// bytes smaller.
inline constexpr std::size_t business_reference_limit = 2'097'152;
inline constexpr std::string_view business_record_schema = "lumetra.business-record/1";
inline constexpr std::string_view business_reference_schema = "lumetra.business-reference/1";

inline constexpr std::string_view portfolio_file_name = "LumetraPortfolio.json";
inline constexpr std::string_view portfolio_schema = "lumetra.portfolio/1";
// The same type as the `limit` of read_regular_file and as the sizes std::filesystem reports, so
// passing it on narrows nothing.
inline constexpr std::uintmax_t portfolio_max_bytes = 2'000'000;
inline constexpr std::size_t portfolio_max_projects = 2'000;
inline constexpr std::size_t repository_reference_max_bytes = 160;
inline constexpr std::size_t repository_description_max_chars = 1'000;

// These views refer to string literals and stay valid for the whole run.
inline constexpr std::string_view business_feed_unavailable = "Business task feed unavailable.";
inline constexpr std::string_view business_event_too_long = "Business task event exceeds its limit.";
inline constexpr std::string_view no_business_tasks = "No current business tasks received.";
inline constexpr std::string_view invalid_business_event = "Invalid business task event.";
inline constexpr std::string_view business_event_without_tasks = "Business task event did not contain tasks.";
inline constexpr std::string_view canonical_tasks_unconfirmed = "Canonical task identity is unconfirmed.";

inline constexpr std::string_view business_reference_unreachable = "Could not reach the Lumetra business workspace.";
inline constexpr std::string_view invalid_business_reference = "Invalid business reference.";
inline constexpr std::string_view unsupported_business_reference = "Unsupported business reference.";
inline constexpr std::string_view business_reference_unavailable = "Business reference is unavailable.";

inline constexpr std::string_view portfolio_storage_unavailable = "Portfolio storage is unavailable.";
inline constexpr std::string_view portfolio_missing = "The portfolio inventory is unavailable on this device.";
inline constexpr std::string_view invalid_portfolio = "Invalid portfolio inventory.";
inline constexpr std::string_view portfolio_unreadable = "Could not read the portfolio inventory.";
inline constexpr std::string_view portfolio_projects_unavailable = "Portfolio projects are unavailable.";
inline constexpr std::string_view invalid_repository_reference = "Invalid repository reference.";
inline constexpr std::string_view invalid_repository_description = "Invalid repository description.";
inline constexpr std::string_view portfolio_references_repeat = "Portfolio references repeat.";

// An owner and a repository name joined by one "/".
bool repository_reference(std::string_view name);

// A parsed task event checked against the canonical task index: the event itself, or a message.
Result<Json> business_task_event(Json event);

// The projects of a portfolio file's text, each with its name, description and featured flag, or a message.
Result<Json> portfolio_projects(std::string_view text);

// All three must keep the exact signature of Body, since the command table stores their addresses.
// Only the first two may call context.key(): the portfolio row asks for no session, so there the
// optional behind key() is empty.
Answer business_tasks(CommandContext& context);
Answer business_reference(CommandContext& context);
Answer portfolio_inventory(CommandContext& context);

// Reads the whole regular file through a descriptor that refuses links; none when it is missing, another kind
// of file, unreadable or over `limit` bytes.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t limit);

}  // namespace lumetra
