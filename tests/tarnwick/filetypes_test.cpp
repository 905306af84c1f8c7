// The reader's file-type registration and registry helper, and GetMimeType, over the
// registry stand-in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "FileTypes.h"
#include "Globals.h"
#include "kx_process.h"
#include "kx_registry.h"
#include "test_util.h"

using namespace kxp;

namespace {

// Root of the per-extension keys under HKEY_CURRENT_USER_. Each OpenWithList below it holds
// single-letter values naming programs, and some also hold an MRUList giving their order.
const std::string kFileExts = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts";
const std::string kZeList = kFileExts + "\\.ZePDF\\OpenWithList";
const std::string kPdfList = kFileExts + "\\.pdf\\OpenWithList";
// kShort is what ShortPathOf makes of kExe, with each slash turned into a backslash, as
// DerivedTexts checks. Tests compare written command and icon texts against it.
const std::string kExe = "/opt/tarnwick/bin/Tarnwick";
const std::string kShort = "\\opt\\tarnwick\\bin\\Tarnwick";

class FileTypesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records whether KX_REGISTRY_FILE was already set, so TearDown can restore the old value or
    // unset it instead of leaking the temporary path into later tests.
    hadSaved_ = getenv("KX_REGISTRY_FILE") != nullptr;
    if (hadSaved_) saved_ = getenv("KX_REGISTRY_FILE");
    file_ = dir_.file("registry.reg");
    setenv("KX_REGISTRY_FILE", file_.c_str(), 1);
    // The reload after setenv makes the store read the new, still empty file, so no keys from an
    // earlier test remain in memory.
    registry_reload();
    // RegisterFileTypes reads g_strExePath, so a fixed path keeps the expected command texts
    // predictable. The type name starts as something other than "Quorvia.Document" so a test can
    // see registration replace it.
    g_strExePath = kExe;
    g_strTypeName = "PDF 문서";
    // ReadString stores its result in g_strRegValue; clearing it means a test only sees its own
    // reads.
    g_strRegValue.clear();
  }
  void TearDown() override {
    if (hadSaved_)
      setenv("KX_REGISTRY_FILE", saved_.c_str(), 1);
    else
      unsetenv("KX_REGISTRY_FILE");
    // Reloads after the environment is restored so the store drops the temporary file's contents.
    registry_reload();
    g_strExePath.clear();
    g_strTypeName = "PDF 문서";
    g_strRegValue.clear();
  }

  // The value's text, "<missing>" when absent, "<type N>" for another type.
  static std::string get(RegRoot root, const std::string &path, const std::string &name) {
    HKEY_ k = nullptr;
    if (RegOpenKeyEx(root, path, KEY_READ_, &k) != REG_OK) return "<no key>";
    RegType t = REG_NONE_;
    std::string d;
    long rc = RegQueryValueEx(k, name, &t, &d);
    // The key is closed before the result code is checked, so the handle is released on every
    // return path.
    RegCloseKey(k);
    if (rc != REG_OK) return "<missing>";
    if (t != REG_SZ_) return "<type " + std::to_string(t) + ">" + d;
    return d;
  }
  static std::string cu(const std::string &path, const std::string &name) {
    return get(HKEY_CURRENT_USER_, path, name);
  }
  static std::string cr(const std::string &path, const std::string &name) {
    return get(HKEY_CLASSES_ROOT_, path, name);
  }
  // Fails through ASSERT_EQ, which in a void helper returns only from the helper. The calling test
  // then goes on running with the failure recorded.
  static void put(RegRoot root, const std::string &path, const std::string &name,
                  const std::string &data, RegType type = REG_SZ_) {
    HKEY_ k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, path, KEY_READ_ | KEY_WRITE_, &k), REG_OK);
    ASSERT_EQ(RegSetValueEx(k, name, type, data), REG_OK);
    RegCloseKey(k);
  }
  // Probes every single-letter value name from a to z and returns those present in alphabetical
  // order. For example, it gives "abcd" once d joins a, b and c. It ignores MRUList, so it shows
  // which slots exist, not their order.
  static std::string letters(const std::string &path) {
    std::string used;
    for (char c = 'a'; c <= 'z'; c++)
      if (cu(path, std::string(1, c)) != "<missing>") used += c;
    return used;
  }

  // Each test gets its own directory, and file_ inside it is the store's file.
  kxt::TempDir dir_;
  std::string file_;
  std::string saved_;
  bool hadSaved_ = false;
};

}  // namespace

// Checks the globals' starting values before any registration has run.
TEST_F(FileTypesTest, GlobalsStartWithTheirValues) {
  EXPECT_EQ(g_strProgId, "Tarnwick.Document");
  EXPECT_EQ(g_strExeName, "Tarnwick.exe");
  EXPECT_EQ(std::string(kDocTemplateString),
            "Quorvia\n\nQuorvia\nQuorvia Files (*.pdf;*.zepdf)\n.pdf;.zepdf\nQuorvia.Document\nQuorvia.Document");
}

// ShortNameOf keeps the text after the last backslash and falls back to its second argument when
// there is none. Icon and command texts put quotes around the path only when it contains a blank.
TEST_F(FileTypesTest, DerivedTexts) {
  EXPECT_EQ(ShortPathOf(kExe), kShort);
  EXPECT_EQ(ShortNameOf(kShort, "Tarnwick.exe"), "Tarnwick");
  EXPECT_EQ(ShortNameOf("NoSlash", "Tarnwick.exe"), "Tarnwick.exe");
  EXPECT_EQ(IconTextOf(kShort), kShort + ",1");
  EXPECT_EQ(OpenCommandOf(kShort), kShort + " \"%1\"");
  EXPECT_EQ(IconTextOf("\\opt\\my apps\\T"), "\"\\opt\\my apps\\T\",1");
  EXPECT_EQ(OpenCommandOf("\\opt\\my apps\\T"), "\"\\opt\\my apps\\T\" \"%1\"");
}

TEST_F(FileTypesTest, FirstStartOnACleanProfileWritesEveryKeyOfTheTable) {
  // On a clean profile the call returns 1 and replaces g_strTypeName with "Quorvia.Document".
  EXPECT_EQ(RegisterFileTypes(), 1);
  EXPECT_EQ(g_strTypeName, "Quorvia.Document");

  // FileExts\.ZePDF
  EXPECT_EQ(letters(kZeList), "a");
  EXPECT_EQ(cu(kZeList, "a"), "Tarnwick.exe");
  EXPECT_EQ(cu(kZeList, "MRUList"), "a");
  // The OpenWithProgids entry is a non-string value with no data, so the helper reports only its
  // type tag.
  EXPECT_EQ(cu(kFileExts + "\\.ZePDF\\OpenWithProgids", "Tarnwick.Document"), "<type 3>");
  EXPECT_EQ(cu(kFileExts + "\\.ZePDF", "Application"), "Tarnwick.exe");
  EXPECT_EQ(cu(kFileExts + "\\.ZePDF", "_OLD_Application"), "");
  EXPECT_EQ(cu(kFileExts + "\\.ZePDF", "_CUR_Application"), "Tarnwick.exe");
  EXPECT_EQ(cu(kFileExts + "\\.ZePDF", "Progid"), "Tarnwick.Document");
  EXPECT_EQ(cu(kFileExts + "\\.ZePDF", "_OLD_Progid"), "");
  EXPECT_EQ(cu(kFileExts + "\\.ZePDF", "_CUR_Progid"), "Tarnwick.Document");
  // HKCR\.ZePDF
  EXPECT_EQ(cr(".ZePDF", ""), "Tarnwick.Document");
  EXPECT_EQ(cr(".ZePDF", "_OLD_"), "");
  EXPECT_EQ(cr(".ZePDF", "_CUR_"), "Tarnwick.Document");
  EXPECT_EQ(cr(".ZePDF", "Content Type"), "application/pdf");
  EXPECT_EQ(cr(".ZePDF", "_OLD_Content Type"), "");
  EXPECT_EQ(cr(".ZePDF", "_CUR_Content Type"), "application/pdf");
  // FileExts\.pdf: no MRUList, no backups.
  EXPECT_EQ(letters(kPdfList), "a");
  EXPECT_EQ(cu(kPdfList, "a"), "Tarnwick.exe");
  EXPECT_EQ(cu(kPdfList, "MRUList"), "<missing>");
  EXPECT_EQ(cu(kFileExts + "\\.pdf\\OpenWithProgids", "Tarnwick.Document"), "<type 3>");
  EXPECT_EQ(cu(kFileExts + "\\.pdf", "Application"), "<missing>");
  // The program identifier and the applications.
  EXPECT_EQ(cr("Tarnwick.Document", ""), "Quorvia.Document");
  EXPECT_EQ(cr("Tarnwick.Document\\DefaultIcon", ""), kShort + ",1");
  EXPECT_EQ(cr("Tarnwick.Document\\shell\\open\\command", ""), kShort + " \"%1\"");
  EXPECT_EQ(cr("Applications\\Tarnwick.exe\\DefaultIcon", ""), kShort + ",1");
  EXPECT_EQ(cr("Applications\\Tarnwick.exe\\shell\\open\\command", ""), kShort + " \"%1\"");
  // The short name ("Tarnwick") differs from the exe name.
  EXPECT_EQ(cr("Applications\\Tarnwick\\DefaultIcon", ""), kShort + ",1");
  EXPECT_EQ(cr("Applications\\Tarnwick\\shell\\open\\command", ""), kShort + " \"%1\"");
  // These keep no backups.
  EXPECT_EQ(cr("Tarnwick.Document", "_CUR_"), "<missing>");

  // The whole store, written as the file.
  registry_reload();
  EXPECT_EQ(cr("Applications\\Tarnwick\\shell\\open\\command", ""), kShort + " \"%1\"");
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(FileTypesTest, SecondStartAddsNoLetterAndKeepsTheOldBackup) {
  // After a first run, the test plants its own backup texts and reloads them from the file. The
  // second run finds the existing Tarnwick.exe entry, so no letter is added and MRUList stays "a".
  RegisterFileTypes();
  put(HKEY_CURRENT_USER_, kFileExts + "\\.ZePDF", "_OLD_Application", "marker");
  put(HKEY_CURRENT_USER_, kFileExts + "\\.ZePDF", "_CUR_Application", "stale");
  registry_reload();
  EXPECT_EQ(RegisterFileTypes(), 1);
  EXPECT_EQ(letters(kZeList), "a");
  EXPECT_EQ(letters(kPdfList), "a");
  EXPECT_EQ(cu(kZeList, "MRUList"), "a");
  EXPECT_EQ(cu(kFileExts + "\\.ZePDF", "_OLD_Application"), "marker");  // old == new: not rewritten
  // _CUR_ is still refreshed to the written value even though _OLD_ is left as it was.
  EXPECT_EQ(cu(kFileExts + "\\.ZePDF", "_CUR_Application"), "Tarnwick.exe");
}

TEST_F(FileTypesTest, ChangedValueKeepsItsPreviousTextAsOldBackup) {
  // Values that differ from what registration writes are copied into _OLD_ before they are
  // overwritten.
  put(HKEY_CURRENT_USER_, kFileExts + "\\.ZePDF", "Application", "Other.exe");
  put(HKEY_CLASSES_ROOT_, ".ZePDF", "", "Other.Document");
  RegisterFileTypes();
  EXPECT_EQ(cu(kFileExts + "\\.ZePDF", "_OLD_Application"), "Other.exe");
  EXPECT_EQ(cu(kFileExts + "\\.ZePDF", "Application"), "Tarnwick.exe");
  EXPECT_EQ(cr(".ZePDF", "_OLD_"), "Other.Document");
  EXPECT_EQ(cr(".ZePDF", ""), "Tarnwick.Document");
}

TEST_F(FileTypesTest, LettersUsedByOthersGiveTheNextLetter) {
  // Other programs hold a, b and c, with MRUList "cba", so registration must take a new letter.
  for (const char *l : {"a", "b", "c"}) put(HKEY_CURRENT_USER_, kZeList, l, std::string("other-") + l + ".exe");
  put(HKEY_CURRENT_USER_, kZeList, "MRUList", "cba");
  // RegisterOpenWith returns the letter it used, and the other programs' entries stay untouched.
  EXPECT_EQ(RegisterOpenWith(kExe, "Tarnwick.Document", ".ZePDF", "Tarnwick.exe"), "d");
  EXPECT_EQ(cu(kZeList, "d"), "Tarnwick.exe");
  EXPECT_EQ(cu(kZeList, "a"), "other-a.exe");
  // The full registration puts the letter in front of the list.
  EXPECT_EQ(RegisterExtensionFileExts("Tarnwick.Document", kExe, "Tarnwick.exe"), 1);
  EXPECT_EQ(letters(kZeList), "abcd");
  EXPECT_EQ(cu(kZeList, "MRUList"), "dcba");
}

// The new letter is one past the highest letter in use, not the first free one. With a and c
// taken, b is skipped and d is chosen.
TEST_F(FileTypesTest, LetterAfterAGapFollowsTheHighestUsed) {
  put(HKEY_CURRENT_USER_, kZeList, "a", "x.exe");
  put(HKEY_CURRENT_USER_, kZeList, "c", "y.exe");
  EXPECT_EQ(RegisterOpenWith(kExe, "Tarnwick.Document", ".ZePDF", "Tarnwick.exe"), "d");
}

// Nothing follows z, so the choice wraps to a and overwrites first.exe. Removing every a from
// "zaa" leaves "z", and putting a in front gives "az".
TEST_F(FileTypesTest, AfterZTheLetterAIsOverwritten) {
  put(HKEY_CURRENT_USER_, kZeList, "a", "first.exe");
  put(HKEY_CURRENT_USER_, kZeList, "z", "last.exe");
  put(HKEY_CURRENT_USER_, kZeList, "MRUList", "zaa");
  RegisterExtensionFileExts("Tarnwick.Document", kExe, "Tarnwick.exe");
  EXPECT_EQ(cu(kZeList, "a"), "Tarnwick.exe");
  EXPECT_EQ(cu(kZeList, "z"), "last.exe");
  EXPECT_EQ(cu(kZeList, "MRUList"), "az");  // every "a" removed, then put in front
}

// With all 26 letters taken, a is overwritten and the count of letters stays 26.
TEST_F(FileTypesTest, AllLettersUsed) {
  for (char c = 'a'; c <= 'z'; c++) put(HKEY_CURRENT_USER_, kZeList, std::string(1, c), "o.exe");
  EXPECT_EQ(RegisterOpenWith(kExe, "Tarnwick.Document", ".ZePDF", "Tarnwick.exe"), "a");
  EXPECT_EQ(cu(kZeList, "a"), "Tarnwick.exe");
  EXPECT_EQ(letters(kZeList).size(), 26u);
}

// Value b already names the short name, so no letter is added. Its letter moves to the front:
// "cab" without b is "ca", which becomes "bca".
TEST_F(FileTypesTest, ExistingEntryByExeNameOrShortNameIsKept) {
  put(HKEY_CURRENT_USER_, kZeList, "a", "x.exe");
  put(HKEY_CURRENT_USER_, kZeList, "b", "Tarnwick");  // the short name
  put(HKEY_CURRENT_USER_, kZeList, "c", "y.exe");
  put(HKEY_CURRENT_USER_, kZeList, "MRUList", "cab");
  RegisterExtensionFileExts("Tarnwick.Document", kExe, "Tarnwick.exe");
  EXPECT_EQ(letters(kZeList), "abc");
  EXPECT_EQ(cu(kZeList, "b"), "Tarnwick");
  EXPECT_EQ(cu(kZeList, "MRUList"), "bca");
  // The exe name matches too; the comparison is exact.
  put(HKEY_CURRENT_USER_, kPdfList, "a", "TARNWICK.EXE");
  put(HKEY_CURRENT_USER_, kPdfList, "b", "Tarnwick.exe");
  EXPECT_EQ(RegisterOpenWith(kExe, "Tarnwick.Document", ".pdf", "Tarnwick.exe"), "b");
  EXPECT_EQ(letters(kPdfList), "ab");
}

TEST_F(FileTypesTest, OpenWithProgidsValueIsKept) {
  // An existing value under the progid name is left as it is rather than replaced with the empty
  // non-string value.
  put(HKEY_CURRENT_USER_, kFileExts + "\\.pdf\\OpenWithProgids", "Tarnwick.Document", "kept");
  RegisterOpenWith(kExe, "Tarnwick.Document", ".pdf", "Tarnwick.exe");
  EXPECT_EQ(cu(kFileExts + "\\.pdf\\OpenWithProgids", "Tarnwick.Document"), "kept");
}

TEST_F(FileTypesTest, ExePathWithABlankIsQuoted) {
  // A path containing a blank is quoted in both icon and command texts. Its short name equals the
  // exe name, so only one application key is written.
  g_strExePath = "/opt/my apps/Tarnwick.exe";
  RegisterFileTypes();
  const std::string sp = "\\opt\\my apps\\Tarnwick.exe";
  EXPECT_EQ(cr("Tarnwick.Document\\DefaultIcon", ""), "\"" + sp + "\",1");
  EXPECT_EQ(cr("Tarnwick.Document\\shell\\open\\command", ""), "\"" + sp + "\" \"%1\"");
  EXPECT_EQ(cr("Applications\\Tarnwick.exe\\DefaultIcon", ""), "\"" + sp + "\",1");
  EXPECT_EQ(cr("Applications\\Tarnwick.exe\\shell\\open\\command", ""), "\"" + sp + "\" \"%1\"");
  // The short name equals the exe name: no second application key.
  HKEY_ apps = nullptr;
  // Opening "Applications" shows the parent key exists, so the later "<no key>" comes only from
  // the absent short-name key.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT_, "Applications", KEY_READ_, &apps), REG_OK);
  RegCloseKey(apps);
  EXPECT_EQ(cr("Applications\\Tarnwick", ""), "<no key>");
}

TEST_F(FileTypesTest, EmptyExePathIsTheRunningProgram) {
  // An empty exe path is filled from program_path() and stored back into g_strExePath, which is
  // then used for the written texts.
  g_strExePath.clear();
  RegisterFileTypes();
  EXPECT_EQ(g_strExePath, program_path());
  EXPECT_FALSE(g_strExePath.empty());
  EXPECT_EQ(cr("Tarnwick.Document\\DefaultIcon", ""), IconTextOf(ShortPathOf(program_path())));
}

TEST_F(FileTypesTest, UnwritableStoreRegistersNothingAndDoesNotFail) {
  // A directory where the store file should be makes every write fail. Registration still returns
  // 1 and creates no keys. GetMimeType falls back to the default text, and OpenLoginSettingsKey
  // returns false with k still null.
  ASSERT_EQ(mkdir(file_.c_str(), 0700), 0);  // a directory in the file's place
  EXPECT_EQ(RegisterFileTypes(), 1);
  EXPECT_EQ(cu(kZeList, "a"), "<no key>");
  EXPECT_EQ(cr("Tarnwick.Document", ""), "<no key>");
  EXPECT_EQ(GetMimeType("a.pdf"), "application/vnd.pdf");
  HKEY_ k = nullptr;
  EXPECT_FALSE(OpenLoginSettingsKey(&k));
  EXPECT_EQ(k, nullptr);
}

TEST_F(FileTypesTest, RegKeyHelperWalksPaths) {
  // The constructor opens the base path with flags 3. AccessOf maps flags 1, 2 and 3 to the access
  // values pinned below.
  RegKeyHelper h(HKEY_CURRENT_USER_, "Software\\Base");
  ASSERT_NE(h.Key(), nullptr);
  EXPECT_EQ(h.Flags(), 3u);
  EXPECT_EQ(RegKeyHelper::AccessOf(1), 0x20019u);
  EXPECT_EQ(RegKeyHelper::AccessOf(2), 0x20026u);
  EXPECT_EQ(RegKeyHelper::AccessOf(3), 0x2003Fu);
  // Each SubKey call appends one component to the current path. WriteString then writes at the
  // deepest key reached.
  EXPECT_TRUE(h.SubKey("One"));
  EXPECT_TRUE(h.SubKey("Two"));
  EXPECT_EQ(h.CurrentPath(), "Software\\Base\\One\\Two");
  EXPECT_EQ(h.BasePath(), "Software\\Base");
  EXPECT_EQ(h.WriteString("deep", "v"), REG_OK);
  EXPECT_EQ(cu("Software\\Base\\One\\Two", "v"), "deep");
  // Each Parent call removes one component, but never goes above the base path.
  h.Parent();
  h.Parent();
  EXPECT_EQ(h.CurrentPath(), "Software\\Base");
  h.Parent();  // at the base: nothing happens
  EXPECT_EQ(h.CurrentPath(), "Software\\Base");
  EXPECT_EQ(h.WriteString("base", ""), REG_OK);
  EXPECT_EQ(cu("Software\\Base", ""), "base");
  // OpenApplications moves the helper to HKEY_CLASSES_ROOT_\Applications and keeps the same flags.
  // The new base stops Parent there, so two Parent calls after one SubKey end at "Applications".
  h.OpenApplications();
  EXPECT_EQ(h.Root(), HKEY_CLASSES_ROOT_);
  EXPECT_EQ(h.BasePath(), "Applications");
  EXPECT_EQ(h.Flags(), 3u);
  h.SubKey("X");
  h.Parent();
  h.Parent();
  EXPECT_EQ(h.CurrentPath(), "Applications");

  // ReadString: only a non-empty REG_SZ replaces g_strRegValue.
  put(HKEY_CLASSES_ROOT_, "Applications", "sz", "text");
  put(HKEY_CLASSES_ROOT_, "Applications", "emptysz", "");
  put(HKEY_CLASSES_ROOT_, "Applications", "bin", "bytes", REG_BINARY_);
  // The sentinel shows whether each read replaced g_strRegValue. A missing value, an empty string
  // and a binary value all leave it unchanged.
  g_strRegValue = "before";
  h.ReadString("missing");
  EXPECT_EQ(g_strRegValue, "before");
  h.ReadString("emptysz");
  EXPECT_EQ(g_strRegValue, "before");
  h.ReadString("bin");
  EXPECT_EQ(g_strRegValue, "before");
  h.ReadString("sz");
  EXPECT_EQ(g_strRegValue, "text");
}

TEST_F(FileTypesTest, ReadOnlyHelperCreatesButDoesNotWrite) {
  RegKeyHelper h(HKEY_CURRENT_USER_, "Software\\Seed");
  // Open with flags 1 creates the key when it is missing, but writing through it fails with
  // REG_ERR_ACCESS and stores nothing.
  h.Open(HKEY_CURRENT_USER_, "Software\\ReadOnly", 1);
  ASSERT_NE(h.Key(), nullptr);  // created when missing
  EXPECT_EQ(cu("Software\\ReadOnly", "v"), "<missing>");
  EXPECT_EQ(h.WriteString("x", "v"), REG_ERR_ACCESS);
  EXPECT_EQ(cu("Software\\ReadOnly", "v"), "<missing>");
}

TEST_F(FileTypesTest, FailedOpenClearsTheHelper) {
  // A failed open leaves the helper empty, with no key, root, paths or flags. Later calls then
  // fail without touching the store: SubKey returns false, WriteString returns REG_ERR_INVALID,
  // and ReadString leaves g_strRegValue alone.
  ASSERT_EQ(mkdir(file_.c_str(), 0700), 0);  // unwritable: missing keys cannot be made
  RegKeyHelper h(HKEY_CURRENT_USER_, "Software\\Nowhere");
  EXPECT_EQ(h.Key(), nullptr);
  EXPECT_FALSE(h.HasRoot());
  EXPECT_EQ(h.BasePath(), "");
  EXPECT_EQ(h.CurrentPath(), "");
  EXPECT_EQ(h.Flags(), 0u);
  EXPECT_FALSE(h.SubKey("x"));
  EXPECT_EQ(h.WriteString("x", "v"), REG_ERR_INVALID);
  g_strRegValue = "kept";
  h.ReadString("v");
  EXPECT_EQ(g_strRegValue, "kept");
}

TEST_F(FileTypesTest, SetValueWithBackupOfTheDefaultValue) {
  // For the default value, the first write leaves _OLD_ empty and sets _CUR_ to "one". The second
  // write moves "one" into _OLD_ and puts "two" in both _CUR_ and the value itself.
  RegKeyHelper h(HKEY_CURRENT_USER_, "Software\\B");
  SetValueWithBackup("", h, "one");
  EXPECT_EQ(cu("Software\\B", ""), "one");
  EXPECT_EQ(cu("Software\\B", "_OLD_"), "");
  EXPECT_EQ(cu("Software\\B", "_CUR_"), "one");
  SetValueWithBackup("", h, "two");
  EXPECT_EQ(cu("Software\\B", "_OLD_"), "one");
  EXPECT_EQ(cu("Software\\B", "_CUR_"), "two");
  EXPECT_EQ(cu("Software\\B", ""), "two");
}

TEST_F(FileTypesTest, LoginSettingsKey) {
  HKEY_ k = nullptr;
  // The key opened is SOFTWARE\Tarnwick\Tarnwick\Settings under HKEY_CURRENT_USER_, and values
  // written through it persist there.
  ASSERT_TRUE(OpenLoginSettingsKey(&k));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(RegSetValueEx(k, "id", REG_SZ_, "kim"), REG_OK);
  RegType t;
  std::string d;
  EXPECT_EQ(RegQueryValueEx(k, "id", &t, &d), REG_OK);
  HKEY_ first = k;
  // A second call closes the handle held in k before replacing it, which is why closing the first
  // handle again fails.
  ASSERT_TRUE(OpenLoginSettingsKey(&k));
  EXPECT_EQ(RegCloseKey(first), REG_ERR_INVALID);  // the previous key was closed
  EXPECT_EQ(cu("SOFTWARE\\Tarnwick\\Tarnwick\\Settings", "id"), "kim");
  EXPECT_EQ(RegCloseKey(k), REG_OK);
}

TEST_F(FileTypesTest, MimeTypeByExtension) {
  // The default type is "application/vnd." followed by the extension without its dot, keeping its
  // case. For "archive.tar.GZ" only the last extension counts, giving "application/vnd.GZ".
  EXPECT_EQ(DefaultMimeType(".pdf"), "application/vnd.pdf");
  EXPECT_EQ(GetMimeType("/home/u/doc.pdf"), "application/vnd.pdf");
  // The key was created (for reading) when missing.
  EXPECT_EQ(cr(".pdf", "Content Type"), "<missing>");
  EXPECT_EQ(GetMimeType("/home/u/archive.tar.GZ"), "application/vnd.GZ");
  // A non-empty string Content Type under HKEY_CLASSES_ROOT_\<extension> is used as is. An empty
  // string or a binary value falls back to the default type.
  put(HKEY_CLASSES_ROOT_, ".txt", "Content Type", "text/plain");
  EXPECT_EQ(GetMimeType("/home/u/notes.txt"), "text/plain");
  // ".TXT" finds the ".txt" key because key names are compared without regard to case.
  EXPECT_EQ(GetMimeType("/home/u/NOTES.TXT"), "text/plain");  // keys ignore case
  put(HKEY_CLASSES_ROOT_, ".empty", "Content Type", "");
  EXPECT_EQ(GetMimeType("x.empty"), "application/vnd.empty");
  put(HKEY_CLASSES_ROOT_, ".bin", "Content Type", "bytes", REG_BINARY_);
  EXPECT_EQ(GetMimeType("x.bin"), "application/vnd.bin");
  // The registration's own class.
  RegisterFileTypes();
  // After registration, .ZePDF carries Content Type "application/pdf". The lower-case extension in
  // a path with forward slashes still finds it.
  EXPECT_EQ(GetMimeType("C:/a/b.zepdf"), "application/pdf");
}
