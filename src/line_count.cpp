#include "line_count.h"

#include <array>

namespace varline {

namespace {

// What a counting walk keeps of its visits: the lines under every entry, when asked, and the
// lines through each answer of the position it starts from. The games closed before each entry
// of the path are kept here, by depth, so that the counts are only written, once a visit: a
// scattered book then costs no second cache miss a visit.
class answer_tally final : public walk_tally {
public:
    answer_tally(lines_under_entries* counts, int answer_depth, std::vector<counted_answer>& answers,
                 walk_tally* also_told)
        : counts_(counts), answer_depth_(answer_depth), answers_(answers), also_told_(also_told) {}

    void entered(std::int32_t entry, int depth, std::uint64_t games) override {
        if (also_told_) also_told_->entered(entry, depth, games);
        games_before_[depth] = games;
        if (depth == answer_depth_) answers_.push_back({entry, 0, false});
    }
    void left(std::int32_t entry, int depth, std::uint64_t games) override {
        const std::uint64_t lines = games - games_before_[depth];
        if (counts_) counts_->set(entry, lines);
        if (depth == answer_depth_) answers_.back() = {entry, lines, true};
    }
    // The answer the walk stopped in has the games closed so far.
    void walk_ended(std::uint64_t games) {
        if (!answers_.empty() && !answers_.back().left) answers_.back().lines = games - games_before_[answer_depth_];
    }

private:
    lines_under_entries* counts_;
    const int answer_depth_;
    std::vector<counted_answer>& answers_;
    walk_tally* also_told_;
    std::array<std::uint64_t, MAX_PLIES> games_before_;  // set at each depth as it is entered
};

}  // namespace

counted_position count_book_lines(const book_image& book, book_position position, lines_under_entries* counts,
                                  walk_tally* also_told) {
    counted_position count;
    answer_tally tally(counts, static_cast<int>(position.plies), count.answers, also_told);
    count.walk = tally_book_lines(book, position, tally, count.progress);
    tally.walk_ended(count.progress.games);
    return count;
}

}  // namespace varline
