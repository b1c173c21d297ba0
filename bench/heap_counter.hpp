#pragma once

// Heap use of the code under test, for benchmarks that report peak memory: every
// allocation through operator new is counted by its block size. The benchmarks are
// single-threaded, so plain counters keep the cost per allocation to a few instructions.
// Include it in one file of a benchmark program only: it replaces the program's
// operator new and delete.
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace heap {
inline std::size_t now = 0;
inline std::size_t peak = 0;
}  // namespace heap

void* operator new(std::size_t size) {
    void* p = std::malloc(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    heap::now += malloc_usable_size(p);
    heap::peak = std::max(heap::peak, heap::now);
    return p;
}

void operator delete(void* p) noexcept {
    if (p != nullptr) {
        heap::now -= malloc_usable_size(p);
        std::free(p);
    }
}

void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
