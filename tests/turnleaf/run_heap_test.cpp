// The tool's own heap for the engine: blocks do not overlap, keep their bytes across a
// reallocation, are reused after being freed, are aligned for what they can hold, and a
// whole rotation run on it writes the same bytes as on the C library's heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Korvex_Document.h"
#include "RunHeap.h"
#include "kx_text.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

struct Block {
  unsigned char *p;
  size_t size;
  unsigned char fill;
};

void fillBlock(Block &b) { memset(b.p, b.fill, b.size); }

bool intact(const Block &b) {
  for (size_t i = 0; i < b.size; i++)
    if (b.p[i] != b.fill) return false;
  return true;
}

TEST(RunHeap, BlocksStayApartAndKeepTheirBytes) {
  const fz_alloc_context *heap = RunHeapAllocator();
  std::mt19937 rng(17);
  std::vector<Block> live;
  // Small and large sizes mixed, freed and grown in random order.
  for (int round = 0; round < 20000; round++) {
    int action = (int)(rng() % 10);
    if (action < 5 || live.empty()) {
      size_t size = rng() % 4 == 0 ? 513 + rng() % 5000 : 1 + rng() % 512;
      Block b{(unsigned char *)heap->malloc(heap->user, size), size, (unsigned char)(rng() % 255 + 1)};
      ASSERT_NE(b.p, nullptr);
      fillBlock(b);
      live.push_back(b);
    } else if (action < 8) {
      size_t i = rng() % live.size();
      ASSERT_TRUE(intact(live[i])) << "block of " << live[i].size << " bytes was overwritten";
      heap->free(heap->user, live[i].p);
      live[i] = live.back();
      live.pop_back();
    } else {
      size_t i = rng() % live.size();
      Block &b = live[i];
      ASSERT_TRUE(intact(b));
      size_t size = 1 + rng() % 2000;
      unsigned char *q = (unsigned char *)heap->realloc(heap->user, b.p, size);
      ASSERT_NE(q, nullptr);
      for (size_t k = 0; k < std::min(size, b.size); k++) ASSERT_EQ(q[k], b.fill) << "realloc lost byte " << k;
      b.p = q;
      b.size = size;
      fillBlock(b);
    }
  }
  for (const Block &b : live) {
    EXPECT_TRUE(intact(b));
    heap->free(heap->user, b.p);
  }
}

TEST(RunHeap, AlignmentAndReuse) {
  const fz_alloc_context *heap = RunHeapAllocator();
  for (size_t size = 1; size <= 600; size++) {
    void *p = heap->malloc(heap->user, size);
    ASSERT_NE(p, nullptr);
    uintptr_t a = (uintptr_t)p;
    EXPECT_EQ(a % 8, 0u) << size;
    if (size % 16 == 0) {
      EXPECT_EQ(a % 16, 0u) << size;
    }
    heap->free(heap->user, p);
    // A freed small block is the next one handed out for its size.
    if (size <= 512) {
      void *q = heap->malloc(heap->user, size);
      EXPECT_EQ(q, p) << size;
      heap->free(heap->user, q);
    }
  }
  heap->free(heap->user, nullptr);
  // Growing within the block's class keeps the block.
  void *p = heap->malloc(heap->user, 33);
  EXPECT_EQ(heap->realloc(heap->user, p, 40), p);
  heap->free(heap->user, heap->realloc(heap->user, p, 40));
}

// A document with annotations that gain popups, rotated and saved through an engine
// context on either heap.
std::string rotateWith(const fz_alloc_context *alloc, const std::string &in, const std::string &out) {
  Korvex_Document doc;
  if (alloc) {
    EXPECT_EQ(doc.InitializeContext(alloc, nullptr, 0), KORVEX_OK);
  }
  EXPECT_EQ(doc.OpenDocument(kxp::utf8_to_utf16(in).c_str(), ""), KORVEX_OK);
  EXPECT_EQ(doc.InitPagesForRotation(), KORVEX_OK);
  EXPECT_EQ(doc.ChangeRotate(), KORVEX_OK);
  EXPECT_EQ(doc.SaveDocument(kxp::utf8_to_utf16(out).c_str()), KORVEX_OK);
  EXPECT_EQ(doc.CloseDocument(), KORVEX_OK);
  return kxt::readFile(out);
}

TEST(RunHeap, RotationWritesTheSameBytesOnEitherHeap) {
  kxt::TempDir dir;
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  b.add("");
  int form = b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 m 10 10 l S");
  for (int p = 0; p < 30; p++) {
    std::string annots;
    for (int j = 0; j < 8; j++)
      annots += std::to_string(b.add("<< /Type /Annot /Subtype /Square /Rect [" + std::to_string(10 + j * 20) +
                                     " 10 " + std::to_string(25 + j * 20) + " 30] /Contents (note " +
                                     std::to_string(j) + ") /AP << /N " + std::to_string(form) + " 0 R >> >>")) +
                " 0 R ";
    int page = b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Rotate " + std::to_string(p % 4 * 90) +
                     " /Annots [" + annots + "] >>");
    kids += std::to_string(page) + " 0 R ";
  }
  b.objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 30 >>";
  std::string in = dir.file("in.pdf");
  kxt::writeFile(in, b.build());
  std::string plain = rotateWith(nullptr, in, dir.file("plain.pdf"));
  std::string own = rotateWith(RunHeapAllocator(), in, dir.file("own.pdf"));
  ASSERT_FALSE(plain.empty());
  EXPECT_TRUE(plain == own);
}

}  // namespace
