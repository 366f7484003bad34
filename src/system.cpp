#include "system.h"

#include <new>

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

}  // namespace varline
