// libFuzzer target: any bytes, as a book, through the whole walk and then the explorer.
//
// The first byte chooses the layout: even, the rest are the entries from 900 on, behind 900
// zero-filled entries (so that small inputs reach the tree at all); odd, the rest is the whole
// book file. The PGN goes to a bounded sink in memory that also checks that every byte written
// is printable ASCII or a line end, whatever the book holds. The explorer then goes down a few
// moves, picked by the input's bytes, and each position must agree with the walk from it. The
// walk spread over threads, split at the top and handed over in small buffers, must write the
// one walk's bytes and end as it does.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "book_explorer.h"
#include "book_image.h"
#include "conversion.h"
#include "line_walk.h"

namespace {

// Enough for thousands of games; books that would write more are cut here, not in the tool.
constexpr std::size_t SINK_LIMIT = 4 * 1024 * 1024;

class checking_sink final : public varline::text_sink {
public:
    bool write(const char* text, std::size_t length) override {
        for (std::size_t i = 0; i < length; ++i) {
            const char c = text[i];
            if (c != '\n' && (c < ' ' || c > '~')) std::abort();
        }
        if (text_.size() + length > SINK_LIMIT) return false;
        text_.append(text, length);
        return true;
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// How many games a text holds, by their closes.
std::uint64_t closed_games(const std::string& text) {
    std::uint64_t games = 0;
    for (std::size_t at = text.find("\n*\n\n"); at != std::string::npos; at = text.find("\n*\n\n", at + 1)) ++games;
    return games;
}

// Positions the explorer goes down to; each may be a walk of its own.
constexpr std::size_t POSITIONS_EXPLORED = 12;

void explore(const varline::book_image& book, const std::uint8_t* data, std::size_t size) {
    const varline::book_explorer explorer(book);
    std::vector<std::int32_t> line;
    varline::explored_position here = explorer.explore(varline::book_position{});
    for (std::size_t step = 0; step < POSITIONS_EXPLORED && !here.moves.empty(); ++step) {
        const varline::explored_move move = here.moves[data[step % size] % here.moves.size()];
        line.push_back(move.entry);
        const varline::book_position position{line.data(), line.size()};
        const varline::explored_position next = explorer.explore(position);
        // Every move shown leads to a line of the book. The walk from there meets what the walk
        // that showed the move met under it: the same games and the same end, but for the move
        // limit, which counted the moves of the games before the move too.
        if (!next.in_book) std::abort();
        if (move.walk.status == varline::walk_status::book_expands
                ? next.lines < move.lines
                : next.lines != move.lines || next.walk.status != move.walk.status ||
                      next.walk.entry != move.walk.entry)
            std::abort();
        checking_sink text;
        varline::pgn_output output(text);
        const varline::walk_result written = varline::walk_book_lines(book, position, output);
        // A walk cut by the sink's limit is not compared.
        if (!output.finish()) continue;
        if (written.status != next.walk.status || closed_games(text.text()) != next.lines) std::abort();
        here = next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::uint8_t> file;
    if ((data[0] & 1) == 0) file.assign(static_cast<std::size_t>(varline::ROOT_ENTRY) * varline::ENTRY_SIZE, 0);
    file.insert(file.end(), data + 1, data + size);

    const varline::book_image book = varline::book_image::from_bytes(file.data(), file.size());
    checking_sink sink;
    varline::pgn_output output(sink);
    const varline::walk_result result = varline::walk_book_lines(book, output);
    const bool stored = output.finish();
    if (result.status == varline::walk_status::loop_in_book && !book.is_valid_index(result.entry)) std::abort();
    // Spread over threads: the same text and end, unless the sink's limit cut either walk.
    checking_sink spread_sink;
    const varline::conversion_result spread =
        varline::write_book_lines(book, spread_sink, {3, varline::finest_spread()});
    if (stored && spread.stored &&
        (spread_sink.text() != sink.text() || spread.walk.status != result.status || spread.walk.entry != result.entry))
        std::abort();
    explore(book, data, size);
    return 0;
}
