#include "line_walk.h"

#include <array>
#include <cstring>

namespace varline {

namespace {

// Large enough that writes to the sink are few; small next to any book worth converting.
constexpr std::size_t OUTPUT_BUFFER_SIZE = 1024 * 1024;

// Room for a line break, a move number ("2147483648." at most), two squares, a letter and a
// space, with the slack that the tables' fixed-size copies write past the token.
constexpr std::size_t MAX_NUMBER_SIZE = 12;
constexpr std::size_t MAX_TOKEN_SIZE = 32;
constexpr std::size_t MOVETEXT_CAPACITY = MAX_PLIES * MAX_TOKEN_SIZE;

// The width estimate counts a move number as 3 and a move as 5, whatever their real width.
constexpr int NUMBER_WIDTH = 3;
constexpr int MOVE_WIDTH = 5;

constexpr char TAG_BLOCK[] =
    "[Event \"?\"]\n"
    "[Site \"?\"]\n"
    "[Date \"????.??.??\"]\n"
    "[Round \"?\"]\n"
    "[Result \"*\"]\n"
    "[White \"?\"]\n"
    "[Black \"?\"]\n"
    "\n";

constexpr char GAME_CLOSE[] = "*\n\n";

struct token_text {
    char text[8];
    std::uint8_t length;
};

// Square codes and move numbers are written from tables: formatting them is most of the work
// of a conversion otherwise.
struct token_tables {
    std::array<token_text, 256> squares{};
    std::array<token_text, MAX_PLIES / 2 + 1> move_numbers{};
    std::array<char, 256> promotion_letters{};

    token_tables() {
        for (int code = 0; code < 256; ++code) {
            const std::string text = square_text(static_cast<std::uint8_t>(code));
            squares[code].length = static_cast<std::uint8_t>(text.size());
            std::memcpy(squares[code].text, text.data(), text.size());
        }
        for (int number = 1; number <= MAX_PLIES / 2; ++number) {
            const std::string text = std::to_string(number) + ".";
            move_numbers[number].length = static_cast<std::uint8_t>(text.size());
            std::memcpy(move_numbers[number].text, text.data(), text.size());
        }
        for (int code = 0; code < 256; ++code) promotion_letters[code] = promotion_letter(static_cast<std::uint8_t>(code));
    }
};

const token_tables TABLES;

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

char* put(char* cursor, const token_text& token) {
    std::memcpy(cursor, token.text, sizeof token.text);  // fixed size: cheaper than the exact length
    return cursor + token.length;
}

}  // namespace

bool file_sink::write(const char* text, std::size_t length) {
    return std::fwrite(text, 1, length, file_) == length;
}

bool string_sink::write(const char* text, std::size_t length) {
    text_.append(text, length);
    return true;
}

pgn_output::pgn_output(text_sink& sink)
    : sink_(sink), buffer_(new char[OUTPUT_BUFFER_SIZE]), movetext_(new char[MOVETEXT_CAPACITY]) {}

void pgn_output::flush_buffer() {
    if (used_ != 0 && !failed_ && !sink_.write(buffer_.get(), used_)) failed_ = true;
    used_ = 0;
}

bool pgn_output::finish() {
    close_movetext();
    flush_buffer();
    return !failed_;
}

// The common case stays small enough to be inlined into the walk.
inline void pgn_output::append(const char* text, std::size_t length) {
    if (OUTPUT_BUFFER_SIZE - used_ < length) return append_past_buffer(text, length);
    std::memcpy(buffer_.get() + used_, text, length);
    used_ += length;
}

void pgn_output::append_past_buffer(const char* text, std::size_t length) {
    flush_buffer();
    if (length > OUTPUT_BUFFER_SIZE) {
        if (!failed_ && !sink_.write(text, length)) failed_ = true;
        return;
    }
    std::memcpy(buffer_.get(), text, length);
    used_ = length;
}

void pgn_output::start_movetext() {
    movetext_length_ = 0;
    movetext_open_ = true;
}

void pgn_output::close_movetext() {
    if (movetext_open_) append(movetext_.get(), movetext_length_);
    movetext_open_ = false;
}

void pgn_output::resume_movetext(movetext_mark mark) {
    movetext_length_ = mark.length;
    column_count_ = mark.column_count;
}

void write_tag_block(pgn_output& output) {
    output.close_movetext();
    output.append(TAG_BLOCK, sizeof TAG_BLOCK - 1);
    output.start_movetext();
    output.column_count_ = 0;
}

// write_move's body, inlined into the walk, where it runs once for every entry.
inline void pgn_output::put_move(int ply, const book_move& move) {
    const token_tables& table = TABLES;
    if (!movetext_open_) start_movetext();
    // Only a caller past MAX_PLIES gets here; the text moves on to the output as it is.
    if (movetext_length_ + MAX_TOKEN_SIZE > MOVETEXT_CAPACITY) {
        close_movetext();
        start_movetext();
    }
    char* cursor = movetext_.get() + movetext_length_;
    int column = column_count_;
    if (column > WRAP_COLUMN) {
        *cursor++ = '\n';
        column = 0;
    }
    if (ply % 2 == 0) {
        const unsigned number = static_cast<unsigned>(ply) / 2 + 1;
        if (number < table.move_numbers.size()) {
            cursor = put(cursor, table.move_numbers[number]);
        } else {
            const int written = std::snprintf(cursor, MAX_NUMBER_SIZE, "%u.", number);
            cursor += written > 0 ? written : 0;
        }
        column += NUMBER_WIDTH;
    }
    cursor = put(cursor, table.squares[move.from_square]);
    cursor = put(cursor, table.squares[move.to_square]);
    if (const char letter = table.promotion_letters[move.promotion]) *cursor++ = letter;
    *cursor++ = ' ';
    movetext_length_ = static_cast<std::size_t>(cursor - movetext_.get());
    column_count_ = column + MOVE_WIDTH;
}

void write_move(pgn_output& output, int ply, const book_move& move) { output.put_move(ply, move); }

void end_movetext(pgn_output& output) {
    output.close_movetext();
    output.append("\n", 1);
}

void write_game_close(pgn_output& output) { output.append(GAME_CLOSE, sizeof GAME_CLOSE - 1); }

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
        if (!is_silent(entry)) output.put_move(depth, entry.move());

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
