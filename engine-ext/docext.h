// The per-document side record of the engine extensions: part of the core every stage
// shares (see kx.h), holding what each stage keeps per document.
#pragma once
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kx.h"

namespace kx {

// A font file read for the Korean font resources (fonts/): the font the writer measures
// (face 0, glyph bounding boxes; the built-in face without) and the file's family name
// without spaces ("" for the built-in face).
struct korean_font_source {
  fz_font *font;
  char family[32];
};

struct doc_ext {
  // Entry kinds the system set itself ('a' or 'm'; 0 where it set none), indexed by
  // object number.
  std::vector<char> kinds;
  // The document was opened through the security-handler alias.
  bool opened_with_alias = false;
  // Run for each annotation record while a page's records load (none until installed).
  pdf_appearance_hook *appearance_hook = nullptr;
  // Dictionaries marked changed (each holds one reference of the set's own): the
  // appearance hook rebuilds their appearance at the next page load.
  std::unordered_set<pdf_obj *> changed;
  // Source objects (number, generation) of fonts loaded from this document's font
  // dictionaries, by font; each font is held by one reference of the table's own, so its
  // address cannot pass to another font while the entry lives.
  std::unordered_map<fz_font *, std::pair<int, int>> font_sources;
  // Something in the document was changed by the system (an appearance was stored).
  bool modified = false;
  // Font files read for the Korean font resources of the document's pages ("" for the
  // built-in face), each loaded once; the record holds one reference to each font.
  struct korean_font_file {
    std::string path;
    korean_font_source source;
  };
  std::vector<korean_font_file> korean_fonts;
  // Font objects the appearances made (base-14 fonts for /DA names no resource holds, and
  // the fonts a value is drawn in when its /DA's font cannot show it), by what they hold
  // (kind, encoding and base font): object numbers, made once.
  std::unordered_map<std::string, int> annot_fonts;
  // The warnings about fonts that could not show a value already given ("font (X) cannot
  // show the value: drawn in Y"): each is given once a document.
  std::unordered_set<std::string> font_warnings;
  // Direct dictionaries and arrays of /DR that appearance forms take over, each shared by
  // reference: the object number of a copy, by the entry (checked against the entry's
  // contents at each use, so a /DR entry that changed gets a new copy).
  std::unordered_map<pdf_obj *, int> dr_copies;
  // System font files read for this document's fonts (the Korean font resources and the
  // substitutes of its non-embedded fonts), each read once; the record holds one
  // reference to each file's data and every font made from it holds its own.
  struct font_file {
    std::string path;
    fz_buffer *data;
  };
  std::vector<font_file> font_files;
  // Object streams that are not read whole (see objstm.cpp): the engine loads their objects.
  std::unordered_set<int> streams_left_to_engine;
  // Checking builds only (objstm.cpp): a second document over the same bytes whose
  // objects only the engine loads, to compare the system's loading with; opened once.
  pdf_document *engine_twin = nullptr;
  bool engine_twin_tried = false;
  // A page load is running the appearance hook (kx::pdf_load_annots).
  bool annot_load_running = false;
  // What the check-box and radio-button routines read of a whole button field (each
  // kid's on-state name and whether it shows its on state), by the field's object number.
  // A field is read once per page load and only used within that load, which empties the
  // table when it ends: the routines change only their own widget, in agreement with what
  // was read. A field's kids are the widgets its /Kids lists, then (for a radio group not
  // in unison) those that name it as /Parent without being listed, in page order.
  struct button_group {
    std::unordered_map<int, int> place;       // a kid's object number -> its first place
    std::vector<std::string> names;           // each kid's on-state name
    std::vector<char> named;                  // 0 where the name could not be made (a broken /Opt)
    std::vector<char> wants_on;               // 1 where /AS, or /V without /AS, says on
    int first_on = -1;                        // the first place that wants on, -1 for none
    bool apart = false;                       // a radio group not in unison: names apart, one kid on
  };
  std::unordered_map<int, button_group> button_groups;
  // The widgets of the document's pages by the object number of the field they name as
  // /Parent (kept references, in page order): a radio group's kids that its /Kids may not
  // list. Made once, at the first radio group read; a widget added to or deleted from a
  // page forgets it (forget_parent_kids).
  std::unordered_map<int, std::vector<pdf_obj *>> parent_kids;
  bool parent_kids_made = false;
};

// Releases what the record holds and forgets it (the document itself is not touched).
void release_doc_ext(fz_context *ctx, pdf_document *doc);
// Drops the widgets by parent (doc_ext::parent_kids): the next radio group read makes them anew.
void forget_parent_kids(fz_context *ctx, doc_ext *ext);

}  // namespace kx
