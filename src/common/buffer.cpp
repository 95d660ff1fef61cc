#include "common/buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace lumetra {

namespace {

constexpr std::size_t first_capacity = std::size_t{64} * 1024;
// From here on the buffer is its own mapping and asks for huge pages: a 20 MiB report then costs ten page
// faults instead of five thousand, which on a virtual machine is most of the time spent reading it.
constexpr std::size_t mapped_from = std::size_t{2} * 1024 * 1024;

char* map_pages(std::size_t capacity) {
    void* pages = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    ::madvise(pages, capacity, MADV_HUGEPAGE);  // advice only; plain pages work too
    return static_cast<char*>(pages);
}

}  // namespace

Buffer::~Buffer() {
    release();
}

void Buffer::release() {
    if (capacity_ >= mapped_from) {
        ::munmap(data_, capacity_);
    } else {
        std::free(data_);
    }
}

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void Buffer::grow(std::size_t needed) {
    std::size_t wanted = std::max({first_capacity, capacity_ * 2, needed});
    if (wanted < mapped_from) {
        void* grown = std::realloc(data_, wanted);
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        data_ = static_cast<char*>(grown);
        capacity_ = wanted;
        return;
    }
    wanted = (wanted + mapped_from - 1) / mapped_from * mapped_from;
    if (capacity_ < mapped_from) {
        char* pages = map_pages(wanted);
        if (size_ > 0) {
            std::memcpy(pages, data_, size_);
        }
        std::free(data_);
        data_ = pages;
    } else {
        // Remapping moves the pages already written instead of copying them.
        void* moved = ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) {
            throw std::bad_alloc();
        }
        data_ = static_cast<char*>(moved);
        ::madvise(data_, wanted, MADV_HUGEPAGE);
    }
    capacity_ = wanted;
}

void Buffer::append(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    if (bytes.size() + padding > capacity_ - size_) {
        grow(size_ + bytes.size() + padding);
    }
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

}  // namespace lumetra
