// libFuzzer target: any bytes, as a book, through the whole walk.
//
// The first byte chooses the layout: even, the rest are the entries from 900 on, behind 900
// zero-filled entries (so that small inputs reach the tree at all); odd, the rest is the whole
// book file. The PGN goes to a bounded sink in memory that also checks that every byte written
// is printable ASCII or a line end, whatever the book holds.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "book_image.h"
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
        written_ += length;
        return written_ <= SINK_LIMIT;
    }

private:
    std::size_t written_ = 0;
};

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
    output.finish();
    if (result.status == varline::walk_status::loop_in_book && !book.is_valid_index(result.entry)) std::abort();
    return 0;
}
