// Stamp opacity: a stamp marked changed carries its /CA into the first graphics-state
// dictionary of its normal appearance at the next page load; broken stamps are dropped
// from the page's list with the routine's message and leave the file as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appearance_fixture.h"

using kxt::AnnotDoc;
using kxt::annotFile;
using kxt::streamObject;

namespace {

// A stamp (object 4) whose normal appearance is object 5, a form with the given
// resources; objects 6 to 8 are extra (graphics states, a second form).
std::string stampFile(const std::string &stampEntries, const std::string &resources,
                      const std::vector<std::string> &extra = {}) {
  std::vector<std::string> objs = {
      streamObject("/Type /XObject /Subtype /Form /BBox [0 0 50 20] " + resources, "/GS0 gs 0 0 1 rg 0 0 50 20 re f")};
  objs.insert(objs.end(), extra.begin(), extra.end());
  return annotFile({"<< /Type /Annot /Subtype /Stamp /Rect [10 10 60 30] /Name /Approved /AP << /N 5 0 R >> " +
                    stampEntries + " >>"},
                   "", objs);
}

// The document; messages.errors holds the error messages the engine raised while loading.
struct StampDoc : AnnotDoc {
  explicit StampDoc(const std::string &bytes) : AnnotDoc(bytes) {}
  // Marks the stamp changed and loads the page: the number of records kept.
  int markAndLoad() {
    kx::pdf_dirty_obj(ctx, obj(4));
    return loadOnce();
  }
  std::vector<std::string> objects() {
    std::vector<std::string> all;
    for (int i = 1; i < pdf_xref_len(ctx, doc); i++) all.push_back(print(i) + stream(i));
    return all;
  }
  pdf_obj *path(const char *p) { return pdf_dict_getp(ctx, obj(5), p); }
};

}  // namespace

TEST(StampOpacity, MarkedStampCarriesItsOpacityIntoTheFirstGraphicsState) {
  struct Case {
    const char *name;
    std::string stamp, resources;
    std::vector<std::string> extra;
    const char *changed;     // the dictionary that must now hold /CA and /ca 0.5 (a path under object 5 or "6")
    const char *untouched;   // a path that must keep its value
  } cases[] = {
      {"direct", "/CA 0.5", "/Resources << /ExtGState << /GS0 << /CA 1 /ca 1 >> >> >>", {}, "Resources/ExtGState/GS0",
       nullptr},
      {"indirect entry", "/CA 0.5", "/Resources << /ExtGState << /GS0 6 0 R >> >>", {"<< /Type /ExtGState /CA 1 >>"},
       "6", nullptr},
      {"indirect ExtGState", "/CA 0.5", "/Resources << /ExtGState 6 0 R >>", {"<< /GS0 << /CA 0.75 >> >>"},
       "Resources/ExtGState/GS0", nullptr},
      {"file order, not sorted", "/CA 0.5", "/Resources << /ExtGState << /Zeta << /CA 1 >> /Alpha << /CA 1 >> >> >>",
       {}, "Resources/ExtGState/Zeta", "Resources/ExtGState/Alpha"},
      {"only the first entry", "/CA 0.5", "/Resources << /ExtGState << /GS0 << /CA 0 >> /GS1 << /CA 0 /ca 0 >> >> >>",
       {}, "Resources/ExtGState/GS0", "Resources/ExtGState/GS1"},
      {"integer opacity in the state", "/CA 0.5", "/Resources << /ExtGState << /GS0 << /CA 1 >> >> >>", {},
       "Resources/ExtGState/GS0", nullptr},
  };
  for (const Case &c : cases) {
    StampDoc d(stampFile(c.stamp, c.resources, c.extra));
    ASSERT_NE(d.doc, nullptr) << c.name;
    std::string untouchedBefore = c.untouched ? d.print(d.path(c.untouched)) : "";
    EXPECT_EQ(d.markAndLoad(), 1) << c.name << (d.messages.errors.empty() ? "" : d.messages.errors[0]);
    pdf_obj *gs = std::string(c.changed) == "6" ? d.obj(6) : d.path(c.changed);
    EXPECT_EQ(d.print(pdf_dict_get(d.ctx, gs, PDF_NAME(CA))), ".5") << c.name;
    EXPECT_EQ(d.print(pdf_dict_get(d.ctx, gs, PDF_NAME(ca))), ".5") << c.name;
    EXPECT_TRUE(pdf_is_real(d.ctx, pdf_dict_get(d.ctx, gs, PDF_NAME(CA)))) << c.name;
    if (c.untouched) {
      EXPECT_EQ(d.print(d.path(c.untouched)), untouchedBefore) << c.name;
    }
    EXPECT_FALSE(kx::pdf_obj_is_dirty(d.ctx, d.obj(4))) << c.name;
    // The appearance itself is not redrawn.
    EXPECT_EQ(d.stream(5), "/GS0 gs 0 0 1 rg 0 0 50 20 re f") << c.name;
  }
}

TEST(StampOpacity, IntegerRealAndEqualValues) {
  // An integer /CA of the stamp: 0 written as a real.
  StampDoc zero(stampFile("/CA 0", "/Resources << /ExtGState << /GS0 << /CA 0.5 /ca 0.5 >> >> >>"));
  EXPECT_EQ(zero.markAndLoad(), 1);
  EXPECT_EQ(zero.print(zero.path("Resources/ExtGState/GS0")), "<</CA 0/ca 0>>");
  EXPECT_TRUE(pdf_is_real(zero.ctx, zero.path("Resources/ExtGState/GS0/CA")));

  // Equal values (1 and 1.0; 0.5 and 0.5 with /ca 1): nothing is written, only /CA compares.
  for (const char *states : {"<< /GS0 << /CA 1.0 /ca 0.2 >> >>", "<< /GS0 << /CA 1 >> >>"}) {
    StampDoc d(stampFile("/CA 1", std::string("/Resources << /ExtGState ") + states + " >>"));
    std::vector<std::string> before = d.objects();
    EXPECT_EQ(d.markAndLoad(), 1) << states;
    EXPECT_EQ(d.objects(), before) << states;
  }
  StampDoc half(stampFile("/CA 0.5", "/Resources << /ExtGState << /GS0 << /CA 0.5 /ca 1 >> >> >>"));
  std::vector<std::string> before = half.objects();
  EXPECT_EQ(half.markAndLoad(), 1);
  EXPECT_EQ(half.objects(), before);
}

TEST(StampOpacity, SharedGraphicsStateChangesForEveryUser) {
  // Object 6 is the stamp's first graphics state and also that of another form (7), which
  // another stamp (on no page) shows: changing it changes what both draw.
  StampDoc d(stampFile("/CA 0.25", "/Resources << /ExtGState << /A 6 0 R >> >>",
                       {"<< /CA 1 /ca 1 >>",
                        streamObject("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /ExtGState << /B 6 0 "
                                     "R >> >>",
                                     "/B gs")}));
  EXPECT_EQ(d.markAndLoad(), 1);
  EXPECT_EQ(d.print(6), "<</CA .25/ca .25>>");
  pdf_obj *other = pdf_dict_getp(d.ctx, d.obj(7), "Resources/ExtGState/B");
  EXPECT_EQ(d.print(pdf_resolve_indirect(d.ctx, other)), "<</CA .25/ca .25>>");
}

TEST(StampOpacity, LeftAloneWithoutMarkOrGraphicsState) {
  // Not marked: the hook never looks at it.
  StampDoc unmarked(stampFile("/CA 0.5", "/Resources << /ExtGState << /GS0 << /CA 1 >> >> >>"));
  std::vector<std::string> before = unmarked.objects();
  EXPECT_EQ(unmarked.loadOnce(), 1);
  EXPECT_EQ(unmarked.objects(), before);

  // Marked, but no /Resources/ExtGState dictionary: nothing to change, the mark is cleared.
  for (const char *resources : {"", "/Resources << /Font << >> >>", "/Resources << /ExtGState [1 2] >>",
                                "/Resources << /ExtGState 6 0 R >>"}) {
    StampDoc d(stampFile("/CA 0.5", resources, {streamObject("/CA 1", "")}));
    std::vector<std::string> objs = d.objects();
    EXPECT_EQ(d.markAndLoad(), 1) << resources;
    EXPECT_EQ(d.objects(), objs) << resources;
    EXPECT_FALSE(kx::pdf_obj_is_dirty(d.ctx, d.obj(4))) << resources;
    EXPECT_TRUE(d.messages.errors.empty()) << resources;
  }
  // A normal appearance that is no stream has no resources either.
  for (const char *ap : {"/AP << /N 3 >>", "/AP << /N [5 0 R] >>"}) {
    StampDoc d(annotFile({std::string("<< /Type /Annot /Subtype /Stamp /Rect [0 0 10 10] /CA 0.5 ") + ap + " >>"}));
    std::vector<std::string> objs = d.objects();
    EXPECT_EQ(d.markAndLoad(), 1) << ap;
    EXPECT_EQ(d.objects(), objs) << ap;
  }
}

TEST(StampOpacity, BrokenStampsAreDroppedWithTheirMessage) {
  const std::string states = "/Resources << /ExtGState << /GS0 << /CA 1 >> >> >>";
  struct Case {
    const char *name;
    std::string file;
    bool mark;
    const char *message;
  } cases[] = {
      {"no appearance", annotFile({"<< /Type /Annot /Subtype /Stamp /Rect [0 0 10 10] /CA 0.5 >>"}), false,
       "can't find AP."},
      {"no appearance, marked", annotFile({"<< /Type /Annot /Subtype /Stamp /Rect [0 0 10 10] /CA 0.5 >>"}), true,
       "can't find AP."},
      {"no normal appearance",
       annotFile({"<< /Type /Annot /Subtype /Stamp /Rect [0 0 10 10] /CA 0.5 /AP << /D 5 0 R >> >>"}, "",
                 {streamObject("/Subtype /Form /BBox [0 0 1 1]", "")}),
       true, "can't find AP."},
      {"no opacity", stampFile("", states), true, "annot dict is broken."},
      {"opacity a name", stampFile("/CA /Half", states), true, "annot dict is broken."},
      {"opacity a string", stampFile("/CA (0.5)", states), true, "annot dict is broken."},
      {"opacity a lost object", stampFile("/CA 99 0 R", states), true, "annot dict is broken."},
      {"appearance a number", annotFile({"<< /Type /Annot /Subtype /Stamp /Rect [0 0 10 10] /CA 0.5 /AP 5 >>"}), true,
       "can't find AP."},
      {"empty graphics states", stampFile("/CA 0.5", "/Resources << /ExtGState << >> >>"), true, "AP dict is broken."},
      {"first state without opacity", stampFile("/CA 0.5", "/Resources << /ExtGState << /GS0 << /ca 1 >> >> >>"), true,
       "AP dict is broken."},
      {"first state's opacity a name",
       stampFile("/CA 0.5", "/Resources << /ExtGState << /GS0 << /CA /One >> /GS1 << /CA 1 >> >> >>"), true,
       "AP dict is broken."},
      {"first state a number", stampFile("/CA 0.5", "/Resources << /ExtGState << /GS0 3 >> >>"), true,
       "AP dict is broken."},
      {"first state a missing object", stampFile("/CA 0.5", "/Resources << /ExtGState << /GS0 99 0 R >> >>"), true,
       "AP dict is broken."},
  };
  for (const Case &c : cases) {
    StampDoc d(c.file);
    ASSERT_NE(d.doc, nullptr) << c.name;
    std::vector<std::string> before = d.objects();
    if (c.mark) kx::pdf_dirty_obj(d.ctx, d.obj(4));
    for (int load = 0; load < 2; load++) {
      d.messages.clear();
      EXPECT_EQ(d.loadOnce(), 0) << c.name << " load " << load;
      EXPECT_TRUE(d.warned("ignoring broken annotation")) << c.name;
      // The routine's message is the last error (resolving a lost object reports its own first).
      ASSERT_FALSE(d.messages.errors.empty()) << c.name;
      EXPECT_EQ(d.messages.errors.back(), c.message) << c.name;
      EXPECT_EQ(d.objects(), before) << c.name;
      // A failure keeps the mark: the next load tries again.
      EXPECT_EQ(kx::pdf_obj_is_dirty(d.ctx, d.obj(4)), c.mark ? 1 : 0) << c.name;
    }
  }
}
