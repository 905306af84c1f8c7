// Push-button, check-box and radio-button appearances, built by the appearance hook while
// a page loads: the exact streams of the designs, state names, the ZapfDingbats DA, the
// forms kept or made again, and broken input.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "pdf_judge.h"
#include "widget_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using kxt::FormPdf;
using kxt::WidgetDoc;

namespace {

const char kCheck40[] =
    "12 20.5 m\n"
    "12 20 12.5 15 12.5 13.5 c\n"
    "13 12.5 14.5 11.5 16 11.5 c\n"
    "18 12 30 26.5 30 26.5 c\n"
    "30.5 27 30 29.5 30 29 c\n"
    "29.5 30.5 27 29 27 29 c\n"
    "27 29 18 19 17.5 18.5 c\n"
    "17 19 16.5 23 16.5 24 c\n"
    "14 25 12.5 21.5 12 20.5 c\n";

// The on-state name of a widget, or "throws: message".
std::string onState(WidgetDoc &d, int num) {
  pdf_obj *ref = d.ref(num);
  char *name = nullptr;
  fz_var(name);
  std::string out;
  fz_try(d.ctx) name = kx::checkbox_on_state(d.ctx, d.doc, ref);
  fz_always(d.ctx) pdf_drop_obj(d.ctx, ref);
  fz_catch(d.ctx) return std::string("throws: ") + fz_caught_message(d.ctx);
  out = name;
  fz_free(d.ctx, name);
  return out;
}

// The content of the widget's normal appearance state (or its single form for "").
std::string state(WidgetDoc &d, int num, const std::string &name) {
  pdf_obj *n = d.get(num, "AP/N");
  return d.content(name.empty() ? n : pdf_dict_gets(d.ctx, n, name.c_str()));
}

int stateNum(WidgetDoc &d, int num, const char *name) {
  return pdf_to_num(d.ctx, pdf_dict_gets(d.ctx, d.get(num, "AP/N"), name));
}

// A layout from DA text and colour arrays, for the shape writers.
kx::text_field_layout shapeLayout(WidgetDoc &d, const std::string &da, pdf_obj *bg, pdf_obj *bc, float width) {
  kx::text_field_layout layout;
  memset(&layout, 0, sizeof layout);
  layout.font_info = kxt::parsedDa(d.ctx, da);
  layout.col = bg;
  layout.bc = bc;
  layout.border_width = width;
  return layout;
}

std::string bufferText(fz_context *ctx, fz_buffer *buf) { return kxt::takeBuffer(ctx, buf); }

// The numbers before an operator in content text, for the line "... Tm".
std::vector<float> operands(const std::string &content, const std::string &op) {
  std::smatch m;
  std::regex line("(^|\n)([-0-9. ]+) " + op + "\n");
  std::vector<float> v;
  if (!std::regex_search(content, m, line)) return v;
  std::string nums = m[2];
  char *p = &nums[0];
  while (*p) {
    char *end = nullptr;
    float f = strtof(p, &end);
    if (end == p) break;
    v.push_back(f);
    p = end;
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Designs.

TEST(ButtonDesign, CheckMarkAt40And20By10) {
  WidgetDoc d(FormPdf().build());
  struct Case {
    const char *da;
    const char *colour;
  } cases[] = {
      {"/ZaDb 0 Tf 0 0 1 rg", "0 0 1 rg\n"},
      {"/ZaDb 0 Tf .5 g", ".5 g\n"},
      {"/ZaDb 0 Tf 0 0 0 1 k", "0 0 0 0 k\n"},   // the parser never reads k: no colour, written as RGB 0
      {"/ZaDb 0 Tf", "0 0 0 rg\n"},
  };
  for (const Case &c : cases) {
    kx::text_field_layout layout = shapeLayout(d, c.da, nullptr, nullptr, 1);
    if (std::string(c.da).find(" k") != std::string::npos) {
      layout.font_info.da.col_size = 4;   // a caller may set CMYK itself
      layout.font_info.da.col[3] = 0;
    }
    std::string got = bufferText(d.ctx, kx::write_check_mark(d.ctx, d.doc, fz_make_rect(0, 0, 40, 40), &layout));
    EXPECT_EQ(got, std::string("q\nQ\nq\n") + c.colour + kCheck40 + "f\nQ\n") << c.da;
    kx::free_da_font_info(d.ctx, &layout.font_info);
  }
  // 20 x 10 halves x and quarters y; the rectangle's corner is not added.
  kx::text_field_layout layout = shapeLayout(d, "/ZaDb 0 Tf 0 g", nullptr, nullptr, 1);
  std::string small = bufferText(d.ctx, kx::write_check_mark(d.ctx, d.doc, fz_make_rect(5, 5, 25, 15), &layout));
  EXPECT_NE(small.find("\n6 5.125 m\n6 5 6.25 3.75 6.25 3.375 c\n"), std::string::npos) << small;
  EXPECT_NE(small.find("\n7 6.25 6.25 5.375 6 5.125 c\nf\nQ\n"), std::string::npos) << small;
  kx::free_da_font_info(d.ctx, &layout.font_info);
}

TEST(ButtonDesign, RadioCirclesAt20By20) {
  WidgetDoc d(FormPdf().build());
  kxt::HeldObj bg(d.ctx, pdf_new_array(d.ctx, d.doc, 1)), bc(d.ctx, pdf_new_array(d.ctx, d.doc, 1));
  pdf_array_push_real(d.ctx, bg, 1);
  pdf_array_push_real(d.ctx, bc, 0);
  kx::text_field_layout layout = shapeLayout(d, "/ZaDb 0 Tf 1 0 0 rg", bg, bc, 1);
  std::string on = bufferText(d.ctx, kx::build_radio_shape_buffer(d.ctx, d.doc, fz_make_rect(0, 0, 20, 20), &layout, 1));
  std::string off = bufferText(d.ctx, kx::build_radio_shape_buffer(d.ctx, d.doc, fz_make_rect(0, 0, 20, 20), &layout, 0));
  // Background radius 9, border radius 8.5 at width 1, dot radius 5, all around (10, 10).
  std::regex shape(
      "q\n1 g\n1 10 m\n1 14\\.97[0-9]* 5\\.029[0-9]* 19 10 19 c\n[^\n]* 19 10 c\n[^\n]* 10 1 c\n[^\n]* 1 10 c\nf\nQ\n"
      "q\n1 w\n0 G\n1\\.5 10 m\n(.* c\n){3}.* 1\\.5 10 c\nS\nQ\n");
  std::regex dot("q\n 1 0 0 rg\n5 10 m\n5 12\\.76[0-9]* 7\\.23[0-9]* 15 10 15 c\n(.* c\n){2}.* 5 10 c\nf\nQ\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(off, m, shape)) << off;
  EXPECT_EQ(m.position(0), 0);
  EXPECT_EQ((size_t)m.length(0), off.size()) << off;
  ASSERT_EQ(on.compare(0, off.size(), off), 0) << on;
  EXPECT_TRUE(std::regex_match(on.substr(off.size()), dot)) << on;

  // Without a rectangle nothing; a dot in grey, CMYK or no colour.
  fz_buffer *buf = fz_new_buffer(d.ctx, 16);
  kx::write_radio_circle(d.ctx, buf, nullptr, bg, bc, 1);
  kx::write_radio_dot(d.ctx, buf, nullptr, &layout.font_info);
  EXPECT_EQ(bufferText(d.ctx, buf), "");
  struct Case {
    int size;
    const char *line;
  } colours[] = {{1, "q\n 1 g\n"}, {4, "q\n 1 0 0 0 k\n"}, {0, "q\n 0 g\n"}};
  fz_rect r = fz_make_rect(0, 0, 20, 20);
  for (const Case &c : colours) {
    layout.font_info.da.col_size = c.size;
    buf = fz_new_buffer(d.ctx, 16);
    kx::write_radio_dot(d.ctx, buf, &r, &layout.font_info);
    EXPECT_EQ(bufferText(d.ctx, buf).substr(0, strlen(c.line)), c.line);
  }
  kx::free_da_font_info(d.ctx, &layout.font_info);
}

TEST(ButtonDesign, MarkStyleFromTheCaption) {
  FormPdf p;
  struct Case {
    std::string mk;
    kx::box_mark_style want;
  } cases[] = {
      {"/MK << /CA (l) >>", kx::MARK_CIRCLE}, {"/MK << /CA (1) >>", kx::MARK_CIRCLE},
      {"/MK << /CA (8) >>", kx::MARK_CHECK},  {"/MK << /CA (4) >>", kx::MARK_CHECK},
      {"", kx::MARK_CHECK},                   {"/MK << /CA (ll) >>", kx::MARK_CHECK},
      {"/MK << /CA /l >>", kx::MARK_CHECK},   {"/MK 5", kx::MARK_CHECK},
  };
  std::vector<int> nums;
  for (const Case &c : cases) nums.push_back(p.object("<< " + c.mk + " >>"));
  WidgetDoc d(p.build());
  for (size_t i = 0; i < nums.size(); i++) EXPECT_EQ(kx::box_mark_style_of(d.ctx, d.obj(nums[i])), cases[i].want) << cases[i].mk;
}

// ---------------------------------------------------------------------------------------
// State names.

TEST(ButtonStates, OnStateNames) {
  FormPdf p;
  std::string longName(300, 'n');
  int yes = p.object("<< /AP << /N << /Off 5 0 R /Yes 5 0 R >> >> >>");
  int on = p.object("<< /AP << /N << /Off 5 0 R /On 5 0 R >> >> >>");
  int onlyOff = p.object("<< /AP << /N << /Off 5 0 R >> >> >>");
  int noAp = p.object("<< >>");
  int apStream = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /N << /Z 5 0 R >>", "");
  int streamAp = p.object("<< /AP " + std::to_string(apStream) + " 0 R >>");
  int longOne = p.object("<< /AP << /N << /Off 5 0 R >> >> >>");
  // Kids 0, 1, 2 of a field whose /Opt gives the first and the third the same value.
  int parent = p.object("");
  int k0 = p.object("<< /Parent " + std::to_string(parent) + " 0 R >>");
  int k1 = p.object("<< /Parent " + std::to_string(parent) + " 0 R >>");
  int k2 = p.object("<< /Parent " + std::to_string(parent) + " 0 R >>");
  p.b.objects[parent - 1] = "<< /Kids [" + std::to_string(k0) + " 0 R " + std::to_string(k1) + " 0 R " +
                            std::to_string(k2) + " 0 R] /Opt [(a) (b) (a)] >>";
  // Two entries for three kids; a kid its parent does not list; /Opt on the widget only.
  int shortParent = p.object("");
  int s0 = p.object("<< /Parent " + std::to_string(shortParent) + " 0 R >>");
  p.b.objects[shortParent - 1] = "<< /Kids [" + std::to_string(s0) + " 0 R 5 0 R 5 0 R] /Opt [(a) (b)] >>";
  int stray = p.object("<< /Parent " + std::to_string(parent) + " 0 R >>");
  int ownOpt = p.object("<< /Opt [(x)] >>");
  int noParentOpt = p.object("<< /Parent << /Kids [] >> /Opt [(x)] >>");
  // Entries of wrong types share one value: the empty text.
  int oddParent = p.object("");
  int o1 = p.object("<< /Parent " + std::to_string(oddParent) + " 0 R >>");
  p.b.objects[oddParent - 1] = "<< /Kids [5 0 R " + std::to_string(o1) + " 0 R] /Opt [1 /N] >>";
  int notArray = p.object("<< /Parent << /Kids [] /Opt 5 >> >>");
  // The order of the rules: own /AP /N, own /AS, /Opt, the field's /V, Yes.
  int ownAs = p.object("<< /AS /Ja >>");
  int apOverAs = p.object("<< /AP << /N << /Off 5 0 R /On 5 0 R >> >> /AS /Ja >>");
  int asOverOpt = p.object("<< /Opt [(x)] /AS /Z >>");
  int asOffThenValue = p.object("<< /AS /Off /V /Ja >>");
  int inheritedValue = p.object("<< /Parent << /V /P >> >>");
  int valueOff = p.object("<< /V /Off >>");
  int valueString = p.object("<< /V (Ja) >>");
  int optOverValue = p.object("<< /Opt [(x)] /V /Ja >>");
  int emptyName = p.object("<< /AS / >>");
  std::string name127(127, 'n');
  int longValue = p.object("<< /V /" + name127 + " >>");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  // A name longer than the file parser would keep, put there by the program.
  pdf_dict_puts_drop(d.ctx, d.get(longOne, "AP/N"), longName.c_str(), pdf_new_int(d.ctx, 1));
  struct Case {
    int num;
    std::string want;
  } cases[] = {
      {yes, "Yes"},
      {on, "On"},
      {onlyOff, "Yes"},
      {noAp, "Yes"},
      {streamAp, "Yes"},
      {longOne, longName},
      {k2, "0"},
      {k1, "1"},
      {k0, "0"},
      {s0, "throws: opt obj is broken."},
      {stray, "throws: can't find annot obj in kids."},
      {ownOpt, "0"},
      {noParentOpt, "0"},
      {o1, "0"},
      {notArray, "throws: opt obj is broken."},
      {ownAs, "Ja"},
      {apOverAs, "On"},
      {asOverOpt, "Z"},
      {asOffThenValue, "Ja"},
      {inheritedValue, "P"},
      {valueOff, "Yes"},
      {valueString, "Yes"},
      {optOverValue, "0"},
      {emptyName, ""},
      {longValue, name127},
  };
  for (const Case &c : cases) EXPECT_EQ(onState(d, c.num), c.want) << c.num;
}

// ---------------------------------------------------------------------------------------
// Check boxes and radio buttons built while the page loads.

TEST(ButtonBoxes, CheckBoxGetsTheZapfDingbatsDaAndTwoStates) {
  FormPdf p;
  p.form = "<< /DR << /Font << /Helv 5 0 R >> >> /Fields [] /DA (/Helv 0 Tf 0 g) >>";
  int box = p.widget("/FT /Btn /Rect [100 100 140 140] /DA (/Helv 10 Tf 0.5 g) /MK << /CA (8) /BG [1] /BC [0] >>");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  EXPECT_EQ(d.loadPage(), 1);
  EXPECT_EQ(d.text(d.get(box, "DA")), "/ZaDb 0 Tf 0.500000 g");
  EXPECT_EQ(d.keys(d.get(box, "AP/N")), (std::vector<std::string>{"Yes", "Off"}));
  // The on state is the check mark alone, in the DA grey, without resources.
  EXPECT_EQ(state(d, box, "Yes"), std::string("q\nQ\nq\n.5 g\n") + kCheck40 + "f\nQ\n");
  EXPECT_EQ(d.get(box, "AP/N/Yes/Resources"), nullptr);
  // The Off state is the frame: background and border ring.
  EXPECT_EQ(state(d, box, "Off"), "q\n1 g\n0 0 40 40 re\nf\nQ\nq\n0 g\n0 0 40 40 re\n1 1 38 38 re\nf*\nQ\n");
  EXPECT_TRUE(d.get(box, "AP/N/Off/Resources/Font/ZaDb"));
  EXPECT_EQ(d.name(d.get(box, "AS")), "Off");
  // The form gains the ZapfDingbats font; its own DA stays.
  pdf_obj *zadb = d.get(4, "DR/Font/ZaDb");
  ASSERT_TRUE(pdf_is_indirect(d.ctx, zadb));
  EXPECT_EQ(d.name(pdf_dict_get(d.ctx, zadb, PDF_NAME(BaseFont))), "ZapfDingbats");
  EXPECT_EQ(d.name(pdf_dict_get(d.ctx, zadb, PDF_NAME(Name))), "ZaDb");
  EXPECT_EQ(d.text(d.get(4, "DA")), "/Helv 0 Tf 0 g");
  EXPECT_TRUE(d.messages.warnings.empty());
}

TEST(ButtonBoxes, DaColoursAreWrittenWithSixDecimalsWhateverTheLocale) {
  // A locale with a decimal comma, made for the test when the system can build one.
  kxt::TempDir locales;
  std::string def = "localedef -i de_DE -f UTF-8 " + locales.file("de_DE.UTF-8") + " >/dev/null 2>&1";
  if (system(def.c_str()) != 0) GTEST_SKIP() << "cannot build a de_DE locale";
  const char *old = getenv("LOCPATH");
  std::string oldPath = old ? old : "";
  setenv("LOCPATH", locales.path.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();   // glibc keeps the LOCPATH list it reads here for the process
#endif
  locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", (locale_t)0);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  if (old) setenv("LOCPATH", oldPath.c_str(), 1); else unsetenv("LOCPATH");
  if (!german) GTEST_SKIP() << "de_DE locale not usable";

  FormPdf p;
  int grey = p.widget("/FT /Btn /Rect [0 0 20 20] /DA (/Helv 10 Tf 0.5 g)");
  int rgb = p.widget("/FT /Btn /Rect [0 0 20 20] /DA (0.18039 0.20392 0.21176 rg /ZaDi 0 Tf)");
  int none = p.widget("/FT /Btn /Rect [0 0 20 20] /DA (/Helv 10 Tf)");
  int same = p.widget("/FT /Btn /Rect [0 0 20 20] /DA (/ZaDb 12 Tf 0 g)");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  locale_t previous = uselocale(german);
  char probe[32];
  snprintf(probe, sizeof probe, "%.06f", 0.5);
  EXPECT_STREQ(probe, "0,500000");   // the locale is in force
  EXPECT_EQ(d.loadPage(), 4);
  uselocale(previous);
  freelocale(german);
  EXPECT_EQ(d.text(d.get(grey, "DA")), "/ZaDb 0 Tf 0.500000 g");
  EXPECT_EQ(d.text(d.get(rgb, "DA")), "/ZaDb 0 Tf 0.180390 0.203920 0.211760 rg");
  EXPECT_EQ(d.text(d.get(none, "DA")), "/ZaDb 0 Tf 0 g");
  EXPECT_EQ(d.text(d.get(same, "DA")), "/ZaDb 12 Tf 0 g");   // already ZapfDingbats: kept
}

TEST(ButtonBoxes, StateOfABoxWithoutAs) {
  FormPdf p;
  int off = p.widget("/FT /Btn /Rect [0 0 20 20] /DA (/ZaDb 0 Tf 0 g)");
  int on = p.widget("/FT /Btn /Rect [0 0 20 20] /DA (/ZaDb 0 Tf 0 g) /V /Yes");
  int kept = p.widget("/FT /Btn /Rect [0 0 20 20] /DA (/ZaDb 0 Tf 0 g) /V /Yes /AS /Foo");
  // A radio kid whose field's value names its export index.
  int parent = p.object("");
  int kid0 = p.widget("/Parent " + std::to_string(parent) + " 0 R /Rect [0 0 20 20] /MK << /CA (l) >>");
  int kid1 = p.widget("/Parent " + std::to_string(parent) + " 0 R /Rect [30 0 50 20] /MK << /CA (l) >>");
  p.b.objects[parent - 1] = "<< /FT /Btn /Ff 49152 /T (r) /DA (/ZaDb 0 Tf 0 g) /V /1 /Opt [(a) (b)] /Kids [" +
                            std::to_string(kid0) + " 0 R " + std::to_string(kid1) + " 0 R] >>";
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  EXPECT_EQ(d.loadPage(), 5);
  EXPECT_EQ(d.name(d.get(off, "AS")), "Off");
  EXPECT_EQ(d.name(d.get(on, "AS")), "Yes");
  EXPECT_EQ(d.name(d.get(kept, "AS")), "Foo");
  EXPECT_EQ(d.name(d.get(kid0, "AS")), "Off");
  EXPECT_EQ(d.name(d.get(kid1, "AS")), "1");
  EXPECT_EQ(d.name(d.get(parent, "V")), "1");
  EXPECT_EQ(d.keys(d.get(kid0, "AP/N")), (std::vector<std::string>{"0", "Off"}));
  EXPECT_EQ(d.keys(d.get(kid1, "AP/N")), (std::vector<std::string>{"1", "Off"}));
}

namespace {

// A box of a scenario: its own entries, and what it shows once built: its on-state name
// and /AS, or kFails: the build fails and the box keeps no /AP.
const char kFails[] = "(fails)";
struct BoxWant {
  std::string entries;
  std::string on;
  std::string as;
};
// Boxes that are fields of their own (field empty), or the kids of one field whose own
// entries are field.
struct BoxScenario {
  const char *what;
  std::string field;
  std::vector<BoxWant> boxes;
};

struct BuiltBoxes {
  FormPdf p;
  std::vector<int> boxes;
  int field = 0;
};

BuiltBoxes buildBoxes(const BoxScenario &s) {
  BuiltBoxes b;
  if (!s.field.empty()) b.field = b.p.object("");
  std::string kids;
  for (size_t i = 0; i < s.boxes.size(); i++) {
    std::string rect = "/Rect [" + std::to_string(10 + 30 * i) + " 10 " + std::to_string(30 + 30 * i) + " 30] ";
    std::string own = s.field.empty() ? "/FT /Btn /T (b" + std::to_string(i) + ") "
                                      : "/Parent " + std::to_string(b.field) + " 0 R ";
    b.boxes.push_back(b.p.widget(own + rect + s.boxes[i].entries));
    kids += std::to_string(b.boxes.back()) + " 0 R ";
  }
  if (b.field) b.p.b.objects[b.field - 1] = "<< /FT /Btn /T (g) " + s.field + " /Kids [" + kids + "] >>";
  return b;
}

// The field's /V as text ("-" when none), to see that it is never changed.
std::string valueText(WidgetDoc &d, int num) {
  pdf_obj *v = kx::field_inheritable(d.ctx, d.doc, d.obj(num), PDF_NAME(V));
  if (!v) return "-";
  if (pdf_is_name(d.ctx, v)) return std::string("/") + pdf_to_name(d.ctx, v);
  return pdf_is_string(d.ctx, v) ? "(" + d.text(v) + ")" : "?";
}

void expectShown(WidgetDoc &d, const BoxScenario &s, const BuiltBoxes &b, const std::vector<std::string> &values,
                 const std::string &how) {
  for (size_t i = 0; i < s.boxes.size(); i++) {
    std::string where = std::string(s.what) + ", box " + std::to_string(i) + ", " + how;
    int num = b.boxes[i];
    EXPECT_EQ(valueText(d, num), values[i]) << where;   // the value is never lost
    if (s.boxes[i].as == kFails) {
      EXPECT_EQ(d.get(num, "AP"), nullptr) << where;
      continue;
    }
    EXPECT_EQ(d.name(d.get(num, "AS")), s.boxes[i].as) << where;
    std::vector<std::string> keys = d.keys(d.get(num, "AP/N"));
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> want = {s.boxes[i].on, "Off"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(keys, want) << where;
    for (const std::string &k : keys)
      EXPECT_TRUE(pdf_is_stream(d.ctx, pdf_dict_gets(d.ctx, d.get(num, "AP/N"), k.c_str()))) << where << " " << k;
  }
}

const int kRadio = 49152;

std::vector<BoxScenario> boxScenarios() {
  std::string name127(127, 'n');
  std::string radio = "/Ff " + std::to_string(kRadio);
  std::string unison = "/Ff " + std::to_string(kRadio | (1 << 25));
  return {
      {"a box checked as /Ja by /V and /AS", "", {{"/V /Ja /AS /Ja", "Ja", "Ja"}}},
      {"a box checked by /V alone", "", {{"/V /Ja", "Ja", "Ja"}}},
      {"a box whose /AS alone says on", "", {{"/AS /Ja", "Ja", "Ja"}}},
      {"a box off", "", {{"/V /Off /AS /Off", "Yes", "Off"}, {"/V /Off", "Yes", "Off"}, {"", "Yes", "Off"}}},
      {"a value of the wrong type", "", {{"/V (Ja)", "Yes", "Off"}, {"/V 1", "Yes", "Off"}, {"/V [/Ja]", "Yes", "Off"}}},
      {"names of 0 and 127 bytes", "", {{"/AS /", "", ""}, {"/V /" + name127, name127, name127}}},
      // A radio group whose kids lost their appearances: /AS names the kid that is on, the
      // others are named apart by their places (a place whose number is taken, by the
      // first number from the count of kids on that no kid has).
      {"a group with /AS on every kid", radio + " /V /2",
       {{"/AS /Off", "0", "Off"}, {"/AS /2", "2", "2"}, {"/AS /Off", "3", "Off"}}},
      // Without /AS, /V names the first kid's state; the others are named apart.
      {"a group without /AS", radio + " /V /Yes", {{"", "Yes", "Yes"}, {"", "1", "Off"}, {"", "2", "Off"}}},
      {"a group in unison", unison + " /V /Yes", {{"", "Yes", "Yes"}, {"", "Yes", "Yes"}}},
      // Kids that share an export value: the first of them keeps its name and is on, the
      // other is named apart by its place.
      {"kids that share a name", radio + " /V /0 /Opt [(a) (b) (a)]",
       {{"", "0", "0"}, {"", "1", "Off"}, {"", "2", "Off"}}},
      {"two kids whose /AS says on", radio + " /V /b", {{"/AS /a", "a", "a"}, {"/AS /b", "b", "Off"}}},
      // The value names the first kid left without a name that is not Off.
      {"kids Off before a kid without /AS", radio + " /V /Yes",
       {{"/AS /Off", "0", "Off"}, {"/AS /Off", "1", "Off"}, {"", "Yes", "Yes"}}},
      // A name two kids claim stays with the one that is on.
      {"two kids whose /AS names the value", radio + " /V /Yes", {{"/AS /Yes", "Yes", "Yes"}, {"/AS /Yes", "1", "Off"}}},
      {"an /AS that is another kid's /Opt name", radio + " /V /1 /Opt [(a) (b)]",
       {{"/AS /1", "1", "1"}, {"", "2", "Off"}}},
      {"a group whose value is Off", radio + " /V /Off", {{"", "Yes", "Off"}, {"/AS /Off", "1", "Off"}}},
      // /Opt shorter than /Kids: no name can be made; the kid with a state of its own is built.
      {"/Opt shorter than /Kids", radio + " /V /0 /Opt [(a)]", {{"", "", kFails}, {"/AS /x", "x", "x"}}},
      {"a check-box field of two widgets", "/V /Ja", {{"", "Ja", "Ja"}, {"", "Ja", "Ja"}}},
  };
}

}  // namespace

TEST(ButtonBoxes, BoxesShowTheStateTheFileGivesThem) {
  for (const BoxScenario &s : boxScenarios()) {
    // Built while the page loads (the kids of a field read once for all of them) ...
    BuiltBoxes b = buildBoxes(s);
    WidgetDoc d(b.p.build());
    ASSERT_TRUE(d.doc) << s.what;
    std::vector<std::string> values;
    for (int num : b.boxes) values.push_back(valueText(d, num));
    d.loadPage();
    expectShown(d, s, b, values, "page load");

    // ... and widget by widget, the last kid first, outside a page load.
    WidgetDoc one(b.p.build());
    for (size_t i = b.boxes.size(); i-- > 0;) {
      pdf_obj *ref = one.ref(b.boxes[i]);
      if (kx::pdf_field_type(one.ctx, one.doc, ref) == kx::PDF_WIDGET_TYPE_RADIOBUTTON)
        kx::pdf_update_radio_appearance(one.ctx, one.doc, ref);
      else
        kx::update_checkbox_appearance(one.ctx, one.doc, ref);
      pdf_drop_obj(one.ctx, ref);
    }
    expectShown(one, s, b, values, "one by one");
  }
}

TEST(ButtonBoxes, RadioKidsOfOneGroupNeverShareAnOnState) {
  // A group of 5,000 kids without appearances, /AS or /Opt: the kid that takes the value's
  // name is on, every other has a name of its own and is off, so a viewer that sets the
  // kids from /V turns on one kid only.
  FormPdf p;
  int field = p.object("");
  std::vector<int> kids;
  std::string list;
  for (int i = 0; i < 5000; i++) {
    kids.push_back(p.widget("/Parent " + std::to_string(field) + " 0 R /Rect [" + std::to_string(i % 250) + " " +
                            std::to_string(i / 250 * 12) + " " + std::to_string(i % 250 + 10) + " " +
                            std::to_string(i / 250 * 12 + 10) + "]"));
    list += std::to_string(kids.back()) + " 0 R ";
  }
  p.b.objects[field - 1] =
      "<< /FT /Btn /Ff " + std::to_string(kRadio) + " /T (g) /V /b /DA (/ZaDb 0 Tf 0 g) /Kids [" + list + "] >>";
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  EXPECT_EQ(d.loadPage(), 5000);
  std::set<std::string> names;
  int on = 0;
  for (int num : kids) {
    std::vector<std::string> keys = d.keys(d.get(num, "AP/N"));
    ASSERT_EQ(keys.size(), 2u) << num;
    std::string name = keys[0] == "Off" ? keys[1] : keys[0];
    EXPECT_TRUE(names.insert(name).second) << name << " is shared";
    if (d.name(d.get(num, "AS")) != "Off") {
      on++;
      EXPECT_EQ(d.name(d.get(num, "AS")), "b");
    }
  }
  EXPECT_EQ(on, 1);
  EXPECT_EQ(d.name(d.get(kids[0], "AS")), "b");
  EXPECT_EQ(d.name(d.get(field, "V")), "b");
}

TEST(ButtonBoxes, AKidListedByAFieldNotItsParentKeepsTheNameItsParentGives) {
  // Kid k is its parent A's second kid (A's /Opt names it "1", which A's value names) and
  // also the first kid listed by field B. In B's group it keeps the name "1" that A gives
  // it, so it is the kid of B that is on, and B's own kid j, also named "1" by B's /Opt,
  // shows Off under a name of its own (its place 1 is taken: the first number from the
  // count of kids): at most one kid of B's list is on, no two share a name. B's kid comes
  // first on the page, so B's kids are read before k has any state of its own.
  FormPdf p;
  int a = p.object(""), b = p.object("");
  int j = p.widget("/Parent " + std::to_string(b) + " 0 R /Rect [70 10 90 30]");
  int i = p.widget("/Parent " + std::to_string(a) + " 0 R /Rect [10 10 30 30]");
  int k = p.widget("/Parent " + std::to_string(a) + " 0 R /Rect [40 10 60 30]");
  std::string radio = "/FT /Btn /Ff " + std::to_string(kRadio) + " /DA (/ZaDb 0 Tf 0 g) ";
  p.b.objects[a - 1] = "<< " + radio + "/T (a) /V /1 /Opt [(x) (y)] /Kids [" + std::to_string(i) + " 0 R " +
                       std::to_string(k) + " 0 R] >>";
  p.b.objects[b - 1] = "<< " + radio + "/T (b) /V /1 /Opt [(p) (q)] /Kids [" + std::to_string(k) + " 0 R " +
                       std::to_string(j) + " 0 R] >>";
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  EXPECT_EQ(d.loadPage(), 3);
  EXPECT_EQ(d.name(d.get(k, "AS")), "1");
  EXPECT_EQ(d.name(d.get(i, "AS")), "Off");
  EXPECT_EQ(d.keys(d.get(j, "AP/N")), (std::vector<std::string>{"2", "Off"}));
  EXPECT_EQ(d.name(d.get(j, "AS")), "Off");
}

TEST(ButtonBoxes, BadInputGivesASoundAppearanceOrAnError) {
  // Kids that share names, /AS naming a state that exists nowhere, values of the wrong
  // type, /Opt shorter than /Kids, names of 0 and 127 bytes: every box is built or its
  // build fails and it keeps the /AP it had; no value changes; the saved file is sound,
  // every appearance parses and poppler draws the page without complaint.
  FormPdf p;
  std::string name127(127, 'z');
  int x = 10;
  auto box = [&](const std::string &entries) {
    std::string rect = "/Rect [" + std::to_string(x) + " 100 " + std::to_string(x + 16) + " 116] ";
    x += 20;
    return p.widget(rect + entries);
  };
  auto group = [&](const std::string &entries, const std::vector<std::string> &kids) {
    int field = p.object("");
    std::string list;
    std::vector<int> nums;
    for (const std::string &k : kids) {
      nums.push_back(box("/Parent " + std::to_string(field) + " 0 R " + k));
      list += std::to_string(nums.back()) + " 0 R ";
    }
    p.b.objects[field - 1] = "<< /FT /Btn /Ff 49152 /T (g" + std::to_string(field) + ") " + entries + " /Kids [" +
                             list + "] >>";
    return nums;
  };
  std::vector<int> boxes;
  for (int n : group("/V /a", {"/AS /a", "/AS /a", ""})) boxes.push_back(n);
  for (int n : group("/V /a", {"/AP << /N << /a 5 0 R /Off 5 0 R >> >>", "/AP << /N << /a 5 0 R /Off 5 0 R >> >>"}))
    boxes.push_back(n);
  for (int n : group("/V /1 /Opt [(x)]", {"", "", "/AS /1"})) boxes.push_back(n);
  for (int n : group("/V 7 /Opt (x)", {"", ""})) boxes.push_back(n);
  for (int n : group("/V /" + name127, {"", "/AS /"})) boxes.push_back(n);
  int nowhere = box("/FT /Btn /T (n) /AS /Ja /V /Ja /AP << /N << /Off 5 0 R /Yes 5 0 R >> >>");
  boxes.push_back(nowhere);
  boxes.push_back(box("/FT /Btn /T (e) /V /"));
  boxes.push_back(box("/FT /Btn /T (s) /V (Yes) /AS [/Yes]"));
  boxes.push_back(box("/FT /Btn /T (l) /AS /" + name127));
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  std::vector<std::string> values;
  std::vector<bool> hadAp;
  for (int n : boxes) {
    values.push_back(valueText(d, n));
    hadAp.push_back(d.get(n, "AP") != nullptr);
    if (hadAp.back()) kx::pdf_dirty_obj(d.ctx, d.obj(n));
  }
  d.loadPage();
  for (size_t i = 0; i < boxes.size(); i++) {
    int n = boxes[i];
    EXPECT_EQ(valueText(d, n), values[i]) << n;
    pdf_obj *as = d.get(n, "AS");
    pdf_obj *shown = pdf_is_name(d.ctx, as) ? pdf_dict_gets(d.ctx, d.get(n, "AP/N"), pdf_to_name(d.ctx, as)) : nullptr;
    if (!pdf_is_stream(d.ctx, shown)) {
      // Not built: the warning, and the /AP it had.
      EXPECT_TRUE(d.hasWarning("pdf_update_radio_appearance failed")) << n;
      EXPECT_EQ(d.get(n, "AP") != nullptr, hadAp[i]) << n;
    }
  }
  // /AS that named a state the box has no form for names its on state now.
  EXPECT_EQ(d.name(d.get(nowhere, "AS")), "Yes");
  // Of kids sharing a name, one is on.
  EXPECT_EQ(d.name(d.get(boxes[0], "AS")), "a");
  EXPECT_EQ(d.name(d.get(boxes[1], "AS")), "Off");
  EXPECT_EQ(d.name(d.get(boxes[3], "AS")), "a");
  EXPECT_EQ(d.name(d.get(boxes[4], "AS")), "Off");

  std::string saved = d.save();
  ASSERT_FALSE(saved.empty());
  kxt::RunResult check = kxt::run({"qpdf", "--check", saved});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  kxt::Judged ops = kxt::pikepdfAppearanceOps(saved);
  EXPECT_TRUE(ops.ok) << ops.out << ops.err;
  kxt::Rendered img = kxt::pdftoppm(saved, 1, 72);
  EXPECT_TRUE(img.ok);
  EXPECT_EQ(img.err, "");
}

TEST(ButtonBoxes, CmykColourAndTheZapfDingbatsResourceOnce) {
  // A group of kids whose DA names /ZaDb, which the form's resources lack.
  FormPdf p;
  int field = p.object("");
  std::string kids;
  std::vector<int> nums;
  for (int i = 0; i < 50; i++) {
    nums.push_back(p.widget("/Parent " + std::to_string(field) + " 0 R /Rect [0 0 12 12]"));
    kids += std::to_string(nums.back()) + " 0 R ";
  }
  p.b.objects[field - 1] = "<< /FT /Btn /Ff 49152 /T (g) /V /Yes /DA (/ZaDb 0 Tf 0 g) /Kids [" + kids + "] >>";
  int cmyk = p.widget("/FT /Btn /T (c) /V /Yes /Rect [20 0 40 20] /DA (/Helv 10 Tf 0.1 0.2 0.3 0.4 k)");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  EXPECT_EQ(d.loadPage(), 51);
  // Quiet: no engine messages while the fonts are looked for.
  EXPECT_TRUE(d.messages.errors.empty()) << d.messages.errors.front();
  EXPECT_TRUE(d.messages.warnings.empty()) << d.messages.warnings.front();
  pdf_obj *zadb = d.get(4, "DR/Font/ZaDb");
  ASSERT_TRUE(pdf_is_indirect(d.ctx, zadb));
  for (int num : nums) {
    EXPECT_EQ(d.text(d.get(num, "DA")), "<not a string>");   // inherited, unchanged
    // Each radio button's on state (named apart from its siblings') names the one resource.
    pdf_obj *normal = d.get(num, "AP/N");
    ASSERT_EQ(pdf_dict_len(d.ctx, normal), 2);
    pdf_obj *on = pdf_dict_get_val(d.ctx, normal, pdf_name_eq(d.ctx, pdf_dict_get_key(d.ctx, normal, 0), PDF_NAME(Off)));
    EXPECT_EQ(pdf_to_num(d.ctx, pdf_dict_getp(d.ctx, on, "Resources/Font/ZaDb")), pdf_to_num(d.ctx, zadb));
  }
  EXPECT_EQ(d.text(d.get(cmyk, "DA")), "/ZaDb 0 Tf 0.100000 0.200000 0.300000 0.400000 k");
  EXPECT_EQ(state(d, cmyk, "Yes").find("q\nQ\nq\n.1 .2 .3 .4 k\n"), 0u) << state(d, cmyk, "Yes");
}

TEST(ButtonPush, ACaptionWhoseFontIsFoundNowhereIsStillDrawn) {
  // A DA without a font takes /DR's Helv; a name /DR lacks is drawn in the base-14 font
  // it names, else in Helvetica with a warning. The button's form names that font under
  // the DA's name; /DR gains nothing.
  FormPdf p;
  int noName = p.widget("/FT /Btn /Ff 65536 /T (b) /Rect [10 10 110 30] /DA (0 g) /MK << /BG [0.8] /CA (Send) >>");
  int times = p.widget("/FT /Btn /Ff 65536 /T (t) /Rect [10 40 110 60] /DA (/TiRo 9 Tf 0 g) /MK << /CA (Times) >>");
  int unknown = p.widget("/FT /Btn /Ff 65536 /T (k) /Rect [10 70 110 90] /DA (/Nope 9 Tf 0 g) /MK << /CA (Old) >> "
                         "/AP << /N << >> /D 5 0 R >>");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  kx::pdf_dirty_obj(d.ctx, d.obj(unknown));
  EXPECT_EQ(d.loadPage(), 3);
  EXPECT_TRUE(d.hasWarning("no font in the default appearance: drawn in Helvetica"));
  EXPECT_TRUE(d.hasWarning("font (Nope) not found: drawn in Helvetica"));

  EXPECT_NE(state(d, noName, "").find("(Send) Tj"), std::string::npos) << state(d, noName, "");
  EXPECT_NE(state(d, noName, "").find("\n/Helv "), std::string::npos) << state(d, noName, "");
  EXPECT_EQ(pdf_to_num(d.ctx, d.get(noName, "AP/N/Resources/Font/Helv")), 5);
  struct {
    int widget;
    const char *name, *base, *shown;
  } made[] = {{times, "TiRo", "Times-Roman", "\n/TiRo 9 Tf 0 g\n"}, {unknown, "Nope", "Helvetica", "\n/Nope 9 Tf 0 g\n"}};
  for (auto &m : made) {
    std::string got = state(d, m.widget, "");
    EXPECT_NE(got.find(m.shown), std::string::npos) << got;
    pdf_obj *font = pdf_dict_gets(d.ctx, d.get(m.widget, "AP/N/Resources/Font"), m.name);
    ASSERT_TRUE(pdf_is_indirect(d.ctx, font)) << m.name;
    EXPECT_STREQ(pdf_to_name(d.ctx, pdf_dict_get(d.ctx, font, PDF_NAME(BaseFont))), m.base);
    // The form still names /DR's fonts, and /DR is as it was.
    EXPECT_EQ(pdf_to_num(d.ctx, d.get(m.widget, "AP/N/Resources/Font/Helv")), 5);
  }
  EXPECT_EQ(d.keys(d.get(4, "DR/Font")), (std::vector<std::string>{"Helv"}));
  EXPECT_FALSE(kx::pdf_obj_is_dirty(d.ctx, d.obj(unknown)));
}

TEST(ButtonBoxes, RadioStatesAreKeptCheckBoxStatesMadeAgain) {
  FormPdf p;
  p.form = "<< /DR << /Font << /Helv 5 0 R /ZaDb 8 0 R >> >> /Fields [] >>";
  int radio = p.widget("/FT /Btn /Ff 49152 /Rect [0 0 20 20] /DA (/ZaDb 0 Tf 1 0 0 rg) /MK << /CA (l) /BG [1] /BC [0] >> "
                       "/BS << /W 1 >> /AP << /N << /Off 5 0 R /A 5 0 R /B 5 0 R >> /D << /Off 5 0 R >> >>");
  int box = p.widget("/FT /Btn /Rect [0 30 20 50] /DA (/ZaDb 0 Tf 0 g) /AP << /N << /Off 5 0 R /A 5 0 R /B 5 0 R >> >>");
  ASSERT_EQ(p.object("<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats /Name /ZaDb >>"), 8);
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  // Both have /AP: only a changed mark makes the hook rebuild them.
  pdf_obj *r = d.ref(radio), *b = d.ref(box);
  kx::pdf_dirty_obj(d.ctx, r);
  kx::pdf_dirty_obj(d.ctx, b);
  EXPECT_EQ(d.loadPage(), 2);
  // No form to reuse: only Off and the new on state remain, /D goes.
  EXPECT_EQ(d.keys(d.get(radio, "AP/N")), (std::vector<std::string>{"Off", "A"}));
  EXPECT_EQ(d.keys(d.get(box, "AP/N")), (std::vector<std::string>{"Off", "A"}));
  EXPECT_EQ(d.get(radio, "AP/D"), nullptr);
  EXPECT_FALSE(kx::pdf_obj_is_dirty(d.ctx, r));
  std::string on = state(d, radio, "A"), off = state(d, radio, "Off");
  EXPECT_EQ(on.substr(0, off.size()), off);
  EXPECT_NE(on.find("S\nQ\nq\n 1 0 0 rg\n5 10 m\n"), std::string::npos) << on;   // the dot
  int radioOn = stateNum(d, radio, "A"), radioOff = stateNum(d, radio, "Off");
  int boxOn = stateNum(d, box, "A"), boxOff = stateNum(d, box, "Off");

  // Rebuilt: the radio button keeps both forms; the check box's on state (kept without
  // resources) is made anew, its Off state kept.
  kx::pdf_dirty_obj(d.ctx, r);
  kx::pdf_dirty_obj(d.ctx, b);
  EXPECT_EQ(d.loadPage(), 2);
  EXPECT_EQ(stateNum(d, radio, "A"), radioOn);
  EXPECT_EQ(stateNum(d, radio, "Off"), radioOff);
  EXPECT_NE(stateNum(d, box, "A"), boxOn);
  EXPECT_EQ(stateNum(d, box, "Off"), boxOff);
  EXPECT_EQ(d.keys(d.get(box, "AP/N")), (std::vector<std::string>{"Off", "A"}));

  // Without a mark nothing is touched.
  int again = stateNum(d, box, "A");
  EXPECT_EQ(d.loadPage(), 2);
  EXPECT_EQ(stateNum(d, box, "A"), again);
  pdf_drop_obj(d.ctx, r);
  pdf_drop_obj(d.ctx, b);
}

TEST(ButtonBoxes, StatesOnTurnedBoxes) {
  FormPdf p;
  int r90 = p.widget("/FT /Btn /Rect [0 0 40 20] /DA (/ZaDb 0 Tf 0 g) /MK << /R 90 >>");
  int r270 = p.widget("/FT /Btn /Rect [0 0 40 20] /DA (/ZaDb 0 Tf 0 g) /MK << /R 270 >>");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  EXPECT_EQ(d.loadPage(), 2);
  for (const char *s : {"Yes", "Off"}) {
    EXPECT_EQ(d.numbers(pdf_dict_getp(d.ctx, pdf_dict_gets(d.ctx, d.get(r90, "AP/N"), s), "BBox")),
              (std::vector<float>{0, 0, 20, 40}));
    EXPECT_EQ(d.numbers(pdf_dict_getp(d.ctx, pdf_dict_gets(d.ctx, d.get(r90, "AP/N"), s), "Matrix")),
              (std::vector<float>{0, 1, -1, 0, 40, 0}));
    EXPECT_EQ(d.numbers(pdf_dict_getp(d.ctx, pdf_dict_gets(d.ctx, d.get(r270, "AP/N"), s), "Matrix")),
              (std::vector<float>{0, -1, 1, 0, 0, 20}));
  }
  // The check mark is drawn over the turned box: 20 wide, 40 high.
  EXPECT_NE(state(d, r90, "Yes").find("\n6 20.5 m\n"), std::string::npos);
}

TEST(ButtonBoxes, StreamsWhereStatesBelongAreReplaced) {
  FormPdf p;
  int form = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20] /Resources << /Font << /ZaDb 5 0 R >> >>", "");
  int apIsStream = p.widget("/FT /Btn /Rect [0 0 20 20] /DA (/ZaDb 0 Tf 0 g) /AP " + std::to_string(form) + " 0 R");
  int nIsStream = p.widget("/FT /Btn /Rect [0 0 20 20] /DA (/ZaDb 0 Tf 0 g) /AP << /N " + std::to_string(form) + " 0 R >>");
  int directState = p.widget("/FT /Btn /Ff 49152 /Rect [0 0 20 20] /DA (/ZaDb 0 Tf 0 g) "
                             "/AP << /N << /Off << /Resources << /Font << /ZaDb 5 0 R >> >> >> >> >>");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  kx::pdf_dirty_obj(d.ctx, d.obj(apIsStream));
  kx::pdf_dirty_obj(d.ctx, d.obj(nIsStream));
  kx::pdf_dirty_obj(d.ctx, d.obj(directState));
  EXPECT_EQ(d.loadPage(), 3);
  for (int w : {apIsStream, nIsStream}) {
    EXPECT_TRUE(kx::pdf_is_plain_dict(d.ctx, d.get(w, "AP")));
    EXPECT_EQ(d.keys(d.get(w, "AP/N")), (std::vector<std::string>{"Yes", "Off"})) << w;
  }
  // The form the /AP stream was is left as it was.
  pdf_obj *formRef = d.ref(form);
  EXPECT_EQ(d.content(formRef), "");
  pdf_drop_obj(d.ctx, formRef);
  // A direct dictionary under /Off is no form: a new one takes its place.
  EXPECT_TRUE(pdf_is_indirect(d.ctx, pdf_dict_gets(d.ctx, d.get(directState, "AP/N"), "Off")));
  EXPECT_TRUE(pdf_is_stream(d.ctx, pdf_dict_gets(d.ctx, d.get(directState, "AP/N"), "Off")));
  EXPECT_FALSE(pdf_is_stream(d.ctx, d.obj(directState)));
}

TEST(ButtonBoxes, ZapfDingbatsJoinsTheWidgetsOwnResources) {
  // A widget with resources of its own: the DA's new font must be found there.
  FormPdf p;
  int box = p.widget("/FT /Btn /Rect [0 0 12 12] /DA (0 0 1 rg /ZaDi 0 Tf) /DR << /Font << /ZaDi 7 0 R >> >>");
  ASSERT_EQ(p.object("<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"), 7);
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  EXPECT_EQ(d.loadPage(), 1);
  EXPECT_EQ(d.text(d.get(box, "DA")), "/ZaDb 0 Tf 0.000000 0.000000 1.000000 rg");
  EXPECT_EQ(pdf_to_num(d.ctx, d.get(box, "DR/Font/ZaDb")), pdf_to_num(d.ctx, d.get(4, "DR/Font/ZaDb")));
  EXPECT_TRUE(d.get(box, "AP/N/Off/Resources/Font/ZaDb"));
  EXPECT_TRUE(d.messages.warnings.empty()) << d.messages.warnings.front();
}

TEST(ButtonBoxes, BrokenInputGivesTheWarningOrTheDefaults) {
  FormPdf p;
  int noFont = p.widget("/FT /Btn /Rect [0 0 20 20] /DA (0 0 1 rg)");
  int noDa = p.widget("/FT /Btn /Rect [0 0 20 20]");
  // A broken /Opt stops the build: the warning, the widget (which has /AP) kept.
  int parent = p.object("");
  int badOpt = p.widget("/Parent " + std::to_string(parent) + " 0 R /Rect [0 0 20 20] /DA (/Helv 9 Tf 0 g) "
                        "/AP << /N << /Off 5 0 R >> >>");
  p.b.objects[parent - 1] = "<< /FT /Btn /Ff 49152 /Opt [(a) (b)] /Kids [" + std::to_string(badOpt) + " 0 R] >>";
  int badCheck = p.widget("/FT /Btn /Opt 7 /Parent << /Kids [] /Opt 5 >> /Rect [0 0 20 20] /AP << /N << >> >>");
  int oddMk = p.widget("/FT /Btn /Ff 32768 /Rect [0 0 20 20] /MK << /BG 7 /BC (x) /CA 3 /R (a) >>");
  int mkNumber = p.widget("/FT /Btn /Rect [0 0 20 20] /MK 5");
  int hugeBorder = p.widget("/FT /Btn /Ff 32768 /Rect [0 0 20 20] /MK << /BC [0] /BG [1] /CA (l) >> /BS << /W 99999999999999999999999999.0 >>");
  int negBorder = p.widget("/FT /Btn /Rect [0 0 20 20] /MK << /BC [0] /BG [1] >> /BS << /W -5 >>");
  // A /Parent chain that loops: the widget's own entries are enough.
  int loop = p.object("");
  int cyclic = p.widget("/FT /Btn /Ff 0 /Parent " + std::to_string(loop) + " 0 R /Rect [0 0 20 20]");
  p.b.objects[loop - 1] = "<< /Parent " + std::to_string(loop) + " 0 R /Kids [" + std::to_string(cyclic) + " 0 R] >>";
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  kx::pdf_dirty_obj(d.ctx, d.obj(badOpt));
  kx::pdf_dirty_obj(d.ctx, d.obj(badCheck));
  int kept = d.loadPage();
  EXPECT_EQ(kept, 9);
  EXPECT_TRUE(d.hasWarning("pdf_update_radio_appearance failed"));
  EXPECT_TRUE(d.hasWarning("update_checkbox_appearance failed"));
  EXPECT_EQ(d.text(d.get(badOpt, "DA")), "/ZaDb 0 Tf 0.000000 g");   // rewritten before the failure
  EXPECT_EQ(d.keys(d.get(badOpt, "AP/N")), (std::vector<std::string>{"Off"}));
  EXPECT_FALSE(kx::pdf_obj_is_dirty(d.ctx, d.obj(badOpt)));   // the routine returned: the mark is spent
  // A DA without a font is replaced and the box built.
  EXPECT_EQ(d.text(d.get(noFont, "DA")), "/ZaDb 0 Tf 0 0 0 rg");
  EXPECT_EQ(d.text(d.get(noDa, "DA")), "/ZaDb 0 Tf 0 0 0 rg");
  for (int w : {noFont, noDa, oddMk, mkNumber, hugeBorder, negBorder, cyclic})
    EXPECT_EQ(d.keys(d.get(w, "AP/N")).size(), 2u) << w;
  // /MK entries of wrong kinds: no colours, the check mark, no rotation.
  EXPECT_EQ(state(d, oddMk, "Off"), "");
  EXPECT_EQ(state(d, oddMk, "Yes").substr(0, 24), "q\nQ\nq\n0 0 0 rg\n6 10.25 m");
  EXPECT_EQ(d.numbers(d.get(oddMk, "AP/N/Off/Matrix")), (std::vector<float>{1, 0, 0, 1, 0, 0}));
  // The widths are written as they are read; the numbers stay finite.
  EXPECT_EQ(state(d, hugeBorder, "Off").find("nan"), std::string::npos);
  EXPECT_EQ(state(d, hugeBorder, "Off").find("inf"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Push buttons.

TEST(ButtonPush, BevelledButtonWithBorderAndCentredCaption) {
  FormPdf p;
  int bevel = p.widget("/FT /Btn /Ff 65536 /Rect [50 50 150 70] /DA (/Helv 12 Tf 0 g) "
                       "/MK << /BG [1 1 1] /BC [0 0 1] /CA (OK) >> /BS << /S /B /W 1 >>");
  int inset = p.widget("/FT /Btn /Ff 65536 /Rect [50 80 150 100] /MK << /BG [0.5] >> /BS << /S /I /W 2 >>");
  int plain = p.widget("/FT /Btn /Ff 65536 /Rect [50 110 150 130] /MK << /BC [1 0 0] >> /BS << /W 3 >>");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  EXPECT_EQ(d.loadPage(), 3);
  std::string got = state(d, bevel, "");
  const std::string shapes =
      "1 1 1 rg\n0 0 100 20 re\nf\n"
      "1 g\n1 1 m\n1 19 l\n99 19 l\n98 18 l\n2 18 l\n2 2 l\nf\n"
      ".75 .75 .75 rg\n99 19 m\n99 1 l\n1 1 l\n2 2 l\n98 2 l\n98 18 l\nf\n"
      "0 0 1 RG\n1 w\n.5 .5 99 19 re\ns\n"
      "q\n2 2 96 16 re\nW\nn\nBT\n/Helv 12 Tf 0 g\n";
  ASSERT_EQ(got.substr(0, shapes.size()), shapes);
  // The caption is centred by Helvetica's own widths: O 778, K 667, so 17.34 at 12.
  std::vector<float> tm = operands(got, "Tm");
  ASSERT_EQ(tm.size(), 6u) << got;
  EXPECT_FLOAT_EQ(tm[4], (100 - 17.34f) / 2);
  EXPECT_GT(tm[5], 0);
  EXPECT_LT(tm[5], 10);
  EXPECT_NE(got.find("\n(OK) Tj\nET\nQ\n"), std::string::npos);
  // The caption's font is in the form's resources (the form's /DR).
  EXPECT_TRUE(d.get(bevel, "AP/N/Resources/Font/Helv"));

  EXPECT_EQ(state(d, inset, ""),
            ".5 g\n0 0 100 20 re\nf\n"
            ".33 g\n2 2 m\n2 18 l\n98 18 l\n96 16 l\n4 16 l\n4 4 l\nf\n"
            ".66 g\n98 18 m\n98 2 l\n2 2 l\n4 4 l\n96 4 l\n96 16 l\nf\n");
  // The border stroke lies wholly inside the form: b/2 from each edge.
  EXPECT_EQ(state(d, plain, ""), "1 0 0 RG\n3 w\n1.5 1.5 97 17 re\ns\n");
}

TEST(ButtonPush, CaptionSizeTextAndTurn) {
  FormPdf p;
  int autoSize = p.widget("/FT /Btn /Ff 65536 /Rect [0 0 100 20] /DA (/Helv 0 Tf 0 g) /MK << /CA (Go) >>");
  int tiny = p.widget("/FT /Btn /Ff 65536 /Rect [0 0 100 4] /DA (/Helv 0 Tf 0 g) /MK << /CA (Go) >>");
  int utf16 = p.widget("/FT /Btn /Ff 65536 /Rect [0 30 100 50] /DA (/Helv 10 Tf 0 g) /MK << /CA <FEFF0047006F00E9> >>");
  int zero = p.widget("/FT /Btn /Ff 65536 /Rect [0 60 100 80] /DA (/Helv 10 Tf 0 g) /MK << /CA <41004229> >>");
  int turned = p.widget("/FT /Btn /Ff 65536 /Rect [0 90 20 190] /DA (/Helv 10 Tf 0 g) /MK << /CA (Go) /R 90 >>");
  int noCaption = p.widget("/FT /Btn /Ff 65536 /Rect [0 200 20 220] /DA (/Helv 10 Tf 0 g) /MK << /CA 5 >>");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  EXPECT_EQ(d.loadPage(), 6);

  // An automatic size takes the one-line field size: the inner height 16 over the line height.
  std::smatch m;
  std::string a = state(d, autoSize, "");
  ASSERT_TRUE(std::regex_search(a, m, std::regex("\n/Helv ([0-9]+) Tf 0 g\n"))) << a;
  int size = std::stoi(m[1]);
  EXPECT_GE(size, 10);
  EXPECT_LE(size, 20);
  // A button too low for any text still gets a Tf.
  EXPECT_NE(state(d, tiny, "").find("\n/Helv 4 Tf 0 g\n"), std::string::npos);

  // A UTF-16 caption is written in the font's encoding; a zero byte is kept.
  EXPECT_NE(state(d, utf16, "").find("\n(Go\xE9) Tj\n"), std::string::npos);
  EXPECT_NE(state(d, zero, "").find("\n(A\\000B\\)) Tj\n"), std::string::npos);
  // Turned a quarter: the form is 20 x 100 in its own space, the caption centred there.
  EXPECT_EQ(d.numbers(d.get(turned, "AP/N/BBox")), (std::vector<float>{0, 0, 100, 20}));
  EXPECT_EQ(d.numbers(d.get(turned, "AP/N/Matrix")), (std::vector<float>{0, 1, -1, 0, 20, 0}));
  std::vector<float> tm = operands(state(d, turned, ""), "Tm");
  ASSERT_EQ(tm.size(), 6u);
  EXPECT_GT(tm[4], 40);   // centred along 100, not along 20
  // A caption that is no string writes an empty text.
  EXPECT_NE(state(d, noCaption, "").find("\n() Tj\n"), std::string::npos);
}
