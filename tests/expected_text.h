// What a conversion's text must be, checked alike on the walk's text in memory and on out.pgn.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace varline::testing {

// What out.pgn, or the walk's text, must hold.
struct out_pgn_check {
    enum { absent, exact, ends_with, printable, unchecked } kind;
    std::string text;
    bool written_by_tool = true;  // false for a file the test wrote itself: its line ends stay
    std::size_t games = 0;        // when not 0: the number of games closed with their result
};
inline out_pgn_check exactly(const std::string& text) { return {out_pgn_check::exact, text}; }
inline out_pgn_check ending_with(const std::string& text, std::size_t games = 0) {
    return {out_pgn_check::ends_with, text, true, games};
}
// Starts with `text`, and holds nothing but printable ASCII and line ends.
inline out_pgn_check printable_from(const std::string& text) { return {out_pgn_check::printable, text}; }
inline const out_pgn_check ABSENT{out_pgn_check::absent, ""};
inline const out_pgn_check UNCHECKED{out_pgn_check::unchecked, ""};  // out.pgn is not a plain file

// Checks a text that was written against an exact, ends_with or printable check, whose text is
// as the platform writes it.
inline void expect_text(const out_pgn_check& check, const std::string& written) {
    const std::string& expected = check.text;
    switch (check.kind) {
        case out_pgn_check::exact:
            EXPECT_EQ(written, expected);
            break;
        case out_pgn_check::ends_with:
            ASSERT_GE(written.size(), expected.size());
            EXPECT_EQ(written.substr(written.size() - expected.size()), expected);
            break;
        case out_pgn_check::printable:
            EXPECT_EQ(written.substr(0, expected.size()), expected);
            for (const char byte : written)
                if (byte != '\n' && byte != '\r' && (byte < ' ' || byte > '~')) {
                    ADD_FAILURE() << "the text holds byte " << int(static_cast<unsigned char>(byte));
                    break;
                }
            break;
        case out_pgn_check::absent:
        case out_pgn_check::unchecked:
            ADD_FAILURE() << "not a check of a text";
            break;
    }
    if (check.games != 0) {
        // Each game closes with its result on a line of its own, whatever the line ends.
        const auto count = [&written](const std::string& close) {
            std::size_t found = 0;
            for (std::size_t at = written.find(close); at != std::string::npos; at = written.find(close, at + 1))
                ++found;
            return found;
        };
        EXPECT_EQ(count("\n*\n") + count("\n*\r\n"), check.games);
    }
}

}  // namespace varline::testing
