/*
 * A polymorphic memory resource with one static instance. Blocks of 1 MiB or more become anonymous
 * mappings aligned to 2 MiB and advised for huge pages; smaller ones go to the default new/delete
 * resource. Deallocation chooses its path by the same byte count, so a block must be freed with
 * the size it was allocated with, as pmr containers do.
 */
#include "base/large_text.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace kel {

namespace {

class LargePageResource final : public std::pmr::memory_resource {
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;
    static constexpr std::size_t kLarge = std::size_t{1} << 20;

    // Rounds up to a multiple of 2 MiB, so 3 MiB becomes 4 MiB; the mask works because kHugePage
    // is a power of two.
    static std::size_t Rounded(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        if (bytes < kLarge) return std::pmr::new_delete_resource()->allocate(bytes, alignment);
        // Mapped a huge page longer, then trimmed to a block that starts on a huge page.
        const std::size_t size = Rounded(bytes);
        // Mapping one extra huge page guarantees an aligned start with size bytes after it. For
        // example, if the mapping starts 1 MiB past a boundary, aligned is 1 MiB higher, and a 1
        // MiB head and a 1 MiB tail are unmapped.
        void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
        if (aligned > start) ::munmap(mapped, aligned - start);
        if (const std::uintptr_t tail = start + size + kHugePage - (aligned + size); tail > 0) {
            ::munmap(reinterpret_cast<void*>(aligned + size), tail);
        }
        void* block = reinterpret_cast<void*>(aligned);
        ::madvise(block, size, MADV_HUGEPAGE);  // only advice: without huge pages it is ordinary memory
        return block;
    }

    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
        if (bytes < kLarge) return std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
        ::munmap(block, Rounded(bytes));
    }

    // Only the same instance can free what it gave out.
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

std::pmr::memory_resource* LargePages() {
    static LargePageResource resource;
    return &resource;
}

}  // namespace kel
