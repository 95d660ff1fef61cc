/*
 * Implements execution records whose text follows a given allocator, and a list that keeps such
 * records in an arena of its own. The list tracks whether a record could hold text outside the
 * arena, and that decides whether dropping it must run the records' destructors.
 */
#include "broker/execution.h"

#include <algorithm>
#include <memory>
#include <utility>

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

// The optional members are emplaced by hand because `std::optional` does not pass an allocator on
// to its value; a plain copy would put their text on the default resource.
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

// The vector itself is made in the arena and hands the arena's allocator to each record. `arena_`
// must be initialised before `records_`, which uses it.
ExecutionList::ExecutionList()
    : arena_(std::make_unique<std::pmr::monotonic_buffer_resource>()),
      records_(std::pmr::polymorphic_allocator<Records>(arena_.get()).new_object<Records>()) {}

// Records are copied with the list's allocator, text and all, so a copy keeps to the arena.
ExecutionList::ExecutionList(std::initializer_list<Execution> records) : ExecutionList() {
    // Reserving first matters in a monotonic arena, where blocks outgrown by the vector are not
    // reclaimed until the arena goes.
    records_->reserve(records.size());
    for (const Execution& record : records) {
        records_->emplace_back(record);
    }
}

ExecutionList::ExecutionList(const ExecutionList& other) : ExecutionList() {
    records_->reserve(other.size());
    for (const Execution& record : other) {
        records_->emplace_back(record);
    }
}

ExecutionList& ExecutionList::operator=(const ExecutionList& other) {
    if (this != &other) {
        // Copying before replacing leaves this list unchanged if the copy throws.
        ExecutionList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The arena keeps its address, so the record pointer stays valid. The source reads as empty, but
// needs `clear` or an assignment before it is reserved or added to.
ExecutionList::ExecutionList(ExecutionList&& other) noexcept
    : arena_(std::move(other.arena_)),
      records_(std::exchange(other.records_, nullptr)),
      arena_only_(std::exchange(other.arena_only_, true)) {}

ExecutionList& ExecutionList::operator=(ExecutionList&& other) noexcept {
    if (this != &other) {
        // The old records must go while their own arena still exists.
        release();
        arena_ = std::move(other.arena_);
        records_ = std::exchange(other.records_, nullptr);
        arena_only_ = std::exchange(other.arena_only_, true);
    }
    return *this;
}

ExecutionList::~ExecutionList() {
    release();
}

// The records go before the arena their text lives in; when all of it is in the arena, the arena going is
// enough.
void ExecutionList::release() noexcept {
    if (records_ != nullptr && !arena_only_) {
        std::destroy_at(records_);
    }
    records_ = nullptr;
    arena_.reset();
}

// Uses `records_` directly, since `records()` would end the arena-only state.
void ExecutionList::append(const ExecutionText& text) {
    Execution& record = records_->emplace_back();
    record.id = text.id;
    record.session_id = text.session_id;
    record.turn_id = text.turn_id;
    if (text.account_id) {
        // Without the explicit allocator this text could land on the heap, and would leak when the
        // destructors are skipped.
        record.account_id.emplace(*text.account_id, record.id.get_allocator());
    }
    record.title = text.title;
    record.status = text.status;
    record.question = text.question;
    record.categories.reserve(text.categories.size());
    for (std::string_view category : text.categories) {
        record.categories.emplace_back(category);
    }
    record.report = text.report;
    if (text.artifact) {
        record.artifact.emplace(*text.artifact, record.id.get_allocator());
    }
}

Execution& ExecutionList::add() {
    // The caller gets a writable record and may move heap text into it, so destructors must run
    // from now on.
    return records().emplace_back();
}

// Also makes a moved-from list usable again.
void ExecutionList::clear() {
    *this = ExecutionList();
}

bool ExecutionList::operator==(const ExecutionList& other) const {
    return size() == other.size() && std::equal(begin(), end(), other.begin());
}

}  // namespace lumetra
