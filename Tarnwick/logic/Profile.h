// The application's profile settings, kept under HKEY_CURRENT_USER\Software\Tarnwick\Quorvia
// in the registry stand-in, and the list of recently opened files.
#pragma once
#include <string>
#include <vector>

// The profile key of the application (company key "Tarnwick", application "Quorvia").
extern const char *const kProfileKey;

int GetProfileInt(const std::string &section, const std::string &entry, int defaultValue);
bool WriteProfileInt(const std::string &section, const std::string &entry, int value);
std::string GetProfileString(const std::string &section, const std::string &entry,
                             const std::string &defaultValue = "");
bool WriteProfileString(const std::string &section, const std::string &entry, const std::string &value);

// The recent-file list: at most `size` paths, most recent first, kept in the profile
// section "Recent File List" as "File1", "File2", ...
class RecentFileList {
 public:
  explicit RecentFileList(int size = 4) : size_(size) {}
  void Load();
  void Save() const;
  // Puts path first (removing an equal entry further down) and saves.
  void Add(const std::string &path);
  // Removes entry index and saves.
  void Remove(int index);
  int Size() const { return size_; }
  // Entry index, or "" for an empty slot.
  std::string Get(int index) const;
  int Count() const { return (int)paths_.size(); }

 private:
  int size_;
  std::vector<std::string> paths_;
};
