/*
 * Stores program settings and the recent-file list in the registry under the current user's
 * kProfileKey, with one subkey per section. The Get and Write functions go through read_value and
 * write_value, which open the key for each call and close it again. A read that fails, or that
 * finds a value of the wrong type, yields the caller's default. RecentFileList keeps its paths in
 * memory, most recent first, and rewrites every numbered File slot after each change.
 */
#include "Profile.h"

#include "kx_registry.h"

const char *const kProfileKey = "Software\\Tarnwick\\Quorvia";

namespace {

constexpr const char *kRecentSection = "Recent File List";

std::string section_path(const std::string &section) { return std::string(kProfileKey) + "\\" + section; }

bool read_value(const std::string &section, const std::string &entry, kxp::RegType *type, std::string *data) {
  kxp::HKEY_ key = nullptr;
  if (kxp::RegOpenKeyEx(kxp::HKEY_CURRENT_USER_, section_path(section), kxp::KEY_READ_, &key) != kxp::REG_OK)
    return false;
  bool ok = kxp::RegQueryValueEx(key, entry, type, data) == kxp::REG_OK;
  kxp::RegCloseKey(key);
  return ok;
}

// Creates the section's subkey when it is missing, so writes also work on a fresh profile.
bool write_value(const std::string &section, const std::string &entry, kxp::RegType type, const std::string &data) {
  kxp::HKEY_ key = nullptr;
  if (kxp::RegCreateKeyEx(kxp::HKEY_CURRENT_USER_, section_path(section), kxp::KEY_READ_ | kxp::KEY_WRITE_, &key) !=
      kxp::REG_OK)
    return false;
  bool ok = kxp::RegSetValueEx(key, entry, type, data) == kxp::REG_OK;
  kxp::RegCloseKey(key);
  return ok;
}

}  // namespace

int GetProfileInt(const std::string &section, const std::string &entry, int defaultValue) {
  kxp::RegType type = kxp::REG_NONE_;
  std::string data;
  // Only a four-byte DWORD value counts. The bytes are little-endian, so 2C 01 00 00 gives 300 and
  // FF FF FF FF gives -1.
  if (!read_value(section, entry, &type, &data) || type != kxp::REG_DWORD_ || data.size() != 4) return defaultValue;
  uint32_t v = (uint32_t)(unsigned char)data[0] | (uint32_t)(unsigned char)data[1] << 8 |
               (uint32_t)(unsigned char)data[2] << 16 | (uint32_t)(unsigned char)data[3] << 24;
  return (int)v;
}

bool WriteProfileInt(const std::string &section, const std::string &entry, int value) {
  uint32_t v = (uint32_t)value;
  std::string data;
  for (int i = 0; i < 4; i++) data += (char)((v >> (8 * i)) & 0xFF);
  return write_value(section, entry, kxp::REG_DWORD_, data);
}

std::string GetProfileString(const std::string &section, const std::string &entry, const std::string &defaultValue) {
  kxp::RegType type = kxp::REG_NONE_;
  std::string data;
  if (!read_value(section, entry, &type, &data) || type != kxp::REG_SZ_) return defaultValue;
  return data;
}

bool WriteProfileString(const std::string &section, const std::string &entry, const std::string &value) {
  return write_value(section, entry, kxp::REG_SZ_, value);
}

void RecentFileList::Load() {
  paths_.clear();
  for (int i = 0; i < size_; i++) {
    std::string p = GetProfileString(kRecentSection, "File" + std::to_string(i + 1));
    // Empty slots are skipped, so a gap among the File entries closes up in memory.
    if (!p.empty()) paths_.push_back(p);
  }
}

void RecentFileList::Save() const {
  // Slots past the end of the list are written as empty strings, so entries left by a longer
  // earlier list are cleared.
  for (int i = 0; i < size_; i++)
    WriteProfileString(kRecentSection, "File" + std::to_string(i + 1), i < (int)paths_.size() ? paths_[(size_t)i] : "");
}

void RecentFileList::Add(const std::string &path) {
  if (path.empty()) return;
  // A path that is already listed moves to the front instead of appearing twice. With size_ 4,
  // adding c to [a,b,c,d] gives [c,a,b,d], and then adding e gives [e,c,a,b].
  for (size_t i = 0; i < paths_.size(); i++) {
    if (paths_[i] == path) {
      paths_.erase(paths_.begin() + (long)i);
      break;
    }
  }
  paths_.insert(paths_.begin(), path);
  if ((int)paths_.size() > size_) paths_.resize((size_t)size_);
  Save();
}

void RecentFileList::Remove(int index) {
  if (index < 0 || index >= (int)paths_.size()) return;
  paths_.erase(paths_.begin() + index);
  Save();
}

std::string RecentFileList::Get(int index) const {
  return index >= 0 && index < (int)paths_.size() ? paths_[(size_t)index] : "";
}
