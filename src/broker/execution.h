#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

namespace lumetra {

// One execution of a Lumetra as the page sees it. Serialised with its members in declaration order.
// Allocator-aware so that a whole snapshot's text can live in one arena; a copy made without an allocator
// owns its text on the heap and outlives any list.
struct Execution {
    using allocator_type = std::pmr::polymorphic_allocator<char>;

    Execution() = default;
    explicit Execution(const allocator_type& allocator);
    Execution(const Execution& other, const allocator_type& allocator);
    Execution(const Execution&) = default;
    Execution(Execution&&) noexcept = default;
    Execution& operator=(const Execution&) = default;
    Execution& operator=(Execution&&) = default;

    std::pmr::string id;
    std::pmr::string session_id;
    std::pmr::string turn_id;
    std::optional<std::pmr::string> account_id;
    std::pmr::string title;
    std::pmr::string status;
    std::pmr::string question;
    std::pmr::vector<std::pmr::string> categories;
    std::pmr::string report;
    std::optional<std::pmr::string> artifact;

    bool operator==(const Execution&) const = default;
};

// The executions of one snapshot, in service order, with their text in an arena owned by the list: building
// and dropping a list of many thousand records costs a handful of allocations instead of one per string.
class ExecutionList {
public:
    using iterator = std::vector<Execution>::iterator;
    using const_iterator = std::vector<Execution>::const_iterator;

    ExecutionList();
    ExecutionList(std::initializer_list<Execution> records);
    ExecutionList(const ExecutionList& other);
    ExecutionList& operator=(const ExecutionList& other);
    ExecutionList(ExecutionList&&) noexcept = default;
    ExecutionList& operator=(ExecutionList&& other) noexcept;
    ~ExecutionList();

    void reserve(std::size_t count) { records_.reserve(count); }
    // A new empty record whose text will live in this list's arena.
    Execution& add();
    void clear();

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    Execution& operator[](std::size_t i) { return records_[i]; }
    const Execution& operator[](std::size_t i) const { return records_[i]; }
    iterator begin() { return records_.begin(); }
    iterator end() { return records_.end(); }
    const_iterator begin() const { return records_.begin(); }
    const_iterator end() const { return records_.end(); }

    bool operator==(const ExecutionList& other) const { return records_ == other.records_; }

private:
    // Declared first so that it is destroyed after the records that point into it.
    std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
    std::vector<Execution> records_;
};

}  // namespace lumetra
