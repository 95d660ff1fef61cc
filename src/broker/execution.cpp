#include "broker/execution.h"

namespace lumetra {

Execution::Execution(const allocator_type& allocator)
    : id(allocator),
      session_id(allocator),
      turn_id(allocator),
      title(allocator),
      status(allocator),
      question(allocator),
      categories(allocator),
      report(allocator) {}

Execution::Execution(const Execution& other, const allocator_type& allocator)
    : id(other.id, allocator),
      session_id(other.session_id, allocator),
      turn_id(other.turn_id, allocator),
      title(other.title, allocator),
      status(other.status, allocator),
      question(other.question, allocator),
      categories(other.categories, allocator),
      report(other.report, allocator) {
    if (other.account_id) {
        account_id.emplace(*other.account_id, allocator);
    }
    if (other.artifact) {
        artifact.emplace(*other.artifact, allocator);
    }
}

ExecutionList::ExecutionList() : arena_(std::make_unique<std::pmr::monotonic_buffer_resource>()) {}

ExecutionList::ExecutionList(std::initializer_list<Execution> records) : ExecutionList() {
    records_.reserve(records.size());
    for (const Execution& record : records) {
        records_.emplace_back(record, arena_.get());
    }
}

ExecutionList::ExecutionList(const ExecutionList& other) : ExecutionList() {
    records_.reserve(other.size());
    for (const Execution& record : other) {
        records_.emplace_back(record, arena_.get());
    }
}

ExecutionList& ExecutionList::operator=(const ExecutionList& other) {
    if (this != &other) {
        ExecutionList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ExecutionList& ExecutionList::operator=(ExecutionList&& other) noexcept {
    if (this != &other) {
        // The old records go before the arena their text lives in.
        records_.clear();
        records_ = std::move(other.records_);
        arena_ = std::move(other.arena_);
    }
    return *this;
}

ExecutionList::~ExecutionList() = default;

Execution& ExecutionList::add() {
    return records_.emplace_back(Execution::allocator_type(arena_.get()));
}

void ExecutionList::clear() {
    *this = ExecutionList();
}

}  // namespace lumetra
