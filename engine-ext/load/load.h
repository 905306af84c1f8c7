// Stage load: reading documents. Files, the system's own object loading, the entry
// kinds of the cross-reference table, opening (with the security-handler alias) and
// passwords, and the page tree as it exists in the file.
//
// May include: kx.h, docext.h. The stages in order: core, load, fonts, draw, annot,
// appearance, write (see kx.h).
#pragma once

#include "kx.h"

namespace kx {

// ---------------------------------------------------------------------------------------
// Cross-reference entry kinds (xref.cpp). Besides the engine's 0, 'f', 'n' and 'o':
constexpr char XREF_KIND_STORED = 'a';     // stored through kx::pdf_update_object
constexpr char XREF_KIND_MODIFIED = 'm';   // taken over into the incremental section / marked

// Stores obj as object num; the entry's kind becomes 'a'.
void pdf_update_object(fz_context *ctx, pdf_document *doc, int num, pdf_obj *obj);
// Takes object num over into the incremental section; the copy's kind becomes 'm' unless 'a'.
void pdf_xref_ensure_incremental_object(fz_context *ctx, pdf_document *doc, int num);
// Marks object num changed in memory (kind 'm').
void pdf_mark_object_modified(fz_context *ctx, pdf_document *doc, int num);
// Creates a new indirect object holding obj (stored through kx::pdf_update_object).
pdf_obj *pdf_add_object(fz_context *ctx, pdf_document *doc, pdf_obj *obj);
// The kind of entry num as the system sees it: 0, 'f', 'n', 'o', 'a' or 'm'.
char pdf_xref_kind(fz_context *ctx, pdf_document *doc, int num);
// The kinds of entries 0 .. len - 1 at once, into kinds (len bytes).
void pdf_xref_kinds(fz_context *ctx, pdf_document *doc, char *kinds, int len);
// When the engine takes an object over into the incremental section itself, the older
// section keeps a deep copy of its former state (for undoing, which the system never
// does; the system's own takeover keeps none). Drops every such copy.
void pdf_drop_older_copies(fz_context *ctx, pdf_document *doc);
// Reads every object that the cross-reference table lists once, so that damage for which
// the engine rebuilds the table is repaired now, before anything holds on to objects, and
// not in the middle of a later walk or write. Free entries and numbers no section lists
// hold nothing and are not asked for. Objects that cannot be read are skipped; nothing is
// thrown.
void pdf_load_all_objects(fz_context *ctx, pdf_document *doc);
// Loads object num, when it is not loaded yet, without the engine's lexer (objstm.cpp): an
// object in an object stream with all of that stream's objects, from its data decoded
// whole; a plain object from the input's bytes at hand. Whatever is out of the ordinary is
// left to the engine's loading. Never throws; reports nothing.
void load_object_quickly(fz_context *ctx, pdf_document *doc, int num);

// ---------------------------------------------------------------------------------------
// Page tree (pagetree.cpp). The root's /Count is never trusted: pages are counted by
// walking the tree over objects that exist, with cycles cut.
struct page_list {
  int count = 0;
  pdf_obj **refs = nullptr;    // page objects in document order (kept references)
  unsigned char *repeated = nullptr;   // per page: 1 when an earlier page is the same object
};
// Walks the page tree; on success fills list (release with drop_page_list).
void load_page_list(fz_context *ctx, pdf_document *doc, page_list *list);
void drop_page_list(fz_context *ctx, page_list *list);
// The value of key on a page, or on the nearest page-tree node above it (through /Parent)
// that has the key; null when none has one. The walk ends at an object that is no
// dictionary, and after MAX_PAGE_TREE_DEPTH nodes (no real tree is that deep; a /Parent
// chain that loops is cut there).
constexpr int MAX_PAGE_TREE_DEPTH = 1024;
pdf_obj *page_tree_inherited(fz_context *ctx, pdf_obj *page, pdf_obj *key);
// The page's /Rotate as inherited through the page tree (0 when no node has one),
// brought into 0..359 and snapped to the nearest quarter turn: 0, 90, 180, 270 or 360.
// The nearest node with the key decides, as in the engine: a value there that is no
// number gives 0, whatever the nodes above it hold.
int page_effective_rotation(fz_context *ctx, pdf_obj *page);
int snap_rotation(int r);
// A /Rotate value as a snapped rotation: a number read as the engine reads it as an
// integer (a real rounded: 44.6 gives 45, so 90), then snapped; 0 for anything else.
int rotate_entry_rotation(fz_context *ctx, pdf_obj *value);

// The page tree as the writer writes it: the tree as walked. Every walked node lists the
// entries the walk took and counts the pages under it; every page is written as a page
// (/Type /Page, no /Kids); a page object listed again, written directly into /Kids or
// typed as something else is written as a copy under a new number (first_new and up),
// and so is a new root when the catalog's /Pages is a single page.
struct page_tree_object {
  int num;           // the object number written
  pdf_obj *obj;      // kept: a node as written, or a direct page; null for a page numbered from
  int from;          // the page object written (as a copy) when obj is null
  bool page;         // a page: written as a copy that says /Type /Page
};
struct page_tree_patch {
  int count;
  page_tree_object *objs;
  int added;         // how many of the numbers are new (first_new and up)
};
// Fills a zeroed patch; drop it with drop_page_tree_patch.
void make_page_tree_patch(fz_context *ctx, pdf_document *doc, int first_new, page_tree_patch *patch);
void drop_page_tree_patch(fz_context *ctx, page_tree_patch *patch);
// The object to write for one entry of the patch (a new reference, made for this use).
pdf_obj *page_tree_written_object(fz_context *ctx, pdf_document *doc, const page_tree_object &o);

// ---------------------------------------------------------------------------------------
// Files (file_input.cpp).

// A seekable stream over a file that keeps the last blocks it read in memory and serves
// reads and seeks within them without asking the file (the engine's file stream for what
// is not a regular file).
fz_stream *open_file_cached(fz_context *ctx, const char *path);

// ---------------------------------------------------------------------------------------
// Opening, the security handler alias and password kind (crypt.cpp, alias_stream.cpp).

// Opens a PDF file with a fresh side record whose appearance hook is hook. A plain open is
// tried first; only when it fails because the encryption dictionary names the alias
// handler "WystanEnc" is the file reopened through an input stream that presents that name
// as "Standard" (same length, offsets kept). The system opens every document through
// kx::pdf_open_document (appearance/appearance.h), which gives it the appearance hook.
pdf_document *open_pdf_file(fz_context *ctx, const char *path, pdf_appearance_hook *hook);
// True when the document was opened through the alias.
bool pdf_opened_with_alias(pdf_document *doc);
// -2 not encrypted, 1 owner password, 0 user password, -1 neither.
int pdf_password_kind(fz_context *ctx, pdf_document *doc, const char *password);

}  // namespace kx
