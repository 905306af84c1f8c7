// The file a user opens, without the window: the full path it is remembered under, and
// why it cannot be shown, in words for the user.
#pragma once
#include <string>

// A path as the reader keeps it: made absolute from the current folder, as the path was
// meant when the file was opened. "." components and repeated or trailing "/" go; "name/.."
// goes only where name is a folder itself and no symbolic link (through a link, ".."
// leads elsewhere than the text says), so the path names the same file as before. Links
// are not followed otherwise. "" stays "" (no file); a relative path stays as it is when
// the current folder cannot be had.
std::string FullPath(const std::string &path);

// What keeps a file from being shown.
enum class OpenProblem {
  None,
  Unreadable,      // the system refuses it (missing, no permission, ...)
  Folder,
  NotAFile,        // a pipe, a socket or a device
  Empty,
  NotPdf,
  NeedsPassword,   // the empty password does not open it
  Damaged,
  NoPages,
};

struct OpenCheck {
  OpenProblem problem = OpenProblem::None;
  // The reason as the end of a sentence that begins with the file's name: "is not a PDF
  // file", "is empty", "is damaged", "needs a password", "is a folder", "cannot be read:
  // Permission denied", ...; "" for None.
  std::string reason;
  bool ok() const { return problem == OpenProblem::None; }
};

// Whether path may be handed to the rotation tool and the viewer at all, decided from the
// file's type, its permissions and its first 1024 bytes (a PDF file has "%PDF-" there).
// Nothing waits and nothing large is read: a pipe is never opened, and a huge file of
// anything else is told apart by its beginning.
OpenCheck CheckFileToOpen(const std::string &path);

// CheckFileToOpen, then what the engine finds when it opens the file with the empty
// password as the viewer does: a password is needed, the file cannot be read as a PDF
// (or only by rebuilding it and then without pages), or it has no pages. None when the
// viewer can show it.
OpenCheck CheckDocumentToOpen(const std::string &path);

// Why the viewer could not show path: CheckDocumentToOpen's answer; a file in which that
// finds nothing wrong is damaged in a way only showing it brings out.
OpenCheck WhyNotShown(const std::string &path);

// The sentence that names a file that did not open and the reason:
// "'/home/kim/a.pdf' is not a PDF file."
std::string OpenFailureMessage(const std::string &path, const OpenCheck &check);
