// The layer's form widgets: creating check boxes, radio buttons, text fields and signature
// widgets as form fields with unique names, the refused operations and their messages,
// field flags on the field's head and the rebuild they cause at the next page load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Korvex_Annot_CheckBox.h"
#include "Korvex_Annot_RadioButton.h"
#include "Korvex_Annot_TextField.h"
#include "Korvex_Annot_Widget.h"
#include "Korvex_Document.h"
#include "Korvex_Page.h"
#include "appearance/appearance.h"
#include "kx_text.h"
#include "layer_file.h"
#include "pdf_fixture.h"
#include "test_util.h"

using kxt::PdfBuilder;

namespace {

// Catalog 1 (with /AcroForm 4 0 R unless form is empty), page tree 2, page 3 listing
// `annots`, the form 4; other objects from 5 on.
struct WidgetPdf {
  // Objects are numbered from 1 in the order they are added, so b.objects[n - 1] holds object n;
  // the tests below rely on this when they fill a placeholder after reserving its number.
  PdfBuilder b;
  // An empty string means no form at all: build then leaves /AcroForm out of the catalog.
  std::string form = "<< /Fields [] >>";
  std::string annots;
  WidgetPdf() {
    // Reserves object 1 for the catalog, which build fills because its /AcroForm entry depends on
    // form.
    b.add("");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // Objects 3 and 4 are reserved here and filled by build, so annots and form can be set after
    // construction and every object added by object() gets a number from 5 on.
    b.add("");
    b.add("");
  }
  int object(const std::string &body) { return b.add(body); }
  // Writes the three reserved objects from the current form and annots just before serializing, so
  // it can follow any number of object() calls.
  std::string build() {
    b.objects[0] = form.empty() ? "<< /Type /Catalog /Pages 2 0 R >>" : "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>";
    b.objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [" + annots + "] >>";
    // Object 4 is still written, as an empty dictionary, when there is no form, so the numbers of
    // later objects do not move.
    b.objects[3] = form.empty() ? "<< >>" : form;
    return b.build();
  }
};

// A document opened through the layer with page 0 loaded.
struct LayerDoc : kxt::LayerFile {
  Korvex_Page *page = nullptr;

  explicit LayerDoc(const std::string &bytes) : LayerFile(bytes) {
    // The page is loaded only when opening and listing pages both succeeded and page 0 exists;
    // otherwise page stays null or unloaded.
    if (listPages() && (page = doc.GetPage(0, false))) page->LoadPage();
  }
  // Requires the page to be loaded, not only to exist.
  bool ok() const { return page && page->isLoaded; }
  // Looked up through the trailer on each call, so a form the layer makes after opening is found
  // too.
  pdf_obj *form() { return pdf_dict_getp(doc.ctx, pdf_trailer(doc.ctx, doc.doc), "Root/AcroForm"); }
  std::string text(pdf_obj *s) { return kxt::bytesOf(doc.ctx, s); }
  std::string name(pdf_obj *n) { return kxt::nameOf(doc.ctx, n); }
  // Counts the entries of the page dictionary's /Annots; pageObj is resolved first because it may
  // be a reference.
  int annotsLength() {
    return pdf_array_len(doc.ctx, pdf_dict_get(doc.ctx, pdf_resolve_indirect(doc.ctx, page->pageObj), PDF_NAME(Annots)));
  }
  // Counts the engine's annotation records on the loaded page, which is a separate list from
  // /Annots; the failure test checks that both are empty.
  int records() {
    int n = 0;
    for (kx::pdf_annot *a = kx::pdf_first_annot(doc.ctx, page->page); a; a = kx::pdf_next_annot(doc.ctx, a)) n++;
    return n;
  }
  // Compares each collected engine error as a whole message, not as a substring.
  bool hasError(const std::string &e) const {
    for (const std::string &s : messages.errors)
      if (s == e) return true;
    return false;
  }
};

// The /T of a new widget of a type on a document whose /Fields holds the given entries.
std::string newName(int type, const std::string &fields) {
  WidgetPdf p;
  // An empty list drops the form entirely, so the case with no /Fields also covers a document
  // without /AcroForm.
  p.form = fields.empty() ? "" : "<< /Fields [" + fields + "] >>";
  LayerDoc d(p.build());
  // Setup failures return marker strings instead of asserting, so the case loop reports them as a
  // wrong name next to that case's fields.
  if (!d.ok()) return "<no document>";
  // The type is passed as given, so values outside the known widget kinds reach Create too.
  Korvex_Annot_Widget w(d.doc.doc, d.page->page, 0, type, &d.doc);
  if (w.Create() != KORVEX_OK) return "<failed>";
  return d.text(pdf_dict_get(d.ctx(), d.dict(&w), PDF_NAME(T)));
}

}  // namespace

TEST(KorvexWidget, NewTextFieldOnADocumentWithoutForm) {
  WidgetPdf p;
  p.form = "";
  LayerDoc d(p.build());
  ASSERT_TRUE(d.ok());
  Korvex_Annot_TextField field(d.doc.doc, d.page->page, 0, &d.doc);
  ASSERT_EQ(field.Create(), KORVEX_OK);
  pdf_obj *w = d.dict(&field);
  ASSERT_TRUE(w);
  // With no form there are no taken names, so the first text field gets number 0.
  EXPECT_EQ(d.text(pdf_dict_get(d.ctx(), w, PDF_NAME(T))), "TextField0");
  EXPECT_EQ(d.name(pdf_dict_get(d.ctx(), w, PDF_NAME(FT))), "Tx");
  EXPECT_EQ(pdf_to_int(d.ctx(), pdf_dict_get(d.ctx(), w, PDF_NAME(Ff))), 12582912);
  EXPECT_EQ(pdf_to_int(d.ctx(), pdf_dict_get(d.ctx(), w, PDF_NAME(F))), 4);
  EXPECT_EQ(d.name(pdf_dict_get(d.ctx(), w, PDF_NAME(Subtype))), "Widget");
  EXPECT_EQ(field.GetWidgetType(), KORVEX_WIDGET_TEXTFIELD);
  EXPECT_EQ(field.GetAnnotRecord()->widget_type, KORVEX_WIDGET_TEXTFIELD);
  // The form is made with the widget in /Fields.
  pdf_obj *fields = pdf_dict_get(d.ctx(), d.form(), PDF_NAME(Fields));
  ASSERT_EQ(pdf_array_len(d.ctx(), fields), 1);
  // Pointer equality: /Fields holds a reference to the very object the widget's record resolves
  // to.
  EXPECT_EQ(pdf_resolve_indirect(d.ctx(), pdf_array_get(d.ctx(), fields, 0)), w);
  // A default appearance its appearance can be built from, with the font in the form.
  EXPECT_EQ(d.text(pdf_dict_get(d.ctx(), w, PDF_NAME(DA))), "/Helv 0 Tf 0 g");
  pdf_obj *helv = pdf_dict_getp(d.ctx(), d.form(), "DR/Font/Helv");
  // The font goes into the form's resources as its own indirect object rather than inline.
  EXPECT_TRUE(pdf_is_indirect(d.ctx(), helv));
  EXPECT_EQ(d.name(pdf_dict_get(d.ctx(), helv, PDF_NAME(BaseFont))), "Helvetica");
  EXPECT_EQ(d.name(pdf_dict_get(d.ctx(), helv, PDF_NAME(Encoding))), "WinAnsiEncoding");
  // The widget is also listed in the page's /Annots.
  EXPECT_EQ(d.annotsLength(), 1);
}

TEST(KorvexWidget, NewFieldsOfEachKind) {
  WidgetPdf p;
  // The form brings a default appearance and an existing /SigFlags, to show which fields take the
  // appearance over and how the flags are combined.
  p.form = "<< /Fields [] /DA (/Cour 9 Tf 1 g) /SigFlags 1 >>";
  LayerDoc d(p.build());
  ASSERT_TRUE(d.ok());
  Korvex_Annot_TextField text(d.doc.doc, d.page->page, 0, &d.doc);
  Korvex_Annot_RadioButton radio(d.doc.doc, d.page->page, 0, &d.doc);
  Korvex_Annot_CheckBox check(d.doc.doc, d.page->page, 0, &d.doc);
  Korvex_Annot_Widget signature(d.doc.doc, d.page->page, 0, KORVEX_WIDGET_SIGNATURE, &d.doc);
  Korvex_Annot_Widget push(d.doc.doc, d.page->page, 0, KORVEX_WIDGET_PUSHBUTTON, &d.doc);
  // All are created on the same page, one after another, and each adds to the same /Fields.
  for (Korvex_Annot_Widget *w : std::vector<Korvex_Annot_Widget *>{&text, &radio, &check, &signature, &push})
    ASSERT_EQ(w->Create(), KORVEX_OK);
  fz_context *ctx = d.ctx();
  EXPECT_EQ(d.text(pdf_dict_get(ctx, d.dict(&text), PDF_NAME(DA))), "/Cour 9 Tf 1 g");   // the form's DA
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, d.dict(&radio), PDF_NAME(Ff))), 0xC000);
  EXPECT_EQ(d.text(pdf_dict_get(ctx, d.dict(&radio), PDF_NAME(T))), "RadioButton0");
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, d.dict(&check), PDF_NAME(Ff))), 0);
  EXPECT_EQ(d.name(pdf_dict_get(ctx, d.dict(&check), PDF_NAME(FT))), "Btn");
  // Check boxes get no /DA even though the form has one.
  EXPECT_EQ(pdf_dict_get(ctx, d.dict(&check), PDF_NAME(DA)), nullptr);
  EXPECT_EQ(d.name(pdf_dict_get(ctx, d.dict(&signature), PDF_NAME(FT))), "Sig");
  EXPECT_EQ(d.text(pdf_dict_get(ctx, d.dict(&signature), PDF_NAME(T))), "Signature0");
  // The signature keeps the existing flag 1 and adds 2, giving 1 | 2 = 3.
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, d.form(), PDF_NAME(SigFlags))), 3);
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, d.dict(&push), PDF_NAME(Ff))), 0x10000);
  EXPECT_EQ(d.text(pdf_dict_get(ctx, d.dict(&push), PDF_NAME(T))), "PushButton0");
  // One /Fields entry and one record per created widget.
  EXPECT_EQ(pdf_array_len(ctx, pdf_dict_get(ctx, d.form(), PDF_NAME(Fields))), 5);
  EXPECT_EQ(d.records(), 5);
  // A second check box takes the next number.
  Korvex_Annot_CheckBox second(d.doc.doc, d.page->page, 0, &d.doc);
  ASSERT_EQ(second.Create(), KORVEX_OK);
  // CheckBox0 is taken by check, so the smallest free number is 1.
  EXPECT_EQ(d.text(pdf_dict_get(ctx, d.dict(&second), PDF_NAME(T))), "CheckBox1");
}

TEST(KorvexWidget, UniqueNamesAreTheSmallestNumberNotTaken) {
  // Each case holds a widget type, the /Fields entries as PDF text, and the /T the new widget must
  // get.
  struct Case {
    int type;
    std::string fields;
    std::string want;
  } cases[] = {
      {KORVEX_WIDGET_CHECKBOX, "<< /T (CheckBox0) >> << /T (CheckBox1) >> << /T (CheckBox3) >>", "CheckBox2"},
      {KORVEX_WIDGET_CHECKBOX, "", "CheckBox0"},   // no /Fields at all
      {KORVEX_WIDGET_CHECKBOX, "<< /T (CheckBox1) >>", "CheckBox0"},
      // Nothing after the name, a blank after it, a number followed by other text (2).
      {KORVEX_WIDGET_RADIOBUTTON, "<< /T (RadioButton) >> << /T (RadioButton 1) >> << /T (RadioButton2x) >>",
       "RadioButton0"},
      {KORVEX_WIDGET_RADIOBUTTON, "<< /T (RadioButton0) >> << /T (RadioButton2x) >>", "RadioButton1"},
      {KORVEX_WIDGET_TEXTFIELD, "<< /T (TextField00) >>", "TextField0"},
      {KORVEX_WIDGET_TEXTFIELD,
       "<< /T (TextField0) >> << /T (TextField1) >> << /T (TextField1) >> << /T (TextField2) >>", "TextField3"},
      {KORVEX_WIDGET_TEXTFIELD, "<< /T (TextField-1) >> << /T (TextField0) >>", "TextField1"},
      {KORVEX_WIDGET_TEXTFIELD, "<< /T (TextField99999999999999999999999) >> << /T (TextField0) >>", "TextField1"},
      {KORVEX_WIDGET_TEXTFIELD, "<< /T (TextField+1) >> << /T (TextField0) >>", "TextField2"},
      // Names as UTF-16 text, entries without /T, entries of other kinds.
      {KORVEX_WIDGET_CHECKBOX, "<< /T <FEFF0043006800650063006B0042006F00780030> >> << >> 5 (x)", "CheckBox1"},
      {-3, "<< /T (Unknown0) >>", "Unknown1"},
  };
  // Traced: in the first case 0, 1 and 3 are taken, so 2 is the smallest gap; "TextField00",
  // "TextField-1", the over-long number and "RadioButton2x" take no number, while "TextField+1"
  // counts as 1 and leaves 2 once 0 is taken; the UTF-16 /T reads as CheckBox0 and counts; type -3
  // uses the prefix Unknown.
  for (const Case &c : cases) EXPECT_EQ(newName(c.type, c.fields), c.want) << c.fields;
}

TEST(KorvexWidget, FailedCreateTakesTheWidgetBack) {
  // /Fields that is no array cannot take the new field.
  struct Case {
    // Each case holds the form dictionary, whether /SigFlags must exist after the failed signature
    // creation, and its value then (0 when absent, as pdf_to_int reads a missing entry).
    const char *form;
    bool sigFlagsAfter;
    int sigFlags;
  } cases[] = {
      {"<< /Fields 5 /SigFlags 1 >>", true, 1},
      {"<< /Fields 5 >>", false, 0},   // a /SigFlags the creation added goes again
  };
  for (const Case &c : cases) {
    WidgetPdf p;
    p.form = c.form;
    LayerDoc d(p.build());
    ASSERT_TRUE(d.ok());
    Korvex_Annot_Widget signature(d.doc.doc, d.page->page, 0, KORVEX_WIDGET_SIGNATURE, &d.doc);
    Korvex_Annot_CheckBox check(d.doc.doc, d.page->page, 0, &d.doc);
    // The engine's messages are collected by LayerFile, so what is captured here is only what the
    // layer itself prints.
    testing::internal::CaptureStderr();
    EXPECT_EQ(signature.Create(), KORVEX_ERR_WIDGET_CREATE);
    EXPECT_EQ(check.Create(), KORVEX_ERR_WIDGET_CREATE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");   // no message
    // Nothing is left on the page, and the objects hold no record of a deleted annotation.
    EXPECT_EQ(signature.GetAnnotRecord(), nullptr);
    EXPECT_EQ(check.GetAnnotRecord(), nullptr);
    EXPECT_EQ(d.annotsLength(), 0);
    EXPECT_EQ(d.records(), 0);
    pdf_obj *flags = pdf_dict_get(d.ctx(), d.form(), PDF_NAME(SigFlags));
    EXPECT_EQ(flags != nullptr, c.sigFlagsAfter) << c.form;
    EXPECT_EQ(pdf_to_int(d.ctx(), flags), c.sigFlags) << c.form;
    // The operations that need a record do nothing.
    EXPECT_EQ(check.SetFieldFlags(1), KORVEX_ERR_NO_RECORD);
    // SetRect returns nothing; the call only has to return without a record to write to.
    check.SetRect(fz_make_rect(0, 0, 10, 10));
  }
}

TEST(KorvexWidget, CreateFromAnExistingDictionary) {
  WidgetPdf p;
  // Already a widget with its own /T, and listed in /Fields below.
  int listed = p.object("<< /Type /Annot /Subtype /Widget /FT /Btn /T (mine) /Rect [0 0 10 10] >>");
  p.form = "<< /Fields [" + std::to_string(listed) + " 0 R] >>";
  // In neither /Fields nor the page's /Annots.
  int loose = p.object("<< /Type /Annot /Subtype /Widget /FT /Tx /T (other) /Rect [0 0 10 10] >>");
  LayerDoc d(p.build());
  ASSERT_TRUE(d.ok());
  Korvex_Annot_CheckBox a(d.doc.doc, d.page->page, 0, &d.doc);
  Korvex_Annot_TextField b(d.doc.doc, d.page->page, 0, &d.doc);
  // d.obj hands over a borrowed, resolved dictionary, and the second argument is null.
  EXPECT_EQ(a.CreateFromObj(d.obj(listed), nullptr), KORVEX_OK);
  EXPECT_EQ(b.CreateFromObj(d.obj(loose), nullptr), KORVEX_OK);
  fz_context *ctx = d.ctx();
  // Each keeps its own name; the form lists each once.
  EXPECT_EQ(d.text(pdf_dict_get(ctx, d.dict(&a), PDF_NAME(T))), "mine");
  EXPECT_EQ(d.text(pdf_dict_get(ctx, d.dict(&b), PDF_NAME(T))), "other");
  pdf_obj *fields = pdf_dict_get(ctx, d.form(), PDF_NAME(Fields));
  ASSERT_EQ(pdf_array_len(ctx, fields), 2);
  // Only the loose widget was appended; the listed one was not added a second time, which keeps
  // the length at 2.
  EXPECT_EQ(pdf_resolve_indirect(ctx, pdf_array_get(ctx, fields, 1)), d.obj(loose));
  // /F 4 is added to a dictionary that had no /F.
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, d.dict(&a), PDF_NAME(F))), 4);
}

TEST(KorvexWidget, RefusedOperationsAndTheirMessages) {
  WidgetPdf p;
  // /Contents, /BS and /AP are present so that the test can show the refused setters left them
  // unchanged.
  int field = p.object("<< /Type /Annot /Subtype /Widget /FT /Btn /T (c) /Rect [0 0 10 10] /Contents (text) "
                       "/BS << /W 3 >> /AP << /N << >> >> >>");
  p.annots = std::to_string(field) + " 0 R";
  LayerDoc d(p.build());
  ASSERT_TRUE(d.ok());
  // A /Btn field without /Ff is loaded as a check box widget.
  Korvex_Annot_Widget *w = dynamic_cast<Korvex_Annot_Widget *>(d.page->GetAnnot(0));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->GetWidgetType(), KORVEX_WIDGET_CHECKBOX);
  // Zeroed so that any write by GetContents would show in out[0].
  char16_t out[8] = {};
  testing::internal::CaptureStderr();
  w->SetContents(u"new");
  EXPECT_EQ(w->GetContents(out), KORVEX_ERR_WIDGET_CONTENTS);
  EXPECT_EQ(w->GetContents(nullptr), KORVEX_ERR_WIDGET_CONTENTS);
  w->SetLineWidth(5);
  // -1 is the value returned when the line width is refused.
  EXPECT_EQ(w->GetLineWidth(), -1.0f);
  Korvex_Annot_RadioButton loose(d.doc.doc, d.page->page, 0, &d.doc);
  // An object that was never created, loaded from null.
  EXPECT_EQ(loose.Load(nullptr), KORVEX_ERR_NULL);
  std::string err = testing::internal::GetCapturedStderr();
  // Each refused call prints one message; the line-width ones add a second line naming the
  // border-width method.
  EXPECT_EQ(err,
            "Korvex_Annot_Widget::SetContents, this function cannot use Korvex_Annot_Widget class.\n"
            "Korvex_Annot_Widget::GetContents, this function cannot use Korvex_Annot_Widget class.\n"
            "Korvex_Annot_Widget::GetContents, this function cannot use Korvex_Annot_Widget class.\n"
            "Korvex_Annot_Widget::SetLineWidth, this function cannot use Korvex_Annot_Widget class.\n"
            " use SetBorderWidth()\n"
            "Korvex_Annot_Widget::GetLineWidth, this function cannot use Korvex_Annot_Widget class.\n"
            " use GetBorderWidth()\n"
            "Korvex_Annot_Widget::Load, annot is null.\n");
  // Nothing changed, nothing was written into out.
  EXPECT_EQ(out[0], 0);
  pdf_obj *dict = d.dict(w);
  EXPECT_EQ(d.text(pdf_dict_get(d.ctx(), dict, PDF_NAME(Contents))), "text");
  EXPECT_EQ(pdf_to_int(d.ctx(), pdf_dict_getp(d.ctx(), dict, "BS/W")), 3);
  // The rectangle and the hit test are the annotation's.
  w->SetRect(fz_make_rect(10, 10, 30, 30));
  // (20, 20) lies inside the new rectangle, 10 to 30 on both axes; x = 40 is outside it.
  EXPECT_TRUE(w->HitTest(20, 20, 0));
  EXPECT_FALSE(w->HitTest(40, 20, 0));
}

TEST(KorvexWidget, WidgetTypeNames) {
  const char *want[] = {"PushButton", "CheckBox", "RadioButton", "TextField", "ListBox", "ComboBox", "Signature"};
  // Indices 0 to 6 are the known kinds in this order; anything below or above gives "Unknown".
  for (int i = 0; i < 7; i++) EXPECT_STREQ(WidgetTypeName(i), want[i]);
  EXPECT_STREQ(WidgetTypeName(-1), "Unknown");
  EXPECT_STREQ(WidgetTypeName(7), "Unknown");
}

TEST(KorvexWidget, FieldFlagsGoToTheHeadAndMarkEveryWidget) {
  WidgetPdf p;
  // A field with a named head, an unnamed middle node and two widgets below it.
  int head = p.object("");
  int middle = p.object("");
  int kid1 = p.object("<< /Type /Annot /Subtype /Widget /Parent " + std::to_string(middle) + " 0 R /Rect [0 0 10 10] >>");
  int kid2 = p.object("<< /Type /Annot /Subtype /Widget /Parent " + std::to_string(middle) + " 0 R /Rect [0 0 10 10] >>");
  int kid3 = p.object("<< /Type /Annot /Subtype /Widget /Parent " + std::to_string(head) + " 0 R /Rect [0 0 10 10] >>");
  // The head is object head, stored at index head - 1; it lists itself among its kids to show that
  // the walk below does not loop on it.
  p.b.objects[head - 1] = "<< /FT /Btn /T (group) /Ff 1 /Kids [" + std::to_string(middle) + " 0 R " +
                          std::to_string(kid3) + " 0 R " + std::to_string(head) + " 0 R] >>";   // listed in itself
  p.b.objects[middle - 1] = "<< /Parent " + std::to_string(head) + " 0 R /Kids [" + std::to_string(kid1) + " 0 R " +
                            std::to_string(kid2) + " 0 R] >>";
  // A widget of no named field, and one whose parents loop.
  int orphan = p.object("<< /Type /Annot /Subtype /Widget /FT /Btn /Rect [0 0 10 10] >>");
  int loop = p.object("");
  int looped = p.object("<< /Type /Annot /Subtype /Widget /FT /Btn /Parent " + std::to_string(loop) + " 0 R /Rect [0 0 10 10] >>");
  // loop is its own /Parent, so walking up from looped never reaches a named node.
  p.b.objects[loop - 1] = "<< /Parent " + std::to_string(loop) + " 0 R >>";
  LayerDoc d(p.build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();

  pdf_obj *ref = pdf_new_indirect(ctx, d.doc.doc, kid1, 0);
  // kid1 has no /T; the walk goes up through the unnamed middle to head, the first node with /T,
  // and the key is written there, replacing /Ff 1.
  EXPECT_EQ(SetFieldKey(ctx, d.doc.doc, ref, "Ff", pdf_new_int(ctx, 0x8000)), KORVEX_OK);
  pdf_drop_obj(ctx, ref);
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, d.obj(head), PDF_NAME(Ff))), 0x8000);
  EXPECT_EQ(pdf_dict_get(ctx, d.obj(kid1), PDF_NAME(Ff)), nullptr);
  // Every widget of the field is marked dirty, both those under middle and kid3 directly under
  // head, while the inner nodes stay unmarked.
  for (int leaf : {kid1, kid2, kid3}) EXPECT_TRUE(kx::pdf_obj_is_dirty(ctx, d.obj(leaf))) << leaf;
  EXPECT_FALSE(kx::pdf_obj_is_dirty(ctx, d.obj(middle)));
  EXPECT_FALSE(kx::pdf_obj_is_dirty(ctx, d.obj(head)));

  for (int w : {orphan, looped}) {
    // Cleared so that hasError sees only this iteration's messages.
    d.messages.clear();
    pdf_obj *r = pdf_new_indirect(ctx, d.doc.doc, w, 0);
    // Both the orphan and the loop end in the same error code and message.
    EXPECT_EQ(SetFieldKey(ctx, d.doc.doc, r, "Ff", pdf_new_int(ctx, 1)), KORVEX_ERR_FIELD_HEAD);
    pdf_drop_obj(ctx, r);
    EXPECT_TRUE(d.hasError("cannot find KEY. KEY NAME: Ff")) << w;
  }
  // A very deep field tree is walked without running out of stack; its one leaf is marked.
  pdf_obj *top = pdf_add_new_dict(ctx, d.doc.doc, 1);
  // An extra reference, so the loop can drop the previous node at each step while top stays owned
  // until the end.
  pdf_obj *node = pdf_keep_obj(ctx, top);
  for (int i = 0; i < 20000; i++) {
    pdf_obj *kid = pdf_add_new_dict(ctx, d.doc.doc, 1);
    // Each node gets a /Kids array with a single new dictionary, making a chain 20000 deep that
    // ends in one leaf.
    pdf_array_push(ctx, pdf_dict_put_array(ctx, node, PDF_NAME(Kids), 1), kid);
    pdf_drop_obj(ctx, node);
    node = kid;
  }
  kxt::onSmallStack([&] { MarkFieldTreeDirty(ctx, d.doc.doc, top); });
  // Only the chain's last dictionary has no /Kids, so it alone counts as a leaf.
  EXPECT_TRUE(kx::pdf_obj_is_dirty(ctx, node));
  EXPECT_FALSE(kx::pdf_obj_is_dirty(ctx, top));
  pdf_drop_obj(ctx, node);
  pdf_drop_obj(ctx, top);
}

TEST(KorvexWidget, ChangedFlagsRebuildTheWidgetsAtTheNextLoadOnly) {
  WidgetPdf p;
  // An empty form XObject used for both appearance states, so a rebuilt appearance shows as a
  // different object number.
  int form = p.b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "");
  int box = p.object("<< /Type /Annot /Subtype /Widget /FT /Btn /T (box) /Rect [10 10 30 30] /DA (/Helv 9 Tf 0 g) "
                     "/AP << /N << /Yes " + std::to_string(form) + " 0 R /Off " + std::to_string(form) +
                     " 0 R >> >> /AS /Off >>");
  p.annots = std::to_string(box) + " 0 R";
  LayerDoc d(p.build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  // Reads the object number of the /Yes appearance, looked up again on each call.
  auto onNum = [&] { return pdf_to_num(ctx, pdf_dict_getp(ctx, d.obj(box), "AP/N/Yes")); };
  // Loading did not touch it: it has /AP and no mark.
  EXPECT_EQ(onNum(), form);
  EXPECT_EQ(d.text(pdf_dict_get(ctx, d.obj(box), PDF_NAME(DA))), "/Helv 9 Tf 0 g");

  auto *w = dynamic_cast<Korvex_Annot_CheckBox *>(d.page->GetAnnot(0));
  ASSERT_NE(w, nullptr);
  // box is its own field head (it has /T), so the flags go on it and it gets the dirty mark.
  EXPECT_EQ(w->SetFieldFlags(0), KORVEX_OK);
  // The mark only takes effect when the page loads, so the page is unloaded and loaded again to
  // see the rebuild.
  EXPECT_EQ(d.page->UnloadPage(), KORVEX_OK);
  EXPECT_EQ(d.page->LoadPage(), KORVEX_OK);
  int rebuilt = onNum();
  EXPECT_NE(rebuilt, form);
  // The rebuild also replaces the widget's /DA.
  EXPECT_EQ(d.text(pdf_dict_get(ctx, d.obj(box), PDF_NAME(DA))), "/ZaDb 0 Tf 0.000000 g");
  // The load after that leaves it as it is.
  EXPECT_EQ(d.page->UnloadPage(), KORVEX_OK);
  EXPECT_EQ(d.page->LoadPage(), KORVEX_OK);
  // The same number again: the first rebuild cleared the mark.
  EXPECT_EQ(onNum(), rebuilt);
}
