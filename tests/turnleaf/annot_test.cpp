// Popup annotations the rotation tool adds to markup annotations, checked through qpdf's
// reading of the output (qpdf --json): where they are, what they hold, what gets none,
// encrypted inputs, intents of a wrong kind and broken annotation data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "json.h"
#include "pdf_fixture.h"
#include "turnleaf_tool.h"

using kxt::Json;
using kxt::RunResult;
using kxt::Tool;

namespace {

// ---------------------------------------------------------------------------------------
// A PDF file as qpdf reads it (decrypted): its objects by reference and its pages.

bool isRef(const Json &v) {
  if (v.kind != Json::String || v.text.size() < 5 || v.text.compare(v.text.size() - 2, 2, " R") != 0) return false;
  return isdigit((unsigned char)v.text[0]) != 0;
}

struct PdfView {
  bool ok = false;
  std::string error;
  std::map<std::string, Json> objects;  // "5 0 R" -> the value (a stream's dictionary)
  std::vector<std::string> pages;       // page object references, in page order
  Json trailer;

  const Json *object(const std::string &ref) const {
    auto it = objects.find(ref);
    return it == objects.end() ? nullptr : &it->second;
  }
  // The object a reference names (null when missing), or the value itself.
  const Json *resolve(const Json *v) const { return v && isRef(*v) ? object(v->text) : v; }
  // The entries of a page's /Annots as written (references, direct dictionaries, ...).
  std::vector<Json> annotEntries(int page) const {
    const Json *p = object(pages.at(page));
    const Json *a = p ? resolve(p->get("/Annots")) : nullptr;
    return a && a->kind == Json::Array ? a->items : std::vector<Json>();
  }
  // The indirect annotations of a page's /Annots whose /Subtype is subtype.
  std::vector<std::string> annotRefsOf(int page, const std::string &subtype) const {
    std::vector<std::string> refs;
    for (const Json &e : annotEntries(page)) {
      const Json *d = resolve(&e);
      if (!isRef(e) || !d) continue;
      const Json *st = d->get("/Subtype");
      if (st && st->isString(subtype)) refs.push_back(e.text);
    }
    return refs;
  }
  // Every object of the file that is an annotation of that subtype.
  int countSubtype(const std::string &subtype) const {
    int n = 0;
    for (auto &o : objects) {
      const Json *st = o.second.get("/Subtype");
      if (st && st->isString(subtype)) n++;
    }
    return n;
  }
};

PdfView readPdf(const std::string &path) {
  PdfView view;
  RunResult r = kxt::run({"qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", path});
  Json root;
  // qpdf ends with 3 on warnings; its JSON is still complete then.
  if ((r.status != 0 && r.status != 3) || !kxt::readJson(r.out, &root)) {
    view.error = "qpdf --json failed (" + std::to_string(r.status) + "): " + r.err;
    return view;
  }
  const Json *pages = root.get("pages");
  const Json *q = root.get("qpdf");
  if (!pages || !q || q->items.size() < 2) {
    view.error = "unexpected qpdf JSON";
    return view;
  }
  for (const Json &p : pages->items)
    if (const Json *o = p.get("object")) view.pages.push_back(o->text);
  for (auto &m : q->items[1].members) {
    if (m.first == "trailer") {
      if (const Json *v = m.second.get("value")) view.trailer = *v;
      continue;
    }
    if (m.first.compare(0, 4, "obj:") != 0) continue;
    const Json *v = m.second.get("value");
    if (!v) {
      const Json *st = m.second.get("stream");
      v = st ? st->get("dict") : nullptr;
    }
    if (v) view.objects[m.first.substr(4)] = *v;
  }
  view.ok = true;
  return view;
}

std::string show(const Json *v) {
  if (!v) return "(none)";
  switch (v->kind) {
    case Json::Null: return "null";
    case Json::Bool: return v->boolean ? "true" : "false";
    case Json::Number: {
      char b[32];
      snprintf(b, sizeof b, "%g", v->number);
      return b;
    }
    case Json::String: return v->text;
    case Json::Array: {
      std::string s = "[";
      for (auto &i : v->items) s += " " + show(&i);
      return s + " ]";
    }
    case Json::Object: {
      std::string s = "<<";
      for (auto &m : v->members) s += " " + m.first + " " + show(&m.second);
      return s + " >>";
    }
  }
  return "?";
}

std::vector<double> numbers(const Json *v) {
  std::vector<double> out;
  if (v && v->kind == Json::Array)
    for (auto &i : v->items)
      if (i.kind == Json::Number) out.push_back(i.number);
  return out;
}

// ---------------------------------------------------------------------------------------
// Fixtures: documents with annotations.

// The appearance every annotation of the fixtures uses: object 3, a small form.
const std::string kAP = "/AP << /N 3 0 R >>";

struct PageDef {
  std::vector<std::string> annots;  // annotation objects; "@N" stands for the number of annotation N
  std::string annotsValue;          // the page's /Annots; empty: every annotation, in order
  std::string extra;                // more page entries
  std::string box = "[0 0 612 792]";
};

PageDef onPage(const std::vector<std::string> &annots, const std::string &annotsValue = "",
                const std::string &extra = "", const std::string &box = "[0 0 612 792]") {
  PageDef p;
  p.annots = annots;
  p.annotsValue = annotsValue;
  p.extra = extra;
  p.box = box;
  return p;
}

// Catalog 1, page tree 2, appearance form 3, then each page followed by its annotations.
// nums (optional) gets the object numbers of each page's annotations.
std::string annotDoc(const std::vector<PageDef> &pages, std::vector<std::vector<int>> *nums = nullptr) {
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  int next = 4;
  std::vector<std::vector<int>> all;
  for (auto &p : pages) {
    kids += std::to_string(next) + " 0 R ";
    std::vector<int> n;
    for (size_t i = 0; i < p.annots.size(); i++) n.push_back(next + 1 + (int)i);
    all.push_back(n);
    next += 1 + (int)p.annots.size();
  }
  b.add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 1 rg 0 0 10 10 re f");
  auto subst = [](std::string s, const std::vector<int> &n) {
    for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at)) {
      size_t end = at + 1;
      while (end < s.size() && isdigit((unsigned char)s[end])) end++;
      std::string num = std::to_string(n.at(std::stoul(s.substr(at + 1, end - at - 1))));
      s.replace(at, end - at, num);
      at += num.size();
    }
    return s;
  };
  for (size_t pi = 0; pi < pages.size(); pi++) {
    const PageDef &p = pages[pi];
    std::string annots = p.annotsValue;
    if (annots.empty()) {
      annots = "[";
      for (int n : all[pi]) annots += std::to_string(n) + " 0 R ";
      annots += "]";
    }
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox " + p.box + " /Annots " + subst(annots, all[pi]) + " " +
          p.extra + " >>");
    for (auto &a : p.annots) b.add(subst(a, all[pi]));
  }
  if (nums) *nums = all;
  return b.build();
}

// The entries a markup annotation of a subtype needs besides /Rect, with its appearance.
std::string markup(const std::string &subtype, const std::string &rect, const std::string &extra = "") {
  static const std::map<std::string, std::string> needs = {
      {"FreeText", "/DA (0 g /Helv 12 Tf)"},
      {"Line", "/L [100 100 200 150]"},
      {"Polygon", "/Vertices [100 100 200 100 150 150]"},
      {"PolyLine", "/Vertices [100 100 200 100 150 150]"},
      {"Highlight", "/QuadPoints [100 150 200 150 100 100 200 100]"},
      {"Underline", "/QuadPoints [100 150 200 150 100 100 200 100]"},
      {"Squiggly", "/QuadPoints [100 150 200 150 100 100 200 100]"},
      {"StrikeOut", "/QuadPoints [100 150 200 150 100 100 200 100]"},
      {"Redact", "/QuadPoints [100 150 200 150 100 100 200 100]"},
      {"Ink", "/InkList [[100 100 150 150 200 100]]"},
      {"FileAttachment", "/FS << /F (a.txt) /UF (a.txt) >>"},
  };
  auto it = needs.find(subtype);
  return "<< /Type /Annot /Subtype /" + subtype + " /Rect " + rect + " " + kAP + " " +
         (it == needs.end() ? "" : it->second) + " /C [1 0 0] /T (Reviewer) " + extra + " >>";
}

const std::vector<std::string> kMarkupKinds = {
    "Text",      "FreeText",  "Line",     "Square", "Circle", "Polygon",        "PolyLine", "Highlight",
    "Underline", "Squiggly",  "StrikeOut", "Stamp", "Ink",    "FileAttachment", "Redact"};

std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// Runs the tool on in (a fixture's bytes written to name) into out.pdf; returns the run.
RunResult runOn(const Tool &t, const std::string &name, const std::string &bytes, std::string *out) {
  kxt::writeFile(t.path(name), bytes);
  *out = t.path("out-" + name);
  std::filesystem::remove(*out);
  // A hang ends after a minute as a failed run, not as a stuck suite.
  return kxt::run({"timeout", "60", t.bin, "-inpdf", t.path(name), "-outpdf", *out});
}

// What the tool added to a page: Popup annotations in the output's /Annots that the input
// does not have.
struct NewPopup {
  std::string ref;
  const Json *dict;
};
std::vector<NewPopup> newPopups(const PdfView &in, const PdfView &out, int page) {
  std::vector<NewPopup> found;
  for (const std::string &r : out.annotRefsOf(page, "/Popup"))
    if (!in.object(r)) found.push_back({r, out.object(r)});
  return found;
}

// The popup added for an indirect markup annotation: checks what it holds and that the
// markup names it. Returns its reference ("" when none).
std::string checkAddedPopup(const PdfView &in, const PdfView &out, int page, const std::string &markupRef,
                            const std::string &label) {
  std::vector<std::string> withParent;
  for (const NewPopup &p : newPopups(in, out, page)) {
    const Json *parent = p.dict->get("/Parent");
    if (parent && parent->isString(markupRef)) withParent.push_back(p.ref);
  }
  EXPECT_EQ(withParent.size(), 1u) << label << ": new popups with /Parent " << markupRef;
  if (withParent.size() != 1) return "";
  const std::string popupRef = withParent[0];
  const Json *popup = out.object(popupRef);
  const Json *markupDict = out.object(markupRef);
  EXPECT_TRUE(popup->get("/Type") && popup->get("/Type")->isString("/Annot")) << label << ": " << show(popup);
  EXPECT_EQ(show(popup->get("/F")), "28") << label;
  EXPECT_EQ(show(popup->get("/Open")), "false") << label;
  EXPECT_EQ(show(markupDict ? markupDict->get("/Popup") : nullptr), popupRef) << label << ": markup /Popup";
  int listed = 0;
  for (const Json &e : out.annotEntries(page)) listed += e.isString(popupRef);
  EXPECT_EQ(listed, 1) << label << ": " << popupRef << " in /Annots";
  return popupRef;
}

// Every indirect annotation of the input's page stays in the output's /Annots, in order.
void checkKept(const PdfView &in, const PdfView &out, int page, const std::string &label) {
  std::vector<std::string> before, after;
  for (const Json &e : in.annotEntries(page))
    if (isRef(e)) before.push_back(e.text);
  std::set<std::string> wanted(before.begin(), before.end());
  for (const Json &e : out.annotEntries(page))
    if (isRef(e) && wanted.count(e.text)) after.push_back(e.text);
  EXPECT_EQ(after, before) << label << ": input annotations in the output's /Annots";
}

void expectRect(const Json *rect, std::vector<double> want, const std::string &label) {
  std::vector<double> got = numbers(rect);
  ASSERT_EQ(got.size(), 4u) << label << ": " << show(rect);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(got[i], want[i], 0.01) << label << ": " << show(rect);
}

void expectInside(const Json *rect, std::vector<double> box, const std::string &label) {
  std::vector<double> r = numbers(rect);
  ASSERT_EQ(r.size(), 4u) << label << ": " << show(rect);
  EXPECT_TRUE(std::min(r[0], r[2]) >= box[0] - 0.01 && std::min(r[1], r[3]) >= box[1] - 0.01 &&
              std::max(r[0], r[2]) <= box[2] + 0.01 && std::max(r[1], r[3]) <= box[3] + 0.01)
      << label << ": " << show(rect) << " outside the page box";
  EXPECT_GT(std::fabs(r[2] - r[0]) * std::fabs(r[3] - r[1]), 0) << label << ": empty popup " << show(rect);
}

}  // namespace

TEST(TurnleafAnnot, MarkupGainsOnePopupBesideItOnItsOwnPage) {
  Tool t;
  std::vector<std::vector<int>> nums;
  std::string doc = annotDoc(
      {
          onPage({markup("Square", "[100 100 200 150]"), markup("Highlight", "[500 700 600 780]")}),
          // The same square on a page whose box does not start at the origin.
          onPage({markup("Square", "[200 200 300 250]")}, "", "", "[100 100 712 892]"),
          // A turned page.
          onPage({markup("Circle", "[100 100 200 150]")}, "", "/Rotate 90"),
          // A rectangle with its corners the other way round.
          onPage({markup("Square", "[200 150 100 100]")}),
          // A crop box smaller than the media box: the popup stays within what is shown.
          onPage({markup("Square", "[100 100 200 150]")}, "", "/CropBox [0 0 300 400]"),
      },
      &nums);
  std::string out;
  RunResult r = runOn(t, "in.pdf", doc, &out);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(sanitizerQuiet(r)) << r.err;
  std::string report;
  EXPECT_TRUE(kxt::qpdfCheck(out, &report)) << report;
  PdfView in = readPdf(t.path("in.pdf")), o = readPdf(out);
  ASSERT_TRUE(in.ok && o.ok) << in.error << o.error;
  ASSERT_EQ(o.pages.size(), 5u);

  struct Want {
    int page;
    int annot;
    std::vector<double> rect;    // where the popup goes; empty: anywhere within box
    std::vector<double> box;
  } wants[] = {
      {0, 0, {300, 125, 480, 245}, {}},
      {0, 1, {432, 672, 612, 792}, {}},
      {1, 0, {400, 225, 580, 345}, {}},
      {2, 0, {}, {0, 0, 612, 792}},
      {3, 0, {300, 125, 480, 245}, {}},
      {4, 0, {}, {0, 0, 300, 400}},
  };
  std::map<std::string, std::string> popupOf;  // markup -> popup
  for (const Want &w : wants) {
    std::string label = "page " + std::to_string(w.page + 1) + " annotation " + std::to_string(w.annot);
    std::string markupRef = ref(nums[w.page][w.annot]);
    std::string popupRef = checkAddedPopup(in, o, w.page, markupRef, label);
    if (popupRef.empty()) continue;
    popupOf[markupRef] = popupRef;
    const Json *rect = o.object(popupRef)->get("/Rect");
    if (!w.rect.empty()) {
      expectRect(rect, w.rect, label);
    } else {
      expectInside(rect, w.box, label);
    }
  }
  const int pageCount = 5;
  for (int p = 0; p < pageCount; p++) {
    EXPECT_EQ(newPopups(in, o, p).size(), nums[p].size()) << "page " << p + 1;
    checkKept(in, o, p, "page " + std::to_string(p + 1));
  }
  EXPECT_EQ(o.countSubtype("/Popup"), 6);
  // The pages keep their rotation.
  EXPECT_EQ(kxt::pdfinfoRotations(out), (std::vector<int>{0, 0, 90, 0, 0}));

  // The tool run on its own output adds nothing: the same popups, named the same way, and
  // the same bytes.
  std::string again = t.path("again.pdf");
  RunResult r2 = t.rotate(out, again);
  ASSERT_EQ(r2.status, 0) << r2.out << r2.err;
  EXPECT_TRUE(kxt::readFile(again) == kxt::readFile(out)) << "the second run changed the file";
  PdfView a = readPdf(again);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.countSubtype("/Popup"), 6);
  for (auto &mp : popupOf) EXPECT_EQ(show(a.object(mp.first)->get("/Popup")), mp.second) << mp.first;
  for (int p = 0; p < pageCount; p++) EXPECT_EQ(a.annotRefsOf(p, "/Popup"), o.annotRefsOf(p, "/Popup")) << "page " << p + 1;
}

TEST(TurnleafAnnot, EveryMarkupKindGainsAPopup) {
  Tool t;
  PageDef page;
  for (size_t i = 0; i < kMarkupKinds.size(); i++) {
    int x = 40 + 30 * (int)i;
    page.annots.push_back(markup(kMarkupKinds[i], "[" + std::to_string(x) + " 300 " + std::to_string(x + 20) +
                                                       " 330]", "/Contents (kind " + kMarkupKinds[i] + ")"));
  }
  std::vector<std::vector<int>> nums;
  std::string out;
  RunResult r = runOn(t, "kinds.pdf", annotDoc({page}, &nums), &out);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(sanitizerQuiet(r)) << r.err;
  EXPECT_TRUE(kxt::qpdfCheck(out));
  PdfView in = readPdf(t.path("kinds.pdf")), o = readPdf(out);
  ASSERT_TRUE(in.ok && o.ok) << in.error << o.error;
  for (size_t i = 0; i < kMarkupKinds.size(); i++) {
    std::string popupRef = checkAddedPopup(in, o, 0, ref(nums[0][i]), kMarkupKinds[i]);
    if (!popupRef.empty()) expectInside(o.object(popupRef)->get("/Rect"), {0, 0, 612, 792}, kMarkupKinds[i]);
    // The markup keeps its own entries.
    const Json *m = o.object(ref(nums[0][i]));
    EXPECT_EQ(show(m->get("/Contents")), "u:kind " + kMarkupKinds[i]);
    EXPECT_EQ(show(m->get("/Subtype")), "/" + kMarkupKinds[i]);
  }
  EXPECT_EQ(newPopups(in, o, 0).size(), kMarkupKinds.size());
  checkKept(in, o, 0, "kinds");
}

TEST(TurnleafAnnot, AnnotationsThatGetNoPopup) {
  const std::string note = markup("Text", "[100 700 120 720]", "/Contents (question)");
  struct Case {
    const char *name;
    std::vector<std::string> annots;
    std::vector<int> gains;  // the annotations that gain a popup
  } cases[] = {
      {"has-popup",
       {markup("Square", "[100 100 200 150]", "/Popup @1 0 R"),
        "<< /Type /Annot /Subtype /Popup /Rect [10 10 190 130] /Parent @0 0 R /Open true >>"},
       {}},
      {"link",
       {"<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] /Border [0 0 0] " + kAP +
        " /A << /S /URI /URI (https://example.invalid/) >> >>"},
       {}},
      {"widget",
       {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (x) /Rect [10 10 150 30] " + kAP + " /F 4 >>"},
       {}},
      {"no-appearance", {"<< /Type /Annot /Subtype /Caret /Rect [100 100 200 150] /C [1 0 0] >>"}, {}},
      {"reply", {note, markup("Text", "[100 700 120 720]", "/IRT @0 0 R /RT /R /Contents (answer)")}, {0}},
      {"reply-to-reply",
       {note, markup("Text", "[100 700 120 720]", "/IRT @0 0 R /RT /R /Contents (answer)"),
        markup("Text", "[100 700 120 720]", "/IRT @1 0 R /RT /R /Contents (thanks)")},
       {0}},
      // Beside them, a markup still gains its own.
      {"mixed",
       {markup("Square", "[100 100 200 150]", "/Popup @1 0 R"),
        "<< /Type /Annot /Subtype /Popup /Rect [10 10 190 130] /Parent @0 0 R >>",
        "<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] /A << /S /URI /URI (https://example.invalid/) >> >>",
        markup("Ink", "[300 300 400 400]")},
       {3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Tool t;
    std::vector<std::vector<int>> nums;
    PageDef page;
    page.annots = c.annots;
    std::string out;
    RunResult r = runOn(t, std::string(c.name) + ".pdf", annotDoc({page}, &nums), &out);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(sanitizerQuiet(r)) << r.err;
    EXPECT_TRUE(kxt::qpdfCheck(out));
    PdfView in = readPdf(t.path(std::string(c.name) + ".pdf")), o = readPdf(out);
    ASSERT_TRUE(in.ok && o.ok) << in.error << o.error;
    checkKept(in, o, 0, c.name);
    EXPECT_EQ(newPopups(in, o, 0).size(), c.gains.size());
    for (size_t i = 0; i < c.annots.size(); i++) {
      std::string annotRef = ref(nums[0][i]);
      bool gains = std::find(c.gains.begin(), c.gains.end(), (int)i) != c.gains.end();
      if (gains) {
        checkAddedPopup(in, o, 0, annotRef, annotRef);
      } else {
        // Its /Popup (or none) as it was.
        EXPECT_EQ(show(o.object(annotRef)->get("/Popup")), show(in.object(annotRef)->get("/Popup"))) << annotRef;
      }
      // The annotation keeps its entries (replies keep /IRT and /Contents).
      for (const char *key : {"/Subtype", "/IRT", "/RT", "/Contents", "/Parent"})
        EXPECT_EQ(show(o.object(annotRef)->get(key)), show(in.object(annotRef)->get(key))) << annotRef << key;
    }
  }
}

TEST(TurnleafAnnot, EncryptedAndPackedInputsGainPopupsAndAreWrittenPlain) {
  if (!kxt::haveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  Tool t;
  // Texts beyond ASCII: a UTF-16 text (e acute, an emoji) and a PDFDocEncoding one.
  std::vector<std::vector<int>> nums;
  std::string base = annotDoc({onPage({markup("Square", "[100 100 200 150]", "/Contents <FEFF00E9D83DDE00>"),
                                     markup("Highlight", "[500 700 600 780]", "/Contents (Review \\(2\\) done)"),
                                     markup("Text", "[50 50 70 70]", "/Contents (note)")})},
                              &nums);
  kxt::writeFile(t.path("base.pdf"), base);
  PdfView plain = readPdf(t.path("base.pdf"));
  ASSERT_TRUE(plain.ok) << plain.error;

  struct Variant {
    const char *name;
    std::vector<std::string> qpdfArgs;  // applied to base.pdf -> name
  } variants[] = {
      {"rc4-40.pdf", {"--allow-weak-crypto", "--encrypt", "", "owner", "40", "--"}},
      {"rc4-128.pdf", {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"}},
      {"aes-128.pdf", {"--encrypt", "", "owner", "128", "--use-aes=y", "--"}},
      {"aes-256.pdf", {"--encrypt", "", "owner", "256", "--"}},
      // Annotations inside object streams, plain and encrypted.
      {"objstm.pdf", {"--object-streams=generate"}},
      {"aes-256-objstm.pdf", {"--encrypt", "", "owner", "256", "--", "--object-streams=generate"}},
  };
  std::vector<std::string> inputs;
  for (const Variant &v : variants) {
    std::vector<std::string> argv{"qpdf"};
    argv.insert(argv.end(), v.qpdfArgs.begin(), v.qpdfArgs.end());
    argv.push_back(t.path("base.pdf"));
    argv.push_back(t.path(v.name));
    ASSERT_EQ(kxt::run(argv).status, 0) << v.name;
    inputs.push_back(v.name);
  }
  // The alias handler: the AES-128 file with its handler renamed in place (same length).
  std::string enc = kxt::readFile(t.path("aes-128.pdf"));
  size_t at = enc.find("/Filter /Standard");
  ASSERT_NE(at, std::string::npos);
  enc.replace(at, 17, "/Filter/WystanEnc");
  kxt::writeFile(t.path("alias.pdf"), enc);
  inputs.push_back("alias.pdf");

  for (const std::string &name : inputs) {
    SCOPED_TRACE(name);
    std::string out = t.path("out-" + name);
    std::filesystem::remove(out);
    RunResult r = t.rotate(t.path(name), out);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string report;
    EXPECT_TRUE(kxt::qpdfCheck(out, &report)) << report;
    RunResult shown = kxt::run({"qpdf", "--show-encryption", out});
    EXPECT_NE(shown.out.find("not encrypted"), std::string::npos) << shown.out;
    PdfView o = readPdf(out);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.trailer.get("/Encrypt"), nullptr);
    EXPECT_EQ(kxt::readFile(out).find("WystanEnc"), std::string::npos);
    // qpdf numbers the objects of what it encrypts afresh: the input's own numbers, read
    // through qpdf (the alias file has the numbers of the file it was made from).
    PdfView in = readPdf(t.path(name == "alias.pdf" ? "aes-128.pdf" : name));
    ASSERT_TRUE(in.ok) << in.error;
    std::vector<Json> inAnnots = in.annotEntries(0);
    ASSERT_EQ(inAnnots.size(), nums[0].size());
    for (size_t i = 0; i < inAnnots.size(); i++) {
      const std::string &markupRef = inAnnots[i].text;
      checkAddedPopup(in, o, 0, markupRef, markupRef);
      const Json *markupDict = o.object(markupRef);
      ASSERT_NE(markupDict, nullptr) << markupRef;
      EXPECT_EQ(show(markupDict->get("/Contents")), show(plain.object(ref(nums[0][i]))->get("/Contents")));
    }
    EXPECT_EQ(newPopups(in, o, 0).size(), nums[0].size());
    checkKept(in, o, 0, name);
  }
  EXPECT_EQ(show(plain.object(ref(nums[0][0]))->get("/Contents")), "u:\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(TurnleafAnnot, IntentOfAWrongKind) {
  struct Case {
    const char *subtype;
    const char *intent;  // the /IT entry
    bool ok;
  } cases[] = {
      {"Line", "/IT 5", false},
      {"Polygon", "/IT 5", false},
      {"PolyLine", "/IT 5", false},
      {"PolyLine", "/IT [/PolyLineDimension]", false},
      {"FreeText", "/IT 5", true},
      // Intents of the right kinds, known or not.
      {"Line", "/IT /LineArrow", true},
      {"Polygon", "/IT (PolygonCloud)", true},
      {"PolyLine", "/IT /SomethingElse", true},
  };
  for (const Case &c : cases) {
    std::string label = std::string(c.subtype) + " " + c.intent;
    SCOPED_TRACE(label);
    Tool t;
    // A sound markup before it on the page and a sound page after it.
    std::string doc = annotDoc({onPage({markup("Square", "[10 10 50 50]"), markup(c.subtype, "[100 100 200 150]", c.intent)}),
                                onPage({markup("Square", "[10 10 50 50]")})});
    std::string out;
    RunResult r = runOn(t, "it.pdf", doc, &out);
    EXPECT_TRUE(sanitizerQuiet(r)) << r.err;
    if (c.ok) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out, "0\n");
      ASSERT_TRUE(kxt::fileExists(out));
      EXPECT_TRUE(kxt::qpdfCheck(out));
      PdfView in = readPdf(t.path("it.pdf")), o = readPdf(out);
      ASSERT_TRUE(in.ok && o.ok) << in.error << o.error;
      EXPECT_EQ(newPopups(in, o, 0).size(), 2u);
      EXPECT_EQ(newPopups(in, o, 1).size(), 1u);
    } else {
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_NE(r.out, "0\n");
      EXPECT_NE(r.status, 124) << "timed out";
      EXPECT_FALSE(kxt::fileExists(out));
    }
    // No temporary output is left behind.
    for (auto &e : std::filesystem::directory_iterator(t.dir.path)) {
      std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "it.pdf" || n == "Turnleaf" || n == "Log" || n == "out-it.pdf") << n;
    }
  }
}

TEST(TurnleafAnnot, BrokenAnnotationDataIsSurvived) {
  const std::string direct = "<< /Type /Annot /Subtype /Circle /Rect [300 300 350 350] " + kAP + " /C [0 0 1] >>";
  struct Case {
    const char *name;
    std::vector<std::string> annots;
    std::string annotsValue;  // empty: every annotation
    int directPopups;         // new popups that name no parent
    int popups = -1;          // new popups on the page; -1: not checked
  } cases[] = {
      {"rect-missing", {"<< /Type /Annot /Subtype /Square " + kAP + " >>"}, "", 0},
      {"rect-short", {markup("Square", "[1 2]")}, "", 0},
      {"rect-string", {markup("Square", "(100 100 200 150)")}, "", 0},
      {"rect-empty", {markup("Square", "[]")}, "", 0},
      {"subtype-missing", {"<< /Type /Annot /Rect [100 100 200 150] " + kAP + " >>"}, "", 0},
      {"subtype-number", {"<< /Type /Annot /Subtype 5 /Rect [100 100 200 150] " + kAP + " >>"}, "", 0},
      {"color-string", {markup("Square", "[100 100 200 150]", "/C (red)")}, "", 0},
      {"color-out-of-range", {markup("Square", "[100 100 200 150]", "/C [2 -1]")}, "", 0},
      {"border-style-number", {markup("Square", "[100 100 200 150]", "/BS 3")}, "", 0},
      {"popup-missing-object", {markup("Square", "[100 100 200 150]", "/Popup 999 0 R")}, "", 0},
      {"popup-number", {markup("Square", "[100 100 200 150]", "/Popup 5")}, "", 0},
      {"appearance-not-a-dictionary", {"<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /AP 5 >>"}, "", 0},
      {"appearance-missing-form", {"<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /AP << /N 999 0 R >> >>"},
       "", 0},
      {"annots-number", {}, "5", 0},
      {"annots-null-and-direct",
       {markup("Square", "[100 100 200 150]")},
       "[null " + direct + " @0 0 R << /Type /Annot /Subtype /Link /Rect [0 0 10 10] >> 7]",
       1,
       2},
      // The same markup listed twice gains one popup.
      {"annots-twice", {markup("Square", "[100 100 200 150]")}, "[@0 0 R @0 0 R]", 0, 1},
      {"annots-entry-not-a-dictionary", {"42"}, "", 0, 0},
      {"annots-entry-missing", {}, "[999 0 R 998 0 R]", 0, 0},
      {"reply-to-itself", {markup("Text", "[100 100 120 120]", "/IRT @0 0 R /RT /R")}, "", 0},
      {"replies-to-each-other",
       {markup("Text", "[100 100 120 120]", "/IRT @1 0 R /RT /R"), markup("Text", "[100 100 120 120]", "/IRT @0 0 R /RT /R")},
       "",
       0},
      {"reply-to-missing", {markup("Text", "[100 100 120 120]", "/IRT 999 0 R /RT /R")}, "", 0},
      {"reply-to-number", {markup("Text", "[100 100 120 120]", "/IRT 7 /RT /R")}, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Tool t;
    PageDef page;
    page.annots = c.annots;
    page.annotsValue = c.annotsValue;
    std::string name = std::string(c.name) + ".pdf";
    std::string out;
    RunResult r = runOn(t, name, annotDoc({page, onPage({markup("Square", "[10 10 50 50]")})}), &out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "0\n");
    EXPECT_TRUE(sanitizerQuiet(r)) << r.err;
    ASSERT_TRUE(kxt::fileExists(out));
    std::string report;
    EXPECT_TRUE(kxt::qpdfCheck(out, &report)) << report;
    PdfView in = readPdf(t.path(name)), o = readPdf(out);
    ASSERT_TRUE(in.ok && o.ok) << in.error << o.error;
    checkKept(in, o, 0, c.name);
    // The sound page after it is handled as ever.
    EXPECT_EQ(newPopups(in, o, 1).size(), 1u);
    int parentless = 0;
    for (const NewPopup &p : newPopups(in, o, 0)) parentless += p.dict->get("/Parent") == nullptr;
    EXPECT_EQ(parentless, c.directPopups);
    if (c.popups >= 0) {
      EXPECT_EQ(newPopups(in, o, 0).size(), (size_t)c.popups);
    }
    if (c.directPopups) {
      // The direct markup names its new popup; the indirect one gains its own as usual.
      std::vector<Json> entries = o.annotEntries(0);
      const Json *circle = nullptr;
      for (const Json &e : entries)
        if (e.kind == Json::Object && e.get("/Subtype") && e.get("/Subtype")->isString("/Circle")) circle = &e;
      ASSERT_NE(circle, nullptr);
      const Json *popup = o.resolve(circle->get("/Popup"));
      ASSERT_NE(popup, nullptr) << show(circle);
      EXPECT_EQ(show(popup->get("/Subtype")), "/Popup");
      EXPECT_EQ(popup->get("/Parent"), nullptr);
      EXPECT_EQ(newPopups(in, o, 0).size(), 2u);
      EXPECT_EQ(entries.front().kind, Json::Null) << "the null entry stays";
    }
  }
}

TEST(TurnleafAnnot, ManyMarkupsOnOnePage) {
  Tool t;
  PageDef page;
  const int count = 300;
  for (int i = 0; i < count; i++) {
    int x = 20 + (i % 20) * 28, y = 40 + (i / 20) * 48;
    page.annots.push_back(markup(kMarkupKinds[i % kMarkupKinds.size()],
                                 "[" + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + 20) +
                                     " " + std::to_string(y + 20) + "]"));
  }
  std::vector<std::vector<int>> nums;
  std::string out;
  RunResult r = runOn(t, "many.pdf", annotDoc({page}, &nums), &out);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(kxt::qpdfCheck(out));
  PdfView in = readPdf(t.path("many.pdf")), o = readPdf(out);
  ASSERT_TRUE(in.ok && o.ok) << in.error << o.error;
  std::vector<NewPopup> popups = newPopups(in, o, 0);
  EXPECT_EQ(popups.size(), (size_t)count);
  EXPECT_EQ(o.countSubtype("/Popup"), count);
  // One popup per markup, each named back by its markup.
  std::set<std::string> parents;
  for (const NewPopup &p : popups) {
    const Json *parent = p.dict->get("/Parent");
    ASSERT_NE(parent, nullptr);
    parents.insert(parent->text);
    EXPECT_EQ(show(o.object(parent->text)->get("/Popup")), p.ref);
  }
  EXPECT_EQ(parents.size(), (size_t)count);
  checkKept(in, o, 0, "many");
}
