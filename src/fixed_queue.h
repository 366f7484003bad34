// A first-in first-out queue of at most N values in storage of its own, for the buffers that pass
// between threads: once made it asks for no memory. Not locked: the threads that share one guard
// it with a mutex of theirs.
#pragma once

#include <array>
#include <cstddef>

namespace varline {

template <class Value, std::size_t N>
class fixed_queue {
public:
    bool empty() const { return count_ == 0; }
    // Never more than N: the buffers it holds are N at most.
    void push(const Value& value) { values_[(start_ + count_++) % N] = value; }
    // The value pushed first of those it holds; not empty.
    Value pop() {
        const Value value = values_[start_];
        start_ = (start_ + 1) % N;
        --count_;
        return value;
    }

private:
    std::array<Value, N> values_{};
    std::size_t start_ = 0;
    std::size_t count_ = 0;
};

}  // namespace varline
