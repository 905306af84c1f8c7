// File-type registration and the registry helper, and the content type of a file by its
// extension, over the registry stand-in.
//
// Key paths use "\" as on Windows. Every registry failure is silent: a key that cannot be
// opened or created clears the helper, and writes through it do nothing.
#pragma once
#include <cstdint>
#include <string>

#include "kx_registry.h"

// HKEY_CURRENT_USER's key of the Explorer's per-extension settings.
extern const char *const kFileExtsPath;
// HKEY_CURRENT_USER's key of the login dialog's settings.
extern const char *const kLoginSettingsPath;

// A registry key that walks key paths: opened at a base path, entered into sub-keys and
// back up to the base.
class RegKeyHelper {
 public:
  // Opens at once with flags 3 (read and write).
  RegKeyHelper(kxp::RegRoot root, const std::string &path);
  ~RegKeyHelper();
  RegKeyHelper(const RegKeyHelper &) = delete;
  RegKeyHelper &operator=(const RegKeyHelper &) = delete;

  // Sets root, base path and current path and opens the key (created when missing) with
  // KEY_READ for flag 1, 0x20026 (KEY_WRITE | KEY_CREATE_LINK) for flag 2. When opening
  // fails every member is cleared. Returns whether the key is open.
  bool Open(kxp::RegRoot root, const std::string &path, uint32_t flags);
  // Current path += "\" + name; reopens there (root, flags and base path kept).
  bool SubKey(const std::string &name);
  // Back to the current path's parent; nothing when the current path is the base path.
  bool Parent();
  // Closes the key and opens HKEY_CLASSES_ROOT\Applications with the object's flags (the
  // new base path).
  bool OpenApplications();
  // When the value is a non-empty REG_SZ, g_strRegValue = its text; otherwise
  // g_strRegValue is left as it was (callers empty it first).
  void ReadString(const std::string &name);
  // Writes a REG_SZ value (nothing when no key is open). Returns the registry's result.
  long WriteString(const std::string &data, const std::string &name);

  // Whether a value of that name exists; writes a value of any type.
  bool HasValue(const std::string &name) const;
  long WriteValue(const std::string &name, kxp::RegType type, const std::string &data);

  bool HasRoot() const { return m_hasRoot; }
  kxp::RegRoot Root() const { return m_root; }
  const std::string &BasePath() const { return m_basePath; }
  kxp::HKEY_ Key() const { return m_key; }
  const std::string &CurrentPath() const { return m_curPath; }
  uint32_t Flags() const { return m_flags; }

  static uint32_t AccessOf(uint32_t flags);

 private:
  bool Reopen();
  void Close();
  void Clear();

  kxp::RegRoot m_root = kxp::HKEY_CLASSES_ROOT_;
  bool m_hasRoot = false;  // false: the null root of a failed open
  std::string m_basePath;
  kxp::HKEY_ m_key = nullptr;
  std::string m_curPath;
  uint32_t m_flags = 0;
};

// Derived texts of an executable path: the "short path" (the path itself with every "/"
// replaced by "\": Linux has no 8.3 names), the short name (after its last "\"), the icon
// text and the open command (both quoted when the short path holds a blank).
std::string ShortPathOf(const std::string &exePath);
std::string ShortNameOf(const std::string &shortPath, const std::string &exeName);
std::string IconTextOf(const std::string &shortPath);
std::string OpenCommandOf(const std::string &shortPath);

// Writes value `name` = data together with "_OLD_"+name (the previous text, only when it
// differs) and "_CUR_"+name (the new text).
void SetValueWithBackup(const std::string &name, RegKeyHelper &key, const std::string &data);
// Lists the exe under the extension's OpenWithList (a letter "a" to "z") and the ProgId
// under its OpenWithProgids. Returns the letter.
std::string RegisterOpenWith(const std::string &exePath, const std::string &progId,
                             const std::string &extension, const std::string &exeName);
int RegisterExtensionFileExts(const std::string &progId, const std::string &exePath,
                              const std::string &exeName);
int RegisterExtensionClass(const std::string &progId);
int RegisterProgId(const std::string &typeName, const std::string &exePath,
                   const std::string &exeName, const std::string &progId);
// The whole registration made at every start; returns RegisterProgId's result (1).
int RegisterFileTypes();

// Creates or opens the login settings key (KEY_READ | KEY_WRITE). On success (true) the
// caller's previous key (when not null) is closed and replaced; on failure (false) it is
// left unchanged.
bool OpenLoginSettingsKey(kxp::HKEY_ *key);

// "application/vnd" followed by the extension with its dot.
std::string DefaultMimeType(const std::string &extension);
// The content type of a file by its extension (from the last "." on): the string
// "Content Type" of HKEY_CLASSES_ROOT\<extension> when present and not empty (the key is
// opened for reading and created when missing), else DefaultMimeType.
std::string GetMimeType(const std::string &path);
