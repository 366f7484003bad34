#include "system.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "temp_dir.h"

namespace varline {
namespace {

// Small sizes come from the heap, large ones from a huge-page mapping: both must give every
// byte asked for, writable, and release it cleanly (the sanitizer and valgrind runs check that).
TEST(ImageMemory, GivesEveryByteOnBothSidesOfTheHugePageSize) {
    constexpr std::size_t MIB = 1024 * 1024;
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
        EXPECT_FALSE(memory);
        EXPECT_TRUE(moved);
    }
}

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

TEST(ReadExactly, ReadsTheWholeFileAndRefusesOneThatIsShorter) {
    testing::temp_dir dir;
    const std::string path = (dir.path() / "book.abk").string();
    std::string bytes(3 * 1024 * 1024 + 7, '\0');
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
        if (c.whole) {
            EXPECT_EQ(std::memcmp(memory.data(), bytes.data(), c.asked), 0);
        }
    }
}

}  // namespace
}  // namespace varline
