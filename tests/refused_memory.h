// Test-only: memory refused on purpose, as on a machine that has run out of it. While a
// `memory_refused` lives, every allocation by new of at least its size fails: the throwing forms
// throw std::bad_alloc, the nothrow forms give null. Smaller ones, the test's own, go on.
#pragma once

#include <cstddef>

namespace varline::testing {

class memory_refused {
public:
    explicit memory_refused(std::size_t smallest_refused);
    ~memory_refused();
    memory_refused(const memory_refused&) = delete;
    memory_refused& operator=(const memory_refused&) = delete;
};

// False under the sanitizers, whose own allocation functions stay, since they check more.
bool memory_can_be_refused();

}  // namespace varline::testing
