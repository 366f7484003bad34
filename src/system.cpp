#include "system.h"

#include <new>
#include <random>
#include <string>

namespace varline {

image_memory image_memory::allocate(std::size_t size) {
    std::size_t reserved = 0;
    if (std::uint8_t* pages = map_pages(size, reserved)) return {pages, reserved, origin::mapping};
    // The fallback reports failure instead of throwing, so that a huge book ends in a message.
    auto* bytes = new (std::nothrow) std::uint8_t[size == 0 ? 1 : size];
    return bytes ? image_memory(bytes, size, origin::heap) : image_memory();
}

void image_memory::release() {
    if (from_ == origin::mapping) unmap_pages(bytes_, reserved_);
    if (from_ == origin::heap) delete[] bytes_;
    bytes_ = nullptr;
    from_ = origin::none;
}

std::FILE* create_beside(const std::filesystem::path& target, std::filesystem::path& temporary) {
    // A name no other run is likely to have chosen; a taken one is never reused, only passed by.
    std::random_device source;
    std::minstd_rand numbers(source());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path name = target;
        name += ".partial-" + std::to_string(numbers() % 1000000);
        if (std::FILE* file = create_new_file(name)) {
            temporary = std::move(name);
            return file;
        }
        // Only a name that is taken is worth another try; a directory that takes no files is not.
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(name, error))) return nullptr;
    }
    return nullptr;
}

}  // namespace varline
