#include "system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "temp_dir.h"

namespace varline {
namespace {

// Small sizes come from the heap, large ones from a huge-page mapping: both must give every
// byte asked for, writable, and release it cleanly (the sanitizer and valgrind runs check that).
TEST(ImageMemory, GivesEveryByteOnBothSidesOfTheHugePageSize) {
    constexpr std::size_t MIB = 1024 * 1024;
    // 28 * 901 bytes is a book of 900 leading entries and one move. Size 0 must still give memory
    // that tests true.
    const std::size_t sizes[] = {0, 1, 28 * 901, 2 * MIB - 1, 2 * MIB, 2 * MIB + 1, 30 * MIB + 13};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        image_memory memory = image_memory::allocate(size);
        ASSERT_TRUE(memory);
        std::memset(memory.data(), 0xA5, size);
        if (size != 0) {
            EXPECT_EQ(memory.data()[size - 1], 0xA5);
        }
        image_memory moved = std::move(memory);
        // The source must be empty after the move, so that only one owner releases the block.
        EXPECT_FALSE(memory);
        EXPECT_TRUE(moved);
    }
}

// unique_ptr does not call its deleter on null, so a failed open never reaches fclose.
struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

TEST(ReadExactly, ReadsTheWholeFileAndRefusesOneThatIsShorter) {
    testing::temp_dir dir;
    const std::string path = (dir.path() / "book.abk").string();
    std::string bytes(3 * 1024 * 1024 + 7, '\0');
    // The pattern repeats only after 256 bytes, so data shifted by less than that fails the
    // comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    {
        std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "wb"));
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file.get()), bytes.size());
    }
    const struct {
        const char* name;
        std::size_t asked;
        bool whole;
    } cases[] = {
        {"exactly the file", bytes.size(), true},
        {"less than the file", 1000, true},
        {"more than the file", bytes.size() + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<std::FILE, file_closer> file(open_for_reading(path));
        ASSERT_TRUE(file);
        image_memory memory = image_memory::allocate(c.asked);
        ASSERT_TRUE(memory);
        EXPECT_EQ(read_exactly(file.get(), memory.data(), c.asked), c.whole);
        // After a refused read the contents of the buffer are left unspecified, so only full reads
        // are compared.
        if (c.whole) {
            EXPECT_EQ(std::memcmp(memory.data(), bytes.data(), c.asked), 0);
        }
    }
}

// out.pgn is opened with its old text, which stays until the thread that writes empties it and
// is told by its size; a missing one is created, and a device has no old text to remove.
TEST(OpenForReplacing, KeepsTheOldTextUntilEmptied) {
    testing::temp_dir dir;
    const std::string path = (dir.path() / "out.pgn").string();
    {
        std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "wb"));
        ASSERT_GE(std::fputs("old text", file.get()), 0);
    }
    {
        std::unique_ptr<std::FILE, file_closer> file(open_for_replacing(path));
        ASSERT_TRUE(file);
        EXPECT_EQ(std::filesystem::file_size(path), 8u);
        EXPECT_EQ(text_to_empty(file.get()), 8u);
        ASSERT_TRUE(empty_file(file.get()));
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
        EXPECT_EQ(text_to_empty(file.get()), 0u);
        EXPECT_GE(std::fputs("new", file.get()), 0);
    }
    EXPECT_EQ(std::filesystem::file_size(path), 3u);

    const std::string missing = (dir.path() / "missing.pgn").string();
    std::unique_ptr<std::FILE, file_closer> created(open_for_replacing(missing));
    ASSERT_TRUE(created);
    EXPECT_TRUE(std::filesystem::exists(missing));
    EXPECT_EQ(text_to_empty(created.get()), 0u);
    // A file with nothing to empty is not touched: truncating it anyway is what makes ext4 write
    // the whole new out.pgn out when it is closed, and it shows as a new modification time.
    const auto long_ago = std::filesystem::last_write_time(missing) - std::chrono::hours(24);
    std::filesystem::last_write_time(missing, long_ago);
    ASSERT_TRUE(empty_file(created.get()));
    EXPECT_EQ(std::filesystem::last_write_time(missing), long_ago);
    EXPECT_FALSE(open_for_replacing(dir.path() / "no such directory" / "out.pgn"));

    std::unique_ptr<std::FILE, file_closer> device(open_for_replacing("/dev/null"));
    ASSERT_TRUE(device);
    EXPECT_EQ(text_to_empty(device.get()), 0u);
    EXPECT_TRUE(empty_file(device.get()));
}

}  // namespace
}  // namespace varline
