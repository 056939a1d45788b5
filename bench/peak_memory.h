// The process's heap use, counted at every allocation (peak_memory.cpp
// replaces the C library's allocation functions in the program that links
// it): what an operation adds at its peak, whichever of its libraries
// allocates - pugixml, Expat, the platform's heap, the C++ runtime.
#pragma once

#include <cstddef>

namespace bench {

// Bytes held now.
size_t HeapInUse();
// Starts a new peak at what is held now.
void ResetHeapPeak();
// The most held since the last reset.
size_t HeapPeak();

}  // namespace bench
