#pragma once

#include <cstddef>

namespace zal::access {

// Asks the system to back the whole 2 MiB pages inside a large buffer (a symbols file's text, its
// declarations, their name index) with huge pages where it can. Touching a buffer of tens of MiB
// for the first time otherwise costs one page fault per 4 KiB, a third of the time of loading a
// project at the limits. Only advice: nothing changes in what the buffer holds, and buffers under
// 4 MiB and systems without transparent huge pages are left as they are.
void AdviseHugePages(const void* data, std::size_t bytes) noexcept;

}  // namespace zal::access
