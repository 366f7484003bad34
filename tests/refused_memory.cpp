// The replaced allocation functions behind refused_memory.h: new and new[], throwing and nothrow,
// from malloc, refusing what is asked while a memory_refused says so. Under the sanitizers their
// own functions stay, which check more than these would.
#include "refused_memory.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARLINE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VARLINE_SANITIZED 1
#endif
#endif

namespace varline::testing {
namespace {

// Nothing is refused while it is 0.
std::atomic<std::size_t> smallest_refused{0};

}  // namespace

memory_refused::memory_refused(std::size_t smallest) { smallest_refused = smallest; }
memory_refused::~memory_refused() { smallest_refused = 0; }

#ifdef VARLINE_SANITIZED
bool memory_can_be_refused() { return false; }
#else
bool memory_can_be_refused() { return true; }

namespace {

void* allocate(std::size_t size) noexcept {
    const std::size_t refused = smallest_refused;
    if (refused != 0 && size >= refused) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size) {
    void* memory = allocate(size);
    if (!memory) throw std::bad_alloc();
    return memory;
}

}  // namespace
#endif

}  // namespace varline::testing

#ifndef VARLINE_SANITIZED
void* operator new(std::size_t size) { return varline::testing::allocate_or_throw(size); }
void* operator new[](std::size_t size) { return varline::testing::allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return varline::testing::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return varline::testing::allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#endif
