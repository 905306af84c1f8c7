// The engine's heap for one run of the tool.
//
// A document's objects are hundreds of thousands of small blocks (numbers, references,
// names, dictionaries) that live until the process ends. The C library's allocator adds a
// header to each block and rounds it up to 32 bytes at least; here small blocks come from
// slabs of one block size each, without a header, and the size class of a block is read
// from its slab's entry in a table. Larger blocks go to the C library's allocator.
//
// The slabs are carved from one reserved range of address space, so a block's origin is
// told by its address alone; pages are committed by the kernel as they are first touched.
// Freed small blocks are kept on a list per size class for reuse; nothing is given back
// to the system before the process ends. A class with no free block of its own takes a
// free one of a class at most a third larger before it carves a new one: blocks that a
// phase of the run frees (dictionaries that grew when entries were added, say) then serve
// the slightly smaller blocks the next phase asks for. Single-threaded, like the tool.
// Where no range can be reserved (a limit on address space), every block comes from the
// C library.
//
// Alignment: a block of a size class that is a multiple of 16 bytes is 16-aligned, the
// others are 8-aligned. A type that needs 16 bytes has a size that is a multiple of 16,
// so it always lands in a 16-aligned class.
#include "RunHeap.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Block sizes of the small classes: multiples of 8 up to 64, then coarser steps.
constexpr uint32_t kClassSize[] = {8,  16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128,
                                   160, 192, 224, 256, 320, 384, 448, 512};
constexpr int kClassCount = (int)(sizeof kClassSize / sizeof kClassSize[0]);
constexpr size_t kSmallLimit = 512;
constexpr size_t kSlabBytes = (size_t)64 << 10;
constexpr size_t kReserveBytes = (size_t)64 << 30;   // address space only
constexpr size_t kSlabCount = kReserveBytes / kSlabBytes;

struct FreeBlock {
  FreeBlock *next;
};

struct Heap {
  bool ready = false;
  bool failed = false;          // no range could be reserved: everything goes to malloc
  unsigned char *base = nullptr;
  size_t slabsUsed = 0;
  unsigned char *slabClass = nullptr;   // per slab: class index + 1 (0: unused)
  FreeBlock *freeList[kClassCount] = {};
  unsigned char *bump[kClassCount] = {};  // next unused block of the class's newest slab
  unsigned char *bumpEnd[kClassCount] = {};
  // Size-to-class lookup for sizes 0..512 in steps of 8.
  unsigned char classOf[kSmallLimit / 8 + 1] = {};
  // Per class: the largest class whose free blocks it may take, at most a third larger;
  // only from 64 bytes on, where every class keeps 16-byte alignment.
  unsigned char lastLender[kClassCount] = {};
};

Heap g_heap;

bool Prepare(Heap &h) {
  if (h.ready) return !h.failed;
  h.ready = true;
  void *range = mmap(nullptr, kReserveBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
  void *table = range == MAP_FAILED ? MAP_FAILED
                                    : mmap(nullptr, kSlabCount, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (range == MAP_FAILED || table == MAP_FAILED) {
    if (range != MAP_FAILED) munmap(range, kReserveBytes);
    h.failed = true;
    return false;
  }
  h.base = (unsigned char *)range;
  h.slabClass = (unsigned char *)table;
  int c = 0;
  for (size_t step = 0; step <= kSmallLimit / 8; step++) {
    while (kClassSize[c] < step * 8) c++;
    h.classOf[step] = (unsigned char)c;
  }
  for (int k = 0; k < kClassCount; k++) {
    int last = k;
    while (kClassSize[k] >= 64 && last + 1 < kClassCount && 3 * kClassSize[last + 1] <= 4 * kClassSize[k]) last++;
    h.lastLender[k] = (unsigned char)last;
  }
  return true;
}

bool Owns(const Heap &h, const void *p) {
  return h.base && (const unsigned char *)p >= h.base && (const unsigned char *)p < h.base + kReserveBytes;
}

int ClassOfBlock(const Heap &h, const void *p) {
  size_t slab = (size_t)((const unsigned char *)p - h.base) / kSlabBytes;
  return h.slabClass[slab] - 1;
}

// A free block for class c: its own, or one of the larger classes up to lastLender[c].
FreeBlock *TakeFree(Heap &h, int c) {
  for (int k = c; k <= h.lastLender[c]; k++) {
    if (FreeBlock *b = h.freeList[k]) {
      h.freeList[k] = b->next;
      return b;
    }
  }
  return nullptr;
}

void *AllocSmall(Heap &h, int c) {
  if (FreeBlock *b = TakeFree(h, c)) return b;
  size_t size = kClassSize[c];
  if (h.bump[c] + size > h.bumpEnd[c]) {
    if (h.slabsUsed == kSlabCount) return nullptr;
    size_t slab = h.slabsUsed++;
    h.slabClass[slab] = (unsigned char)(c + 1);
    h.bump[c] = h.base + slab * kSlabBytes;
    h.bumpEnd[c] = h.bump[c] + kSlabBytes;
  }
  void *p = h.bump[c];
  h.bump[c] += size;
  return p;
}

void *HeapMalloc(void *, size_t size) {
  Heap &h = g_heap;
  if (size <= kSmallLimit && Prepare(h)) {
    if (void *p = AllocSmall(h, h.classOf[(size + 7) / 8])) return p;
  }
  return malloc(size);
}

void HeapFree(void *, void *p) {
  Heap &h = g_heap;
  if (!p) return;
  if (!Owns(h, p)) {
    free(p);
    return;
  }
  int c = ClassOfBlock(h, p);
  FreeBlock *b = (FreeBlock *)p;
  b->next = h.freeList[c];
  h.freeList[c] = b;
}

void *HeapRealloc(void *, void *p, size_t size) {
  Heap &h = g_heap;
  if (!p) return HeapMalloc(nullptr, size);
  if (!Owns(h, p)) {
    if (size > kSmallLimit) return realloc(p, size);
    // A large block shrinking into a small class stays where it is.
    return realloc(p, size ? size : 1);
  }
  size_t old = kClassSize[ClassOfBlock(h, p)];
  if (size <= old && size > old / 2) return p;
  void *q = HeapMalloc(nullptr, size);
  if (!q) return nullptr;
  memcpy(q, p, size < old ? size : old);
  HeapFree(nullptr, p);
  return q;
}

const fz_alloc_context kRunHeap = {nullptr, HeapMalloc, HeapRealloc, HeapFree};

}  // namespace

const fz_alloc_context *RunHeapAllocator() { return &kRunHeap; }
