/*
 * Registers the reader with the desktop's file associations and looks up content types by
 * extension, all through the kx_registry calls. RegKeyHelper keeps a root, a base path and a
 * current path. SubKey and Parent change the current path and reopen the key there, so one helper
 * can walk a tree; a failed open clears it, and later writes do nothing. RegisterFileTypes runs
 * the registration in a fixed order: the ".ZePDF" Explorer settings, the extension class, the
 * ".pdf" open-with lists, then the ProgId and Applications entries. ReadString hands its result
 * back through g_strRegValue, so callers empty that global before each read.
 */
#include "FileTypes.h"

#include "Globals.h"
#include "kx_process.h"

using namespace kxp;

const char *const kFileExtsPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts";
const char *const kLoginSettingsPath = "SOFTWARE\\Tarnwick\\Tarnwick\\Settings";

namespace {
constexpr uint32_t kAccessWrite = 0x20026;  // KEY_WRITE | KEY_CREATE_LINK
constexpr uint32_t kLoginAccess = 0x2001F;  // KEY_READ | KEY_WRITE
// Used as written, in this letter case, both as the FileExts sub-key and as the HKEY_CLASSES_ROOT
// key name.
const char kExtension[] = ".ZePDF";
}  // namespace

// ---------------------------------------------------------------------------------------
// RegKeyHelper

RegKeyHelper::RegKeyHelper(RegRoot root, const std::string &path) { Open(root, path, 3); }

RegKeyHelper::~RegKeyHelper() { Close(); }

// Flag bit 1 adds read rights and bit 2 adds write rights. Flags 3 asks for both; flags 0 asks for
// no rights at all.
uint32_t RegKeyHelper::AccessOf(uint32_t flags) {
  uint32_t access = 0;
  if (flags & 1) access |= KEY_READ_;
  if (flags & 2) access |= kAccessWrite;
  return access;
}

void RegKeyHelper::Close() {
  if (m_key) RegCloseKey(m_key);
  // Nulling the handle lets Close run again, from Clear or the destructor, without closing the
  // same handle twice.
  m_key = nullptr;
}

// Puts the helper back in the state of a failed open, with no root, empty paths and no flags, so
// every later Reopen fails until Open sets a root again.
void RegKeyHelper::Clear() {
  Close();
  m_root = HKEY_CLASSES_ROOT_;
  m_hasRoot = false;
  m_basePath.clear();
  m_curPath.clear();
  m_flags = 0;
}

bool RegKeyHelper::Reopen() {
  Close();
  HKEY_ key = nullptr;
  // The key is created when missing. On failure the base path is lost as well, so later SubKey and
  // Parent calls on this helper keep failing.
  if (!m_hasRoot || RegCreateKeyEx(m_root, m_curPath, AccessOf(m_flags), &key) != REG_OK) {
    Clear();
    return false;
  }
  m_key = key;
  return true;
}

bool RegKeyHelper::Open(RegRoot root, const std::string &path, uint32_t flags) {
  m_root = root;
  m_hasRoot = true;
  m_basePath = path;
  m_curPath = path;
  m_flags = flags;
  return Reopen();
}

bool RegKeyHelper::SubKey(const std::string &name) {
  if (m_curPath.empty())
    m_curPath = name;
  else
    m_curPath += "\\" + name;
  return Reopen();
}

bool RegKeyHelper::Parent() {
  // At the base path Parent does not reopen; it only reports whether the key is open. Example:
  // base "A", current "A\B\C" becomes "A\B".
  if (m_curPath == m_basePath) return m_key != nullptr;
  size_t bs = m_curPath.rfind('\\');
  m_curPath = bs == std::string::npos ? std::string() : m_curPath.substr(0, bs);
  return Reopen();
}

bool RegKeyHelper::OpenApplications() {
  Close();
  // The base path becomes "Applications", so later Parent calls stop there. After a failed open
  // m_flags is 0, and this open then asks for no rights.
  return Open(HKEY_CLASSES_ROOT_, "Applications", m_flags);
}

void RegKeyHelper::ReadString(const std::string &name) {
  if (!m_key) return;
  RegType type = REG_NONE_;
  std::string data;
  // A failed query or a value of another type leaves g_strRegValue as it was.
  if (RegQueryValueEx(m_key, name, &type, &data) != REG_OK || type != REG_SZ_) return;
  // Read as a C string: up to the first zero byte.
  size_t zero = data.find('\0');
  if (zero != std::string::npos) data.resize(zero);
  // An empty string also leaves the global untouched, so it reads the same as a missing value.
  if (!data.empty()) g_strRegValue = data;
}

long RegKeyHelper::WriteString(const std::string &data, const std::string &name) {
  return WriteValue(name, REG_SZ_, data);
}

bool RegKeyHelper::HasValue(const std::string &name) const {
  // Null type and data pointers: only whether the value exists is tested.
  return m_key && RegQueryValueEx(m_key, name, nullptr, nullptr) == REG_OK;
}

long RegKeyHelper::WriteValue(const std::string &name, RegType type, const std::string &data) {
  // Without an open key nothing is written, and REG_ERR_INVALID is returned.
  if (!m_key) return REG_ERR_INVALID;
  return RegSetValueEx(m_key, name, type, data);
}

// ---------------------------------------------------------------------------------------
// Derived texts

std::string ShortPathOf(const std::string &exePath) {
  std::string s = exePath;
  // Only separators change. Example: "/opt/r/x.exe" becomes "\opt\r\x.exe".
  for (char &c : s)
    if (c == '/') c = '\\';
  return s;
}

std::string ShortNameOf(const std::string &shortPath, const std::string &exeName) {
  size_t bs = shortPath.rfind('\\');
  // With no "\" the given exe name is returned, not the path itself.
  if (bs == std::string::npos) return exeName;
  return shortPath.substr(bs + 1);
}

std::string IconTextOf(const std::string &shortPath) {
  // Icon index 1. Example: "\a b\x.exe" gives "\"\a b\x.exe\",1"; "\ab\x.exe" gives "\ab\x.exe,1".
  if (shortPath.find(' ') != std::string::npos) return "\"" + shortPath + "\",1";
  return shortPath + ",1";
}

std::string OpenCommandOf(const std::string &shortPath) {
  // The "%1" argument is always quoted; only the program path depends on a blank.
  if (shortPath.find(' ') != std::string::npos) return "\"" + shortPath + "\" \"%1\"";
  return shortPath + " \"%1\"";
}

// ---------------------------------------------------------------------------------------
// Registration

void SetValueWithBackup(const std::string &name, RegKeyHelper &key, const std::string &data) {
  // Emptied first, so a missing value reads as "" and an empty "_OLD_" value gets written.
  g_strRegValue.clear();
  key.ReadString(name);
  std::string old = g_strRegValue;
  // Example: old "X", data "Y" gives _OLD_name="X", name="Y", _CUR_name="Y". When the data is the
  // same, any earlier _OLD_ value is kept.
  if (old != data) key.WriteString(old, "_OLD_" + name);
  key.WriteString(data, name);
  key.WriteString(data, "_CUR_" + name);
}

std::string RegisterOpenWith(const std::string &exePath, const std::string &progId,
                             const std::string &extension, const std::string &exeName) {
  std::string shortName = ShortNameOf(ShortPathOf(exePath), exeName);
  RegKeyHelper key(HKEY_CURRENT_USER_, kFileExtsPath);
  key.SubKey(extension);
  key.SubKey("OpenWithList");

  std::string found, lastUsed;
  // The scan stops at the first letter naming this program. lastUsed ends as the highest letter
  // present before that point, even when earlier letters are missing.
  for (char c = 'a'; c <= 'z'; c++) {
    std::string letter(1, c);
    if (!key.HasValue(letter)) continue;
    lastUsed = letter;
    g_strRegValue.clear();
    key.ReadString(letter);
    if (g_strRegValue == exeName || g_strRegValue == shortName) {
      found = letter;
      break;
    }
  }
  if (found.empty()) {
    // Example: "a" and "c" present, no match, gives "d". With no letters, or "z" in use, "a" is
    // taken, and any text already under "a" is overwritten.
    if (lastUsed.empty() || lastUsed == "z")
      found = "a";
    else
      found = std::string(1, (char)(lastUsed[0] + 1));
    key.WriteString(exeName, found);
  }

  // Back from OpenWithList to the extension key, then into OpenWithProgids. The empty REG_BINARY
  // value is added only when missing.
  key.Parent();
  key.SubKey("OpenWithProgids");
  if (!key.HasValue(progId)) key.WriteValue(progId, REG_BINARY_, std::string());
  key.Parent();
  return found;
}

int RegisterExtensionFileExts(const std::string &progId, const std::string &exePath,
                              const std::string &exeName) {
  // RegisterOpenWith runs first, so the letter is already stored when it is moved to the front of
  // MRUList below.
  std::string letter = RegisterOpenWith(exePath, progId, kExtension, exeName);
  RegKeyHelper key(HKEY_CURRENT_USER_, kFileExtsPath);
  key.SubKey(kExtension);
  SetValueWithBackup("Application", key, exeName);
  SetValueWithBackup("Progid", key, progId);

  key.SubKey("OpenWithList");
  g_strRegValue.clear();
  key.ReadString("MRUList");
  std::string mru;
  // Moves the letter to the front and drops its other occurrences. Example: MRU "bca" with letter
  // "c" gives "cba"; a missing MRUList gives just the letter.
  for (char c : g_strRegValue)
    if (c != letter[0]) mru += c;
  key.WriteString(letter + mru, "MRUList");
  return 1;
}

int RegisterExtensionClass(const std::string &progId) {
  // Tested first: without the right to write there the class is skipped as a whole.
  HKEY_ probe = nullptr;
  // Returns 0 whether or not the class was written.
  if (RegCreateKeyEx(HKEY_CLASSES_ROOT_, kExtension, kAccessWrite, &probe) != REG_OK) return 0;
  RegCloseKey(probe);
  RegKeyHelper key(HKEY_CLASSES_ROOT_, kExtension);
  // The empty name is the key's default value.
  SetValueWithBackup("", key, progId);
  SetValueWithBackup("Content Type", key, "application/pdf");
  return 0;
}

namespace {
// Leaves the helper at ...\shell\open\command; callers use OpenApplications to get back to a known
// position. Parent after DefaultIcon returns to the key it started from, because that key is the
// base or lies below it.
void WriteIconAndCommand(RegKeyHelper &key, const std::string &iconText, const std::string &command) {
  key.SubKey("DefaultIcon");
  key.WriteString(iconText, "");
  key.Parent();
  key.SubKey("shell");
  key.SubKey("open");
  key.SubKey("command");
  key.WriteString(command, "");
}
}  // namespace

int RegisterProgId(const std::string &typeName, const std::string &exePath,
                   const std::string &exeName, const std::string &progId) {
  std::string shortPath = ShortPathOf(exePath);
  std::string shortName = ShortNameOf(shortPath, exeName);
  std::string iconText = IconTextOf(shortPath);
  std::string command = OpenCommandOf(shortPath);

  RegKeyHelper key(HKEY_CLASSES_ROOT_, progId);
  // The ProgId's default value is the type name.
  key.WriteString(typeName, "");
  WriteIconAndCommand(key, iconText, command);

  key.OpenApplications();
  key.SubKey(exeName);
  WriteIconAndCommand(key, iconText, command);

  // The short name gets its own Applications entry only when it differs from the exe name.
  if (shortName != exeName) {
    key.OpenApplications();
    key.SubKey(shortName);
    WriteIconAndCommand(key, iconText, command);
  }
  return 1;
}

int RegisterFileTypes() {
  // Filled once, on the first registration without a set path.
  if (g_strExePath.empty()) g_strExePath = program_path();
  std::string tmpl = kDocTemplateString;
  size_t nl = tmpl.rfind('\n');
  // The type name is the text after the template's last "\n", its seventh field.
  g_strTypeName = nl == std::string::npos ? tmpl : tmpl.substr(nl + 1);
  RegisterExtensionFileExts(g_strProgId, g_strExePath, g_strExeName);
  RegisterExtensionClass(g_strProgId);
  RegisterOpenWith(g_strExePath, g_strProgId, ".pdf", g_strExeName);
  // Only the ProgId step's result is returned; the results of the other steps are dropped.
  return RegisterProgId(g_strTypeName, g_strExePath, g_strExeName, g_strProgId);
}

bool OpenLoginSettingsKey(HKEY_ *key) {
  HKEY_ opened = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER_, kLoginSettingsPath, kLoginAccess, &opened) != REG_OK) return false;
  // The caller's key is closed only after the new one opened.
  if (*key) RegCloseKey(*key);
  *key = opened;
  return true;
}

// ---------------------------------------------------------------------------------------
// Content types

std::string DefaultMimeType(const std::string &extension) { return "application/vnd" + extension; }

std::string GetMimeType(const std::string &path) {
  // From the last full stop on; the whole text when there is none.
  size_t dot = path.rfind('.');
  // Example: "d/x.pdf" gives ".pdf". A path without "." is used whole, so "README" gives
  // "application/vndREADME". A dot in a folder name counts too: "a.b/c" gives ".b/c".
  std::string ext = dot == std::string::npos ? path : path.substr(dot);
  std::string result = DefaultMimeType(ext);
  HKEY_ key = nullptr;
  // When the key cannot be opened, the "application/vnd" default is returned.
  if (RegCreateKeyEx(HKEY_CLASSES_ROOT_, ext, KEY_READ_, &key) != REG_OK) return result;
  RegType type = REG_NONE_;
  std::string data;
  if (RegQueryValueEx(key, "Content Type", &type, &data) == REG_OK && type == REG_SZ_) {
    size_t zero = data.find('\0');
    if (zero != std::string::npos) data.resize(zero);
    if (!data.empty()) result = data;
  }
  RegCloseKey(key);
  return result;
}
