#include "line_walk.h"

#include <array>
#include <memory>

namespace varline {

namespace {

// One bit per entry of the book.
class entry_marks {
public:
    explicit entry_marks(std::uint32_t entry_count) : words_(new std::uint64_t[entry_count / 64 + 1]()) {}
    bool test(std::int32_t index) const { return (words_[word(index)] >> bit(index)) & 1; }
    void set(std::int32_t index) { words_[word(index)] |= std::uint64_t{1} << bit(index); }
    void clear(std::int32_t index) { words_[word(index)] &= ~(std::uint64_t{1} << bit(index)); }

private:
    static std::size_t word(std::int32_t index) { return static_cast<std::uint32_t>(index) / 64; }
    static unsigned bit(std::int32_t index) { return static_cast<std::uint32_t>(index) % 64; }
    std::unique_ptr<std::uint64_t[]> words_;
};

}  // namespace

std::uint64_t move_limit(const book_image& book) {
    return std::uint64_t{book.entry_count()} * MAX_PLIES;
}

walk_result walk_book_lines(const book_image& book, pgn_output& output) {
    std::array<std::int32_t, MAX_PLIES> ply_stack;
    // Where the move of each depth begins in the movetext: a later game takes the text before
    // it over instead of writing those moves again.
    std::array<pgn_output::movetext_mark, MAX_PLIES> path_marks;

    // One mark per entry: set while the entry is in the list of alternatives being walked at its
    // depth or above, so that a link back to it is a loop and not an endless walk.
    entry_marks on_path(book.entry_count());
    const auto clear_list_at = [&](int depth) {
        std::int32_t entry = depth == 0 ? ROOT_ENTRY : book.first_child(ply_stack[depth - 1]);
        while (book.is_valid_index(entry) && on_path.test(entry)) {
            on_path.clear(entry);
            entry = book.next_sibling(entry);
        }
    };

    // Moves of all games so far, replayed ones included: bounded so that a book of shared answers
    // ends in a message instead of filling the disk.
    const std::uint64_t moves_allowed = move_limit(book);
    std::uint64_t moves_written = 0;

    write_tag_block(output);
    int depth = 0;
    ply_stack[0] = ROOT_ENTRY;
    std::int32_t current = ROOT_ENTRY;
    for (;;) {
        if (!book.is_valid_index(current)) return {walk_status::out_of_file, current};
        if (on_path.test(current)) return {walk_status::loop_in_book, current};
        on_path.set(current);

        const book_entry entry = book.entry_at(current);
        book.prefetch(entry.next_sibling);
        path_marks[depth] = output.mark();
        if (!is_silent(entry)) write_move(output, depth, entry.move());

        if (entry.first_child > 0) {
            if (depth + 1 == MAX_PLIES) return {walk_status::line_too_long, current};
            ply_stack[++depth] = entry.first_child;
            current = entry.first_child;
            continue;
        }

        end_movetext(output);
        write_game_close(output);
        if (output.failed()) return {walk_status::write_failed, current};
        moves_written += static_cast<std::uint64_t>(depth) + 1;
        if (moves_written > moves_allowed) return {walk_status::book_expands, current};

        // Climb to the deepest depth that still has an alternative.
        std::int32_t alternative = entry.next_sibling;
        ply_stack[depth] = alternative;
        while (alternative < 0) {
            clear_list_at(depth);
            if (--depth < 0) return {walk_status::complete, 0};
            alternative = book.next_sibling(ply_stack[depth]);
            ply_stack[depth] = alternative;
        }

        write_tag_block(output);
        output.resume_movetext(path_marks[depth]);
        current = alternative;
    }
}

}  // namespace varline
