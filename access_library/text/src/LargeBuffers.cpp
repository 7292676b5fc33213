/*
 * Narrows a buffer to the whole 2 MiB pages inside it and passes those to madvise.
 */
#include "access_library/text/LargeBuffers.h"

#include <sys/mman.h>

#include <cstdint>

namespace zal::access {

void AdviseHugePages(const void* data, std::size_t bytes) noexcept {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
    if (bytes < 2 * kHugePage) {
        return;
    }
#ifdef MADV_HUGEPAGE
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up and end down: 5 MiB starting 1 MiB past a boundary leaves 2 to 6, two pages.
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
    if (end > first) {
        // Fails harmlessly where the kernel has no transparent huge pages.
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
#endif
}

}  // namespace zal::access
