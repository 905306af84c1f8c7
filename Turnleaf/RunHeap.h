// The engine's heap for one run of the tool (see RunHeap.cpp).
#pragma once
extern "C" {
#include <mupdf/fitz.h>
}

// An allocator for the engine context of a process that ends after one run: small
// blocks without per-block overhead, never given back to the system.
const fz_alloc_context *RunHeapAllocator();
