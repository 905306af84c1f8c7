// Result codes and shared types of the document layer.
#pragma once

#include "annot/annot.h"

enum Korvex_Result {
  KORVEX_OK = 0,
  KORVEX_ERR_FAILED = 1,
  KORVEX_ERR_NULL = 4,
  KORVEX_ERR_WIDGET_CONTENTS = 10,
  KORVEX_ERR_PAGE_OBJECT = 55,
  KORVEX_ERR_NO_CONTEXT = 100,
  KORVEX_ERR_PASSWORD = 105,
  KORVEX_ERR_PAGE_NOT_LOADED = 200,
  KORVEX_ERR_PAGE_LOAD = 201,
  KORVEX_ERR_FIELD_HEAD = 206,
  KORVEX_ERR_NO_RECORD = 301,
  KORVEX_ERR_WIDGET_CREATE = 304,
  KORVEX_ERR_REPLY_NO_RECORD = 403,
};

// Files larger than this are "large" (20 MiB).
constexpr long long KORVEX_LARGE_FILE_SIZE = 20971520;

// The box of a page that has no usable /CropBox or /MediaBox (US letter).
constexpr fz_rect KORVEX_DEFAULT_PAGE_BOX = {0, 0, 612, 792};

// Layer messages go to standard error as the text, then a separate line feed; a message
// that ends in a line feed of its own is thus followed by an empty line.
void KorvexMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A program that writes the messages its own way gives a writer, which then gets each
// message's text instead (null: standard error as above). Returns the writer it replaces.
typedef void KorvexMessageWriter(const char *text);
KorvexMessageWriter *KorvexSetMessageWriter(KorvexMessageWriter *writer);

// Annotation type codes of the layer. 0..24 are the engine's subtypes; 40..45 are the
// layer's own codes for subtypes with an intent; 46 and 47 are the engine extensions'.
enum Korvex_AnnotType {
  KORVEX_ANNOT_UNKNOWN = -1,
  KORVEX_ANNOT_TEXT = 0,
  KORVEX_ANNOT_LINK = 1,
  KORVEX_ANNOT_FREETEXT = 2,
  KORVEX_ANNOT_LINE = 3,
  KORVEX_ANNOT_SQUARE = 4,
  KORVEX_ANNOT_CIRCLE = 5,
  KORVEX_ANNOT_POLYGON = 6,
  KORVEX_ANNOT_POLYLINE = 7,
  KORVEX_ANNOT_HIGHLIGHT = 8,
  KORVEX_ANNOT_UNDERLINE = 9,
  KORVEX_ANNOT_SQUIGGLY = 10,
  KORVEX_ANNOT_STRIKEOUT = 11,
  KORVEX_ANNOT_STAMP = 12,
  KORVEX_ANNOT_CARET = 13,
  KORVEX_ANNOT_INK = 14,
  KORVEX_ANNOT_POPUP = 15,
  KORVEX_ANNOT_FILEATTACHMENT = 16,
  KORVEX_ANNOT_SOUND = 17,
  KORVEX_ANNOT_MOVIE = 18,
  KORVEX_ANNOT_WIDGET = 19,
  KORVEX_ANNOT_SCREEN = 20,
  KORVEX_ANNOT_PRINTERMARK = 21,
  KORVEX_ANNOT_TRAPNET = 22,
  KORVEX_ANNOT_WATERMARK = 23,
  KORVEX_ANNOT_3D = 24,
  KORVEX_ANNOT_FREETEXT_CALLOUT = 40,
  KORVEX_ANNOT_LINE_DIMENSION = 41,
  KORVEX_ANNOT_LINE_ARROW = 42,
  KORVEX_ANNOT_POLYGON_DIMENSION = 43,
  KORVEX_ANNOT_POLYGON_CLOUD = 44,
  KORVEX_ANNOT_POLYLINE_DIMENSION = 45,
  KORVEX_ANNOT_HANDWRITE = kx::FZ_ANNOT_HANDWRITE,
  KORVEX_ANNOT_REDACT = kx::FZ_ANNOT_REDACT,
};

// Intent codes of an /IT entry.
enum Korvex_IntentCode {
  KORVEX_INTENT_NONE = 0,
  KORVEX_INTENT_FREETEXT_CALLOUT = 1,
  KORVEX_INTENT_FREETEXT_TYPEWRITER = 2,
  KORVEX_INTENT_LINE_ARROW = 3,
  KORVEX_INTENT_LINE_DIMENSION = 4,
  KORVEX_INTENT_POLYGON_CLOUD = 5,
  KORVEX_INTENT_POLYLINE_DIMENSION = 6,
  KORVEX_INTENT_POLYGON_DIMENSION = 7,
};

// Widget types: the engine extensions' numbering (not the stock engine's); -1 in a record
// that is not a widget.
enum Korvex_WidgetType {
  KORVEX_WIDGET_NONE = -1,
  KORVEX_WIDGET_PUSHBUTTON = kx::PDF_WIDGET_TYPE_PUSHBUTTON,
  KORVEX_WIDGET_CHECKBOX = kx::PDF_WIDGET_TYPE_CHECKBOX,
  KORVEX_WIDGET_RADIOBUTTON = kx::PDF_WIDGET_TYPE_RADIOBUTTON,
  KORVEX_WIDGET_TEXTFIELD = kx::PDF_WIDGET_TYPE_TEXT,
  KORVEX_WIDGET_LISTBOX = kx::PDF_WIDGET_TYPE_LISTBOX,
  KORVEX_WIDGET_COMBOBOX = kx::PDF_WIDGET_TYPE_COMBOBOX,
  KORVEX_WIDGET_SIGNATURE = kx::PDF_WIDGET_TYPE_SIGNATURE,
};

// Line endings written to /LE.
enum Korvex_LineEnding {
  KORVEX_LE_SQUARE = 0,
  KORVEX_LE_CIRCLE = 1,
  KORVEX_LE_DIAMOND = 2,
  KORVEX_LE_OPEN_ARROW = 3,
  KORVEX_LE_CLOSED_ARROW = 4,
  KORVEX_LE_NONE = 5,
  KORVEX_LE_BUTT = 6,
  KORVEX_LE_R_OPEN_ARROW = 7,
  KORVEX_LE_R_CLOSED_ARROW = 8,
  KORVEX_LE_SLASH = 9,
};

// Colours are 0xAARRGGBB; this value (no alpha byte) means "no colour".
constexpr int KORVEX_NO_COLOR = 0xFFFFFF;

// Annotation flags (/F) of new annotations: markup annotations and widgets are printed;
// popups are printed and neither zoom nor rotate with the page.
constexpr int KORVEX_ANNOT_FLAGS = PDF_ANNOT_IS_PRINT;
constexpr int KORVEX_POPUP_FLAGS = PDF_ANNOT_IS_PRINT | PDF_ANNOT_IS_NO_ZOOM | PDF_ANNOT_IS_NO_ROTATE;
