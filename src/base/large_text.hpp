#pragma once

#include <memory_resource>
#include <string>

namespace kel {

// Memory for texts of megabytes, such as the registry of thousands of instances. Fresh
// memory touched page by page costs about 3 ms a megabyte on the virtual machines kel
// runs on; blocks of a megabyte and more are asked of the kernel in transparent huge
// pages (where it offers them on request), which cost a fraction of that. Smaller blocks
// come from the heap.
std::pmr::memory_resource* LargePages();

// A text that may be megabytes long, its memory from LargePages().
using LargeText = std::pmr::string;

}  // namespace kel
