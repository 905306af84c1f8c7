// The registry stand-in: typed values round-tripping through the file, case rules, access
// rights, file modes, corrupt and unwritable stores.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "kx_registry.h"
#include "test_util.h"

using namespace kxp;

namespace {

// Points the store at a private file and restores the environment afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  // Records both whether KX_REGISTRY_FILE was set and its text, because getenv gives nullptr for
  // an unset variable; TearDown then restores unset and set-to-empty as they were. The store file
  // lies in a "cfg" folder that does not exist yet, so the tests can see how the folder and file
  // get created, and registry_reload drops any copy in memory left by an earlier test.
  void SetUp() override {
    saved_ = getenv("KX_REGISTRY_FILE") ? getenv("KX_REGISTRY_FILE") : "";
    hadSaved_ = getenv("KX_REGISTRY_FILE") != nullptr;
    file_ = dir_.file("cfg/registry.reg");
    setenv("KX_REGISTRY_FILE", file_.c_str(), 1);
    registry_reload();
  }
  void TearDown() override {
    // Handles gathered by create() and open() are closed first, while the store the test used is
    // still the one in effect; only then are the variable and the copy in memory reset.
    for (HKEY_ k : open_) RegCloseKey(k);
    if (hadSaved_)
      setenv("KX_REGISTRY_FILE", saved_.c_str(), 1);
    else
      unsetenv("KX_REGISTRY_FILE");
    registry_reload();
  }

  // A failed create is recorded as a test failure but still returns, with nullptr, so callers can
  // stop with ASSERT_NE. Every handle it gets goes into open_ for TearDown. Access defaults to
  // read and write.
  HKEY_ create(RegRoot root, const std::string &path, uint32_t access = KEY_READ_ | KEY_WRITE_) {
    HKEY_ k = nullptr;
    EXPECT_EQ(RegCreateKeyEx(root, path, access, &k), REG_OK) << path;
    if (k) open_.push_back(k);
    return k;
  }
  // Unlike create(), a failure here is not a test failure: it returns nullptr so tests can check
  // with EXPECT_EQ(..., nullptr) that a key is absent.
  HKEY_ open(RegRoot root, const std::string &path, uint32_t access = KEY_READ_) {
    HKEY_ k = nullptr;
    long rc = RegOpenKeyEx(root, path, access, &k);
    if (rc != REG_OK) return nullptr;
    open_.push_back(k);
    return k;
  }
  // Turns each outcome into one string so a single EXPECT_EQ covers it: the data for a REG_SZ
  // value, "<missing>" when the query fails, or "<type N>" with the type's number when the value
  // is of another type.
  static std::string sz(HKEY_ k, const std::string &name) {
    RegType t = REG_NONE_;
    std::string d;
    if (RegQueryValueEx(k, name, &t, &d) != REG_OK) return "<missing>";
    if (t != REG_SZ_) return "<type " + std::to_string(t) + ">";
    return d;
  }
  // Builds a REG_DWORD's four bytes with the low byte first; for 0x12345678 that is 0x78, 0x56,
  // 0x34, 0x12.
  static std::string dword(uint32_t x) {
    std::string d;
    for (int i = 0; i < 4; i++) d += (char)((x >> (8 * i)) & 0xFF);
    return d;
  }
  // Lists the names in the store's folder.
  std::vector<std::string> folderNames() const {
    // Sorted, so the comparison does not depend on directory order; tests use it to see that a
    // save left only the store file.
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(dir_.file("cfg")))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  kxt::TempDir dir_;
  std::string file_;
  std::vector<HKEY_> open_;
  std::string saved_;
  bool hadSaved_ = false;
};

// Each byte value from 0 to 255 once, in order, including zero, for the binary round trip.
std::string allBytes() {
  std::string s;
  for (int i = 0; i < 256; i++) s += (char)i;
  return s;
}

}  // namespace

TEST_F(RegistryTest, EveryTypeAndAwkwardBytesRoundTripThroughTheFile) {
  // Packs quotes, backslashes, brackets, "=", "@", "%", control bytes, invalid and cut-off
  // multi-byte sequences and an embedded zero into one string; it is used both as a value's data
  // and as a value's name.
  const std::string awkward = std::string("line1\nline2\r\n\"quoted\" back\\slash \\x41 %41 [a] @=\t") +
                              "\x01\x7f" + "\xC7\xD1\xB1\xDB" /* CP949 */ + " 한글 " +
                              "\xED\xA0\x80" /* a surrogate: not UTF-8 */ + "\xF0\x9F\x98\x80" +
                              "\xC3" /* cut sequence */ + std::string(1, '\0') + "mid zero";
  // Backslashes split the path into levels, so the levels carry brackets, quotes, "=", a newline,
  // a carriage return, a tab, and "@" as the last name.
  const std::string keyPath = std::string("Software\\Tw [x] %25 =\"q\"\\") + "\xC7\xD1\xB1\xDB" +
                              " 한글\\new\nline\r\\tab\t\\@";
  {
    HKEY_ k = create(HKEY_CURRENT_USER_, keyPath);
    ASSERT_NE(k, nullptr);
    // The empty name and the name "@" must stay two separate values; both are read back below with
    // their own data.
    EXPECT_EQ(RegSetValueEx(k, "", REG_SZ_, "default"), REG_OK);
    EXPECT_EQ(RegSetValueEx(k, "@", REG_SZ_, "at sign"), REG_OK);
    EXPECT_EQ(RegSetValueEx(k, "text", REG_SZ_, awkward), REG_OK);
    EXPECT_EQ(RegSetValueEx(k, awkward, REG_SZ_, "awkward name"), REG_OK);
    EXPECT_EQ(RegSetValueEx(k, "empty", REG_SZ_, ""), REG_OK);
    EXPECT_EQ(RegSetValueEx(k, "bin", REG_BINARY_, allBytes()), REG_OK);
    EXPECT_EQ(RegSetValueEx(k, "nobytes", REG_BINARY_, ""), REG_OK);
    EXPECT_EQ(RegSetValueEx(k, "d0", REG_DWORD_, dword(0)), REG_OK);
    EXPECT_EQ(RegSetValueEx(k, "dmax", REG_DWORD_, dword(0xFFFFFFFFu)), REG_OK);
    EXPECT_EQ(RegSetValueEx(k, "d", REG_DWORD_, dword(0x12345678u)), REG_OK);
    // REG_NONE_ with data shows that the type is kept even when it is not one of the common ones.
    EXPECT_EQ(RegSetValueEx(k, "none", REG_NONE_, "\x01\x02"), REG_OK);
    // A REG_SZ value's terminating zeros are not part of it.
    EXPECT_EQ(RegSetValueEx(k, "terminated", REG_SZ_, std::string("abc\0\0", 5)), REG_OK);
    // Created with upper-case letters and opened as ".zepdf" below, under the other root.
    HKEY_ c = create(HKEY_CLASSES_ROOT_, ".ZePDF");
    EXPECT_EQ(RegSetValueEx(c, "", REG_SZ_, "classes"), REG_OK);
    // An empty path is the root itself, which can hold values of its own.
    HKEY_ root = create(HKEY_CURRENT_USER_, "");
    EXPECT_EQ(RegSetValueEx(root, "on the root", REG_SZ_, "r"), REG_OK);
  }
  // The file is valid UTF-8 text with one line per value.
  std::string text = kxt::readFile(file_);
  // The carriage returns and zeros in the data must appear encoded in the file, never as raw
  // bytes.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\0'), std::string::npos);

  // After the reload every read comes from the file, so each check below tests the file format,
  // not the copy in memory.
  registry_reload();
  HKEY_ k = open(HKEY_CURRENT_USER_, keyPath);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(sz(k, ""), "default");
  EXPECT_EQ(sz(k, "@"), "at sign");
  EXPECT_EQ(sz(k, "text"), awkward);
  EXPECT_EQ(sz(k, awkward), "awkward name");
  EXPECT_EQ(sz(k, "empty"), "");
  EXPECT_EQ(sz(k, "terminated"), "abc");
  RegType t = REG_NONE_;
  std::string d;
  ASSERT_EQ(RegQueryValueEx(k, "bin", &t, &d), REG_OK);
  EXPECT_EQ(t, REG_BINARY_);
  EXPECT_EQ(d, allBytes());
  ASSERT_EQ(RegQueryValueEx(k, "nobytes", &t, &d), REG_OK);
  EXPECT_EQ(t, REG_BINARY_);
  EXPECT_EQ(d, "");
  ASSERT_EQ(RegQueryValueEx(k, "d0", &t, &d), REG_OK);
  EXPECT_EQ(t, REG_DWORD_);
  EXPECT_EQ(d, dword(0));
  ASSERT_EQ(RegQueryValueEx(k, "dmax", &t, &d), REG_OK);
  EXPECT_EQ(d, dword(0xFFFFFFFFu));
  ASSERT_EQ(RegQueryValueEx(k, "d", &t, &d), REG_OK);
  EXPECT_EQ(d, dword(0x12345678u));
  ASSERT_EQ(RegQueryValueEx(k, "none", &t, &d), REG_OK);
  EXPECT_EQ(t, REG_NONE_);
  EXPECT_EQ(d, "\x01\x02");
  // The parents exist as keys of their own.
  EXPECT_NE(open(HKEY_CURRENT_USER_, "Software\\Tw [x] %25 =\"q\""), nullptr);
  EXPECT_NE(open(HKEY_CURRENT_USER_, "Software"), nullptr);
  EXPECT_EQ(sz(open(HKEY_CLASSES_ROOT_, ".zepdf"), ""), "classes");
  EXPECT_EQ(sz(open(HKEY_CURRENT_USER_, ""), "on the root"), "r");
  // The roots are separate.
  EXPECT_EQ(open(HKEY_CURRENT_USER_, ".ZePDF"), nullptr);

  // Saving again what was read gives the same file.
  HKEY_ w = create(HKEY_CURRENT_USER_, "Software");
  // Setting and then deleting a value makes two saves from data that was parsed from the file; an
  // identical file shows that loading and saving keep the text unchanged.
  EXPECT_EQ(RegSetValueEx(w, "x", REG_SZ_, "y"), REG_OK);
  EXPECT_EQ(RegDeleteValue(w, "x"), REG_OK);
  EXPECT_EQ(kxt::readFile(file_), text);
}

// Modes are masked with 07777 so only the permission bits are compared: 0700 for the folder and
// 0600 for the file.
TEST_F(RegistryTest, FolderIsPrivateAndFileIsOwnerOnly) {
  // A file that was readable by others becomes owner-only at the next save.
  HKEY_ k = create(HKEY_CURRENT_USER_, "Software\\Tarnwick");
  struct stat st;
  ASSERT_EQ(stat(dir_.file("cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Widens the file to 0644 by hand; the next save must bring it back to 0600.
  ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
  EXPECT_EQ(RegSetValueEx(k, "v", REG_SZ_, "1"), REG_OK);
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Saves leave no temporary files behind.
  EXPECT_EQ(folderNames(), std::vector<std::string>{"registry.reg"});
}

TEST_F(RegistryTest, WriteOfWhatTheFileHoldsSavesNothing) {
  HKEY_ k = create(HKEY_CURRENT_USER_, "Software\\Same");
  EXPECT_EQ(RegSetValueEx(k, "v", REG_SZ_, "1"), REG_OK);
  struct stat before, after;
  ASSERT_EQ(stat(file_.c_str(), &before), 0);
  // "V" names the same value as "v" and carries the same data, and the key below is the same key
  // in other letters, so neither makes a change. An unchanged inode shows the file was not
  // replaced, which is how a save shows up.
  EXPECT_EQ(RegSetValueEx(k, "V", REG_SZ_, "1"), REG_OK);
  create(HKEY_CURRENT_USER_, "software\\same");
  ASSERT_EQ(stat(file_.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced
  // Another type with the same bytes is a change.
  EXPECT_EQ(RegSetValueEx(k, "v", REG_BINARY_, "1"), REG_OK);
  ASSERT_EQ(stat(file_.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  registry_reload();
  RegType t = REG_NONE_;
  // A null data pointer asks for the type alone.
  EXPECT_EQ(RegQueryValueEx(k, "v", &t, nullptr), REG_OK);
  EXPECT_EQ(t, REG_BINARY_);
}

// The path is chosen in order: KX_REGISTRY_FILE, then XDG_CONFIG_HOME plus "Tarnwick", then HOME
// plus ".config/Tarnwick". Each change takes effect without a reload, since registry_file reads
// the environment on each call.
TEST_F(RegistryTest, StoreFileLocation) {
  std::string home = getenv("HOME") ? getenv("HOME") : "";
  bool hadXdg = getenv("XDG_CONFIG_HOME") != nullptr;
  std::string xdg = hadXdg ? getenv("XDG_CONFIG_HOME") : "";
  EXPECT_EQ(registry_file(), file_);
  unsetenv("KX_REGISTRY_FILE");
  setenv("XDG_CONFIG_HOME", "/x/conf", 1);
  EXPECT_EQ(registry_file(), "/x/conf/Tarnwick/registry.reg");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/h/user", 1);
  EXPECT_EQ(registry_file(), "/h/user/.config/Tarnwick/registry.reg");
  // Puts HOME, XDG_CONFIG_HOME and the fixture's variable back so TearDown and later tests see the
  // original environment.
  setenv("HOME", home.c_str(), 1);
  if (hadXdg) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  setenv("KX_REGISTRY_FILE", file_.c_str(), 1);
}

TEST_F(RegistryTest, KeysAndNamesIgnoreCaseAndKeepTheirFirstSpelling) {
  HKEY_ k = create(HKEY_CURRENT_USER_, "Software\\MyCompany\\Settings");
  EXPECT_EQ(RegSetValueEx(k, "UserName", REG_SZ_, "kim"), REG_OK);
  // Opens the key created above in other letters; the value written through it replaces "kim"
  // under its first spelling.
  HKEY_ again = create(HKEY_CURRENT_USER_, "SOFTWARE\\mycompany\\SETTINGS");
  EXPECT_EQ(sz(again, "username"), "kim");
  EXPECT_EQ(RegSetValueEx(again, "USERNAME", REG_SZ_, "lee"), REG_OK);
  // A new sub-key under a differently spelt parent keeps the parent's spelling.
  create(HKEY_CURRENT_USER_, "software\\MYCOMPANY\\Other");
  registry_reload();
  EXPECT_EQ(sz(open(HKEY_CURRENT_USER_, "software\\mycompany\\settings"), "userNAME"), "lee");
  std::string text = kxt::readFile(file_);
  // In the file, key and value names keep the spelling they were first created with, while the
  // data is the newest.
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\MyCompany\\Settings]\n\"UserName\"=\"lee\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\MyCompany\\Other]"), std::string::npos) << text;
  EXPECT_EQ(text.find("USERNAME"), std::string::npos);
  // Only ASCII letters fold: other bytes compare as they are.
  create(HKEY_CURRENT_USER_, "Software\\\xC3\xA9");
  EXPECT_EQ(open(HKEY_CURRENT_USER_, "Software\\\xC3\x89"), nullptr);
}

TEST_F(RegistryTest, AccessRightsOfTheHandle) {
  HKEY_ w = create(HKEY_CURRENT_USER_, "Software\\A");
  EXPECT_EQ(RegSetValueEx(w, "v", REG_SZ_, "1"), REG_OK);
  HKEY_ r = open(HKEY_CURRENT_USER_, "Software\\A", KEY_READ_);
  ASSERT_NE(r, nullptr);
  // A read-only handle refuses changes both to an existing value and to a new one, and the value
  // keeps its data.
  EXPECT_EQ(RegSetValueEx(r, "v", REG_SZ_, "2"), REG_ERR_ACCESS);
  EXPECT_EQ(RegSetValueEx(r, "new", REG_SZ_, "2"), REG_ERR_ACCESS);
  EXPECT_EQ(RegDeleteValue(r, "v"), REG_ERR_ACCESS);
  EXPECT_EQ(sz(r, "v"), "1");
  // Created with read rights: the same.
  HKEY_ rc = create(HKEY_CURRENT_USER_, "Software\\A", KEY_READ_);
  EXPECT_EQ(RegSetValueEx(rc, "v", REG_SZ_, "2"), REG_ERR_ACCESS);
  // Write-only handles cannot read.
  HKEY_ wo = open(HKEY_CURRENT_USER_, "Software\\A", KEY_WRITE_);
  std::string d;
  EXPECT_EQ(RegQueryValueEx(wo, "v", nullptr, &d), REG_ERR_ACCESS);
  EXPECT_EQ(RegSetValueEx(wo, "v", REG_SZ_, "3"), REG_OK);
  // The read-only handle sees the write made through another handle at once, because both refer to
  // the same key in memory.
  EXPECT_EQ(sz(r, "v"), "3");
}

TEST_F(RegistryTest, OpeningAndCreatingKeys) {
  HKEY_ k = nullptr;
  // On failure the output handle stays nullptr.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER_, "Software\\Missing", KEY_READ_, &k), REG_ERR_NOT_FOUND);
  EXPECT_EQ(k, nullptr);
  EXPECT_FALSE(kxt::fileExists(file_));  // reading made no file
  // Creating makes the key and its parents, even for reading only (as Windows).
  HKEY_ c = create(HKEY_CURRENT_USER_, "Software\\Missing\\Deep\\Key", KEY_READ_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(RegQueryValueEx(c, "v", nullptr, nullptr), REG_ERR_NOT_FOUND);
  registry_reload();
  EXPECT_NE(open(HKEY_CURRENT_USER_, "Software\\Missing"), nullptr);
  EXPECT_NE(open(HKEY_CURRENT_USER_, "Software\\Missing\\Deep"), nullptr);
  // A single trailing backslash is accepted and names the same key.
  EXPECT_NE(open(HKEY_CURRENT_USER_, "Software\\Missing\\Deep\\Key\\"), nullptr);  // one trailing "\"
  // Keys without values stay.
  create(HKEY_CURRENT_USER_, "Software\\Empty");
  registry_reload();
  EXPECT_NE(open(HKEY_CURRENT_USER_, "Software\\Empty"), nullptr);
  // Bad paths and handles.
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER_, "\\Software", KEY_WRITE_, &k), REG_ERR_INVALID);
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER_, "a\\\\b", KEY_WRITE_, &k), REG_ERR_INVALID);
  // 1 is not one of the roots, so the open is refused before the null output pointer is used.
  EXPECT_EQ(RegOpenKeyEx((RegRoot)1, "", KEY_READ_, nullptr), REG_ERR_INVALID);
  EXPECT_EQ(RegCloseKey(nullptr), REG_ERR_INVALID);
  EXPECT_EQ(RegQueryValueEx(nullptr, "v", nullptr, nullptr), REG_ERR_INVALID);
  HKEY_ once = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER_, "Software", KEY_READ_, &once), REG_OK);
  EXPECT_EQ(RegCloseKey(once), REG_OK);
  // Closing twice is refused the second time.
  EXPECT_EQ(RegCloseKey(once), REG_ERR_INVALID);  // a closed handle is refused, not used
  // A REG_DWORD is four bytes.
  HKEY_ w = create(HKEY_CURRENT_USER_, "Software\\Empty");
  // "123" is three bytes, not four, so the REG_DWORD_ value is refused and nothing is stored.
  EXPECT_EQ(RegSetValueEx(w, "d", REG_DWORD_, "123"), REG_ERR_INVALID);
  EXPECT_EQ(RegQueryValueEx(w, "d", nullptr, nullptr), REG_ERR_NOT_FOUND);
}

TEST_F(RegistryTest, DeletingValues) {
  HKEY_ k = create(HKEY_CURRENT_USER_, "Software\\Del");
  EXPECT_EQ(RegSetValueEx(k, "a", REG_SZ_, "1"), REG_OK);
  EXPECT_EQ(RegSetValueEx(k, "b", REG_SZ_, "2"), REG_OK);
  // Deleting "A" removes "a", since names ignore case; deleting it again finds nothing.
  EXPECT_EQ(RegDeleteValue(k, "A"), REG_OK);
  EXPECT_EQ(RegDeleteValue(k, "a"), REG_ERR_NOT_FOUND);
  registry_reload();
  // The handle still refers to the key after the reload and reads the data from the file.
  EXPECT_EQ(sz(k, "a"), "<missing>");  // handles survive a reload
  EXPECT_EQ(sz(k, "b"), "2");
}

TEST_F(RegistryTest, OneLoadPerProcessAndReadModifyWriteKeepsOtherWriters) {
  HKEY_ k = create(HKEY_CURRENT_USER_, "Software\\Shared");
  EXPECT_EQ(RegSetValueEx(k, "mine", REG_SZ_, "1"), REG_OK);
  // Another process adds a value and a key.
  std::string text = kxt::readFile(file_);
  // Another process's edit: the value line appended falls into the last section of the file, which
  // the read at the later check shows is Software\Shared, and a new key follows it.
  kxt::writeFile(file_, text + "\"theirs\"=\"2\"\n[HKEY_CURRENT_USER\\Software\\Theirs]\n@=\"t\"\n");
  // Reads use the copy in memory...
  EXPECT_EQ(sz(k, "theirs"), "<missing>");
  // ...a write reads the file first and keeps what the other process stored.
  EXPECT_EQ(RegSetValueEx(k, "mine2", REG_SZ_, "3"), REG_OK);
  EXPECT_EQ(sz(k, "theirs"), "2");
  registry_reload();
  EXPECT_EQ(sz(k, "mine"), "1");
  EXPECT_EQ(sz(k, "theirs"), "2");
  EXPECT_EQ(sz(k, "mine2"), "3");
  EXPECT_EQ(sz(open(HKEY_CURRENT_USER_, "Software\\Theirs"), ""), "t");
  // registry_reload() drops the copy in memory.
  kxt::writeFile(file_, "[HKEY_CURRENT_USER\\Software\\Shared]\n\"mine\"=\"changed\"\n");
  EXPECT_EQ(sz(k, "mine"), "1");
  registry_reload();
  EXPECT_EQ(sz(k, "mine"), "changed");
  EXPECT_EQ(sz(k, "theirs"), "<missing>");
}

TEST_F(RegistryTest, CorruptFileKeepsWhatParsesAndACopyOfTheOriginal) {
  const std::string original = std::string("Tarnwick Registry 1\n") +
                               "garbage before any key\n"
                               "[HKEY_CURRENT_USER\\Software\\Good]\n"
                               "\"a\"=\"1\"\n"
                               "\"broken=\"x\n"
                               "\"b\"=dword:0000002a\n"
                               "\"c\"=hex:zz\n" +
                               std::string("\x00\xff\xfe binary junk\n", 16) +
                               "\"d\"=hex:01,02\r\n"
                               "[HKEY_NOWHERE\\Lost]\n"
                               "\"lost\"=\"value under a bad header\"\n"
                               "[HKEY_CURRENT_USER\\Software\\Good2]\n"
                               "  \"e\" = \"spaced\"  \n"
                               "; a comment\n"
                               "\"unterminated=\"abc\n"
                               "\"f\"=\"\\q bad escape\"\n"
                               "\"g\"=\"last\"";  // no final newline
  // No save has happened yet in this test, so the folder must be made by hand before writing the
  // file.
  std::filesystem::create_directories(dir_.file("cfg"));
  kxt::writeFile(file_, original);
  // Parsing keeps each line that makes sense and skips the rest: "c" has bad hex, "f" a bad
  // escape, "lost" sits under an unknown root, while "d" with its carriage return, the spaced "e"
  // and "g" without a final newline are kept.
  HKEY_ good = open(HKEY_CURRENT_USER_, "Software\\Good");
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(sz(good, "a"), "1");
  RegType t;
  std::string d;
  ASSERT_EQ(RegQueryValueEx(good, "b", &t, &d), REG_OK);
  EXPECT_EQ(t, REG_DWORD_);
  EXPECT_EQ(d, dword(42));
  ASSERT_EQ(RegQueryValueEx(good, "d", &t, &d), REG_OK);
  EXPECT_EQ(d, "\x01\x02");
  EXPECT_EQ(RegQueryValueEx(good, "c", &t, &d), REG_ERR_NOT_FOUND);
  HKEY_ good2 = open(HKEY_CURRENT_USER_, "Software\\Good2");
  EXPECT_EQ(sz(good2, "e"), "spaced");
  EXPECT_EQ(sz(good2, "g"), "last");
  EXPECT_EQ(sz(good2, "lost"), "<missing>");
  EXPECT_EQ(sz(good2, "f"), "<missing>");
  // Reading changes nothing on disk.
  EXPECT_FALSE(kxt::fileExists(file_ + ".corrupt"));
  EXPECT_EQ(kxt::readFile(file_), original);

  // The first save after reading a corrupt file copies its exact bytes to ".corrupt", owner-only,
  // and then writes only what parsed plus the new value.
  HKEY_ w = create(HKEY_CURRENT_USER_, "Software\\Good");
  EXPECT_EQ(RegSetValueEx(w, "new", REG_SZ_, "n"), REG_OK);
  EXPECT_EQ(kxt::readFile(file_ + ".corrupt"), original);
  struct stat st;
  ASSERT_EQ(stat((file_ + ".corrupt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  registry_reload();
  EXPECT_EQ(sz(good, "a"), "1");
  EXPECT_EQ(sz(good, "new"), "n");
  EXPECT_EQ(sz(good2, "g"), "last");
  EXPECT_EQ(kxt::readFile(file_).find("garbage"), std::string::npos);
}

TEST_F(RegistryTest, ArbitraryBytesNeverCrash) {
  std::filesystem::create_directories(dir_.file("cfg"));
  std::string junk;
  // A fixed seed and a linear congruential step make the same 20000 bytes on every run.
  unsigned x = 12345;
  for (int i = 0; i < 20000; i++) {
    x = x * 1103515245u + 12345u;
    const char pieces[] = "[]\\\"=@:,x%\n\r\t";
    // When (x >> 16) % 3 is not zero, about two times in three, a character that matters to the
    // format is taken; otherwise the top byte of x, which can be any byte.
    junk += (x >> 16) % 3 ? pieces[(x >> 8) % (sizeof pieces - 1)] : (char)(x >> 24);
  }
  // The key at the end uses the short root "HKCU" and a hex(7) type, and is opened below as "k" in
  // lower case.
  kxt::writeFile(file_, junk + "\n[HKCU\\K]\n\"v\"=hex(7):61,00\n");
  HKEY_ k = open(HKEY_CURRENT_USER_, "k");
  ASSERT_NE(k, nullptr);
  RegType t;
  std::string d;
  ASSERT_EQ(RegQueryValueEx(k, "v", &t, &d), REG_OK);
  // The type number from hex(7) is kept as it was, though it has no named constant here.
  EXPECT_EQ((uint32_t)t, 7u);
  EXPECT_EQ(d, std::string("a\0", 2));
  HKEY_ w = create(HKEY_CURRENT_USER_, "k");
  EXPECT_EQ(RegSetValueEx(w, "w", REG_SZ_, "1"), REG_OK);
  EXPECT_EQ(kxt::readFile(file_ + ".corrupt"), junk + "\n[HKCU\\K]\n\"v\"=hex(7):61,00\n");
}

TEST_F(RegistryTest, UnwritableStoreRefusesWritesAndKeepsValues) {
  HKEY_ k = create(HKEY_CURRENT_USER_, "Software\\Kept");
  EXPECT_EQ(RegSetValueEx(k, "v", REG_SZ_, "before"), REG_OK);
  // A directory in the file's place.
  ASSERT_EQ(unlink(file_.c_str()), 0);
  ASSERT_EQ(mkdir(file_.c_str(), 0700), 0);
  EXPECT_EQ(RegSetValueEx(k, "v", REG_SZ_, "after"), REG_ERR_WRITE);
  // Even a write that would change nothing fails here, unlike with a readable file, where such a
  // write saves nothing and succeeds.
  EXPECT_EQ(RegSetValueEx(k, "v", REG_SZ_, "before"), REG_ERR_WRITE);  // even the same value
  EXPECT_EQ(RegSetValueEx(k, "w", REG_SZ_, "new"), REG_ERR_WRITE);
  EXPECT_EQ(RegDeleteValue(k, "v"), REG_ERR_WRITE);
  EXPECT_EQ(sz(k, "v"), "before");
  EXPECT_EQ(sz(k, "w"), "<missing>");
  HKEY_ n = nullptr;
  // A new key needs a save, so creating it fails, leaves the handle null and leaves no key in
  // memory.
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER_, "Software\\Kept\\Sub", KEY_WRITE_, &n), REG_ERR_WRITE);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(open(HKEY_CURRENT_USER_, "Software\\Kept\\Sub"), nullptr);
  // Existing keys still open, for writing too.
  EXPECT_NE(create(HKEY_CURRENT_USER_, "Software\\Kept"), nullptr);
  EXPECT_EQ(folderNames(), std::vector<std::string>{"registry.reg"});  // no temporary files left

  // Starting on such a store: reads find nothing, writes fail.
  registry_reload();
  EXPECT_EQ(sz(k, "v"), "<missing>");
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER_, "Software\\X", KEY_WRITE_, &n), REG_ERR_WRITE);
}

TEST_F(RegistryTest, StoreBelowAFileIsUnwritable) {
  // The store's folder would have to sit below a plain file, so it can never be created.
  std::filesystem::create_directories(dir_.file("cfg"));
  kxt::writeFile(dir_.file("cfg/plain"), "x");
  setenv("KX_REGISTRY_FILE", dir_.file("cfg/plain/registry.reg").c_str(), 1);
  registry_reload();
  HKEY_ k = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER_, "Software", KEY_WRITE_, &k), REG_ERR_WRITE);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER_, "Software", KEY_READ_, &k), REG_ERR_NOT_FOUND);
  // The root itself always opens; writing to it fails.
  HKEY_ root = open(HKEY_CURRENT_USER_, "", KEY_WRITE_);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(RegSetValueEx(root, "v", REG_SZ_, "1"), REG_ERR_WRITE);
}

TEST_F(RegistryTest, ReadOnlyFolderRefusesWrites) {
  // Root ignores the folder's mode, so the refusal could not be seen.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  HKEY_ k = create(HKEY_CURRENT_USER_, "Software\\Kept");
  EXPECT_EQ(RegSetValueEx(k, "v", REG_SZ_, "before"), REG_OK);
  // A 0500 folder lets nothing new be made in it, so the save fails and the value in memory keeps
  // its old data.
  ASSERT_EQ(chmod(dir_.file("cfg").c_str(), 0500), 0);
  EXPECT_EQ(RegSetValueEx(k, "v", REG_SZ_, "after"), REG_ERR_WRITE);
  EXPECT_EQ(sz(k, "v"), "before");
  // Restoring 0700 lets the next save succeed and lets the temporary folder be removed.
  chmod(dir_.file("cfg").c_str(), 0700);
  EXPECT_EQ(RegSetValueEx(k, "v", REG_SZ_, "after"), REG_OK);
}

TEST_F(RegistryTest, UnreadableFileIsNeverReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads mode-000 files";
  HKEY_ k = create(HKEY_CURRENT_USER_, "Software\\Kept");
  EXPECT_EQ(RegSetValueEx(k, "v", REG_SZ_, "before"), REG_OK);
  std::string text = kxt::readFile(file_);
  // With mode 0 the write cannot read the file first, so it fails instead of replacing the file
  // with the copy in memory; the check further down shows the bytes unchanged.
  ASSERT_EQ(chmod(file_.c_str(), 0), 0);
  EXPECT_EQ(RegSetValueEx(k, "v", REG_SZ_, "after"), REG_ERR_WRITE);
  EXPECT_EQ(sz(k, "v"), "before");
  ASSERT_EQ(chmod(file_.c_str(), 0600), 0);
  EXPECT_EQ(kxt::readFile(file_), text);
}
