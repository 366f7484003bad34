// Test-only sink that fills up like a disk: the tests of the output's refusals and of the walk's
// stop after a refused write share it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "text_output.h"

namespace varline::testing {

// Takes `writes_accepted` writes, then refuses every one; keeps what it took, and counts what it
// was offered.
class filling_disk_sink final : public text_sink {
public:
    explicit filling_disk_sink(std::size_t writes_accepted) : writes_left_(writes_accepted) {}
    bool write(const char* text, std::size_t length) override {
        ++writes_offered_;
        longest_write_ = std::max(longest_write_, length);
        if (writes_left_ == 0) return false;
        --writes_left_;
        stored_.append(text, length);
        return true;
    }
    const std::string& stored() const { return stored_; }
    std::size_t writes_offered() const { return writes_offered_; }
    std::size_t longest_write() const { return longest_write_; }

private:
    std::size_t writes_left_;
    std::size_t writes_offered_ = 0;
    std::size_t longest_write_ = 0;
    std::string stored_;
};

}  // namespace varline::testing
