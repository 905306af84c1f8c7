// The registry stand-in: registry-shaped keys holding typed values, kept per user in one
// text file (mode 0600, saved atomically after every change). Roots, key paths with "\",
// value names (the empty name is the key's default value) and the calls mirror what the
// Windows registry offers the reader.
#pragma once
#include <cstdint>
#include <string>

namespace kxp {

enum RegRoot { HKEY_CLASSES_ROOT_ = 0, HKEY_CURRENT_USER_ = 1 };

enum RegType : uint32_t { REG_NONE_ = 0, REG_SZ_ = 1, REG_BINARY_ = 3, REG_DWORD_ = 4 };

// Access rights as the reader asks for them.
constexpr uint32_t KEY_READ_ = 0x20019;
constexpr uint32_t KEY_WRITE_ = 0x20006;
// The two rights the store checks: reading values and writing (or deleting) them.
constexpr uint32_t KEY_QUERY_VALUE_ = 0x0001;
constexpr uint32_t KEY_SET_VALUE_ = 0x0002;

// Result codes (0 success, as the platform's).
constexpr long REG_OK = 0;
constexpr long REG_ERR_NOT_FOUND = 2;
constexpr long REG_ERR_ACCESS = 5;
constexpr long REG_ERR_INVALID = 87;
constexpr long REG_ERR_WRITE = 1013;   // the store could not be saved

// An open key: a root, a path and the rights it was opened with. 0 is no key.
typedef struct RegKeyRecord *HKEY_;

// The store's file: $KX_REGISTRY_FILE when set (tests), else
// $XDG_CONFIG_HOME/Tarnwick/registry.reg (XDG_CONFIG_HOME defaults to ~/.config).
std::string registry_file();

// Key paths are relative to the root, components separated by "\" ("" is the root itself;
// an empty component is REG_ERR_INVALID). Key paths and value names compare without regard
// to ASCII case and keep the spelling they were first stored with.

// Opens a key, creating it and its parents when missing. As on Windows, the access asked
// for only governs the returned handle: a missing key is created whatever the access (the
// per-user store always grants creating), so a key "opened for reading, created when
// missing" is RegCreateKeyEx with KEY_READ_. Creating saves the store (REG_ERR_WRITE when
// that fails; the key then does not exist).
long RegCreateKeyEx(RegRoot root, const std::string &path, uint32_t access, HKEY_ *out);
// Opens an existing key (REG_ERR_NOT_FOUND when missing).
long RegOpenKeyEx(RegRoot root, const std::string &path, uint32_t access, HKEY_ *out);
long RegCloseKey(HKEY_ key);
// Reads a value (needs KEY_QUERY_VALUE, part of KEY_READ_): its type and bytes (a REG_SZ
// value's bytes without a terminator). type and data may be null.
long RegQueryValueEx(HKEY_ key, const std::string &name, RegType *type, std::string *data);
// Writes a value (needs KEY_SET_VALUE, part of KEY_WRITE_, else REG_ERR_ACCESS); the store
// is saved before the call returns. A REG_SZ value is text: terminating zeros at the end
// of data are not stored. A REG_DWORD value is 4 bytes, little-endian (else
// REG_ERR_INVALID). When the save fails the call returns REG_ERR_WRITE and nothing changed.
long RegSetValueEx(HKEY_ key, const std::string &name, RegType type, const std::string &data);
// Deletes a value (needs KEY_SET_VALUE); saved as RegSetValueEx.
long RegDeleteValue(HKEY_ key, const std::string &name);

// Drops the in-memory copy so the next call reads the file again (tests).
void registry_reload();

}  // namespace kxp
