// The system-font list: building it from font folders (naming tables read by the system,
// checked against fontTools and fc-scan), the folders it reads, the name comparison, the
// spellings a lookup tries, the CJK picks, and the loaders installed in the engine.
//
// Every test reads private fonts folders (named by KX_FONTS_DIR or by a private fontconfig
// configuration) of fixtures made by font_fixtures.py or in the test, except the one that
// checks the machine's folders from fontconfig.
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <list>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "font_folder.h"
#include "fonts/fonts.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

const char *const kDecodeWarning = "ignoring face name decoding fonterror";

using Ctx = kxt::FontCtx;

struct ListEntry {
  std::string name;
  int index;
  std::string path;
  bool operator==(const ListEntry &o) const { return name == o.name && index == o.index && path == o.path; }
};

std::ostream &operator<<(std::ostream &os, const ListEntry &e) {
  return os << e.name << " #" << e.index << " " << e.path;
}

// The list as built for the context (built now when empty).
std::vector<ListEntry> listOf(fz_context *ctx) {
  int count = 0;
  const kx::system_font_entry *entries = kx::system_font_list(ctx, &count);
  std::vector<ListEntry> out;
  for (int i = 0; i < count; i++) out.push_back({entries[i].face_name, entries[i].face_index, entries[i].file_path});
  return out;
}

std::vector<ListEntry> expectedFor(const std::vector<std::string> &folders) {
  std::vector<ListEntry> out;
  for (const kxt::ExpectedFontEntry &e : kxt::expectedFontEntries(folders)) out.push_back({e.name, e.index, e.path});
  return out;
}

std::vector<std::string> allFixtures() {
  std::vector<std::string> names;
  DIR *dir = opendir(kxt::fontFixturesDir().c_str());
  while (struct dirent *d = dir ? readdir(dir) : nullptr)
    if (d->d_name[0] != '.') names.push_back(d->d_name);
  if (dir) closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The face index of a font's FreeType face.
long faceIndexOf(fz_context *ctx, fz_font *font) {
  FT_Face face = (FT_Face)fz_font_ft_face(ctx, font);
  return face ? face->face_index : -1;
}

std::string familyOf(fz_context *ctx, fz_font *font) {
  FT_Face face = (FT_Face)fz_font_ft_face(ctx, font);
  return face && face->family_name ? face->family_name : "";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Building the list.

TEST(SystemFontList, EntriesAsFontToolsReadsTheFiles) {
  kxt::FontFolder folder(allFixtures());
  Ctx c;
  const std::vector<ListEntry> expected = expectedFor({folder.dir.path});
  ASSERT_GT(expected.size(), 30u);
  EXPECT_EQ(listOf(c.ctx), expected);

  // Each broken file or record is reported once, in the order of the files' names, and
  // the scan goes on. (ArialCaps.ttf sorts first: upper case before lower case.)
  const std::string dir = folder.dir.path + "/";
  const long hugeRoom = (long)kxt::readFile(folder.file("huge.ttc")).size() - 12;
  const std::vector<std::string> errors = {
      "ignore " + dir + "ArialCaps.ttf, as it can't be distinguished from Arial,Regular",
      "safe_read: read 0, expected 12",    // brokenface.ttc: the second face lies beyond the end
      "safe_read: read 5, expected 12",    // cut5.ttf
      "safe_read: read 7, expected 16",    // cutdir.ttf
      "safe_read: read 5, expected 12",    // cutname.ttf: inside the first name record
      "safe_read: read 3, expected 5",     // cutstring.ttf: inside the first name read
      "safe_read: read 0, expected 12",    // empty.ttf
      "safe_read: read " + std::to_string(hugeRoom) + ", expected 8589934588",   // huge.ttc
      "fonterror : nameless font",         // noname.ttf
      "fonterror : wrong format 10000",    // plain.ttc: a single font
      "fonterror : overlong fontname: " + std::string(128, 'M'),   // records.ttf
      "fonterror : invalid unicode string",
      "fonterror : unsupported encoding (3/2)",
      "fonterror : unsupported encoding (0/4)",
      "fonterror : unsupported encoding (2/0)",
      "fonterror : unsupported encoding (1/1)",
      "fonterror : invalid unicode string",
      "fonterror : invalid font version 74727565",   // true.ttf
      "fonterror : invalid version 30000",           // v3.ttc
      "fonterror : wrong format 74746378",           // wrongtag.ttc
      "fonterror : nameless font",                   // zerotag.ttf: tag 0 before the naming table
  };
  EXPECT_EQ(c.messages.errors, errors);
  // Only the name records that do not decode warn; the record of 256 bytes is skipped quietly.
  EXPECT_EQ(c.warned(kDecodeWarning), 7);
  EXPECT_EQ(c.warned("couldn't find any usable system fonts"), 0);
}

TEST(SystemFontList, RecordsThatDoNotDecodeLoseOnlyTheirName) {
  kxt::FontFolder folder({"records.ttf", "bounds.ttf", "encodings.ttf"});
  Ctx c;
  std::set<std::string> names;
  for (const ListEntry &e : listOf(c.ctx)) names.insert(e.name);
  const std::set<std::string> expected = {
      // PostScript name from the Macintosh record: the Windows one is 256 bytes long. The
      // family and style are the last records of each that decode.
      "EdgeCases-Mac", "EdgeCases-SemiBold",
      // 127 bytes fit, as a Macintosh name and as UTF-8.
      std::string(127, 'P'), [] {
        std::string s;
        for (int i = 0; i < 42; i++) s += "\xEA\xB0\x80";
        return s + "A";
      }(),
      // Unicode-platform and Windows symbol and UCS-4 records; a zero unit ends a name.
      "Uni-Zero", "UniThree-Wide",
  };
  EXPECT_EQ(names, expected);
  EXPECT_EQ(expectedFor({folder.dir.path}), listOf(c.ctx));
}

TEST(SystemFontList, PostScriptNamesAndFacesAsFcScanSeesThem) {
  const std::vector<std::string> clean = {"arial.ttf", "arialbd.ttf", "times.ttf", "timesbd.ttf", "timesbi.ttf",
                                          "zapf.ttf",  "gara.ttf",    "cjk3.TTC",  "kaiti.ttf",   "simsunbd.ttf",
                                          "mingliu.ttf", "Otto.Otf",  "v2.ttc",    "droid.ttf"};
  kxt::FontFolder folder(clean);
  Ctx c;
  const std::vector<ListEntry> list = listOf(c.ctx);
  std::vector<std::string> argv = {"fc-scan", "--format", "%{file}\t%{index}\t%{postscriptname}\n"};
  for (const std::string &name : clean) argv.push_back(folder.file(name));
  kxt::RunResult r = kxt::run(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int faces = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string file, index, ps;
    std::getline(fields, file, '\t');
    std::getline(fields, index, '\t');
    std::getline(fields, ps, '\t');
    faces++;
    ListEntry want{ps, std::stoi(index), file};
    EXPECT_NE(std::find(list.begin(), list.end(), want), list.end()) << want;
  }
  // One face per file, three in each collection.
  EXPECT_EQ(faces, (int)clean.size() + 4);
}

TEST(SystemFontList, FoldersFromTheEnvironment) {
  kxt::TempDir root;
  const std::string a = root.file("a"), b = root.file("b"), link = root.file("link-to-a");
  ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(b.c_str(), 0700), 0);
  ASSERT_EQ(symlink(a.c_str(), link.c_str()), 0);
  // The same face in both folders: equal names keep the order of the folders.
  for (const std::string &dir : {a, b}) kxt::writeFile(dir + "/zapf.ttf", kxt::readFile(kxt::fontFixture("zapf.ttf")));
  kxt::writeFile(b + "/arial.ttf", kxt::readFile(kxt::fontFixture("arial.ttf")));
  // Subfolders are read after the folders named (hidden ones are not).
  const std::string sub = a + "/sub", hidden = a + "/.hidden";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(hidden.c_str(), 0700), 0);
  kxt::writeFile(sub + "/gara.ttf", kxt::readFile(kxt::fontFixture("gara.ttf")));
  kxt::writeFile(hidden + "/times.ttf", kxt::readFile(kxt::fontFixture("times.ttf")));

  struct Case {
    std::string setting;
    std::vector<std::string> folders;
  } cases[] = {
      {a + ":" + b, {a, b, sub}},
      {b + ":" + a, {b, a, sub}},
      {sub + ":" + root.path, {sub, root.path, a, b}},
      // Each folder once, however it is named; empty parts and missing folders count for nothing.
      {"::" + a + ":" + link + ":" + a + "/:" + root.file("missing") + ":" + b + ":", {a, b, sub}},
      {a + "/zapf.ttf:" + b, {b}},
      {"", {}},
      {":", {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.setting);
    kxt::ScopedEnv env("KX_FONTS_DIR", k.setting.c_str());
    kx::release_system_font_list();
    EXPECT_EQ(kx::system_font_folders(), k.folders);
    Ctx c;
    const std::vector<ListEntry> list = listOf(c.ctx);
    EXPECT_EQ(list, expectedFor(k.folders));
    if (k.folders.empty()) {
      EXPECT_TRUE(list.empty());
      EXPECT_EQ(c.warned("couldn't find any usable system fonts"), 1);
    }
    kx::release_system_font_list();
  }
}

namespace {

// A private fontconfig configuration naming the folders, with a cache folder of its own;
// FONTCONFIG_FILE names it and KX_FONTS_DIR is unset while the object lives.
struct FontconfigFolders {
  kxt::TempDir dir;
  kxt::ScopedEnv noFontsDir{"KX_FONTS_DIR", nullptr};
  kxt::ScopedEnv file{"FONTCONFIG_FILE", (dir.path + "/fonts.conf").c_str()};

  explicit FontconfigFolders(const std::vector<std::string> &folders) {
    std::string conf = "<?xml version=\"1.0\"?>\n<fontconfig>\n";
    for (const std::string &f : folders) conf += "  <dir>" + f + "</dir>\n";
    conf += "  <cachedir>" + dir.file("cache") + "</cachedir>\n</fontconfig>\n";
    kxt::writeFile(dir.file("fonts.conf"), conf);
    kx::release_system_font_list();
  }
  ~FontconfigFolders() { kx::release_system_font_list(); }
  FontconfigFolders(const FontconfigFolders &) = delete;
  FontconfigFolders &operator=(const FontconfigFolders &) = delete;
};

// The folders as the list once took them: fontconfig's folders after it built its font
// set (which lists every subfolder it walked), each once, existing ones only.
std::vector<std::string> foldersOfFontconfigsFontSet() {
  std::vector<std::string> out;
  std::set<std::pair<dev_t, ino_t>> seen;
  FcConfig *config = FcInitLoadConfigAndFonts();
  if (!config) return out;
  FcStrList *dirs = FcConfigGetFontDirs(config);
  while (FcChar8 *dir = dirs ? FcStrListNext(dirs) : nullptr) {
    struct stat st;
    if (stat((const char *)dir, &st) == 0 && S_ISDIR(st.st_mode) && seen.insert({st.st_dev, st.st_ino}).second)
      out.push_back((const char *)dir);
  }
  if (dirs) FcStrListDone(dirs);
  FcConfigDestroy(config);
  return out;
}

}  // namespace

TEST(SystemFontList, ConfiguredFoldersAsFontconfigWalksThem) {
  // The configured folders and their subfolders, read from fontconfig's configuration
  // only, are the folders fontconfig's own walk finds, in the same order.
  kxt::TempDir root;
  const std::string fonts = root.file("fonts"), other = root.file("other");
  for (const std::string &d : {fonts, fonts + "/a", fonts + "/Z", fonts + "/.hidden", fonts + "/sp ace",
                               fonts + "/b", fonts + "/b/sub", fonts + "/c", fonts + "/c/d", fonts + "/c/d/e", other,
                               other + "/x"})
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
  ASSERT_EQ(symlink("a", (fonts + "/alias").c_str()), 0);
  ASSERT_EQ(symlink("../other", (fonts + "/link").c_str()), 0);
  for (const auto &[dir, fixture] : std::vector<std::pair<std::string, std::string>>{
           {fonts + "/a", "zapf.ttf"}, {fonts + "/.hidden", "times.ttf"}, {fonts + "/b/sub", "gara.ttf"},
           {other + "/x", "arial.ttf"}})
    kxt::writeFile(dir + "/" + fixture, kxt::readFile(kxt::fontFixture(fixture)));
  // A configured folder inside another, one that a link reaches too, one that is missing.
  FontconfigFolders config({fonts, fonts + "/b", root.file("missing"), other + "/x"});
  const std::vector<std::string> folders = kx::system_font_folders();
  EXPECT_EQ(folders, foldersOfFontconfigsFontSet());
  EXPECT_EQ(folders, (std::vector<std::string>{fonts, fonts + "/b", other + "/x", fonts + "/Z", fonts + "/a",
                                               fonts + "/c", fonts + "/link", fonts + "/sp ace", fonts + "/b/sub",
                                               fonts + "/c/d", fonts + "/c/d/e"}));
  Ctx c;
  EXPECT_EQ(listOf(c.ctx), expectedFor(folders));
}

TEST(SystemFontList, ALoopOfLinksIsWalkedOnce) {
  // Two links that lead into each other's folder: each folder is read once, where the
  // walk meets it first.
  kxt::TempDir root;
  const std::string fonts = root.file("fonts");
  for (const std::string &d : {fonts, fonts + "/p", fonts + "/q"}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  ASSERT_EQ(symlink("../q", (fonts + "/p/to-q").c_str()), 0);
  ASSERT_EQ(symlink("../p", (fonts + "/q/to-p").c_str()), 0);
  kxt::writeFile(fonts + "/p/zapf.ttf", kxt::readFile(kxt::fontFixture("zapf.ttf")));
  kxt::writeFile(fonts + "/q/gara.ttf", kxt::readFile(kxt::fontFixture("gara.ttf")));
  FontconfigFolders config({fonts});
  const std::vector<std::string> folders = kx::system_font_folders();
  EXPECT_EQ(folders, (std::vector<std::string>{fonts, fonts + "/p", fonts + "/q"}));
  Ctx c;
  EXPECT_EQ(listOf(c.ctx), expectedFor(folders));
}

TEST(SystemFontList, MachineFoldersComeFromFontconfig) {
  // Without KX_FONTS_DIR the list reads the folders fontconfig knows: every folder that
  // holds a font file fc-list names is among them, and the Debian fonts the project
  // depends on are listed.
  kxt::ScopedEnv env("KX_FONTS_DIR", nullptr);
  kx::release_system_font_list();
  const std::vector<std::string> folders = kx::system_font_folders();
  std::set<std::pair<dev_t, ino_t>> ids;
  for (const std::string &f : folders) {
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
    EXPECT_TRUE(ids.insert({st.st_dev, st.st_ino}).second) << "read twice: " << f;
  }
  kxt::RunResult r = kxt::run({"fc-list", "--format", "%{file}\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string file;
  int fonts = 0;
  while (std::getline(lines, file)) {
    std::string dir = file.substr(0, file.rfind('/'));
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) continue;
    fonts++;
    EXPECT_TRUE(ids.count({st.st_dev, st.st_ino})) << dir;
  }
  EXPECT_GT(fonts, 0);

  Ctx c;
  const kx::system_font_entry *e = kx::find_system_font_entry(c.ctx, "LiberationSerif-Bold");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->file_path).substr(std::string(e->file_path).rfind('/') + 1), "LiberationSerif-Bold.ttf");
  e = kx::find_system_font_entry(c.ctx, "NanumGothic");
  ASSERT_NE(e, nullptr);
  EXPECT_NE(std::string(e->file_path).find("NanumGothic"), std::string::npos);
  kx::release_system_font_list();
}

TEST(SystemFontList, OnlyRegularFilesAreRead) {
  kxt::FontFolder folder({"arial.ttf"});
  // A pipe named like a font would block a reader for ever; a folder and a dangling
  // link named like fonts are nothing to read; a link to a font is read.
  ASSERT_EQ(mkfifo(folder.file("pipe.ttf").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.file("folder.ttc").c_str(), 0700), 0);
  ASSERT_EQ(symlink(folder.file("pipe.ttf").c_str(), folder.file("pipelink.otf").c_str()), 0);
  ASSERT_EQ(symlink(folder.file("missing.ttf").c_str(), folder.file("dangling.ttf").c_str()), 0);
  ASSERT_EQ(symlink(kxt::fontFixture("zapf.ttf").c_str(), folder.file("zapflink.TTF").c_str()), 0);
  // A path far beyond 260 bytes is kept whole.
  std::string deep = folder.dir.path;
  for (int i = 0; i < 8; i++) {
    deep += "/" + std::string(40, (char)('a' + i));
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  kxt::writeFile(deep + "/gara.ttf", kxt::readFile(kxt::fontFixture("gara.ttf")));
  ASSERT_GT(deep.size(), 300u);
  kxt::ScopedEnv env("KX_FONTS_DIR", (folder.dir.path + ":" + deep).c_str());
  kx::release_system_font_list();

  Ctx c;
  std::future<std::vector<ListEntry>> built = std::async(std::launch::async, [&] { return listOf(c.ctx); });
  if (built.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Free the blocked reader before failing.
    int fd = open(folder.file("pipe.ttf").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    FAIL() << "building the list blocked on a pipe";
  }
  const std::vector<ListEntry> list = built.get();
  EXPECT_EQ(list, (std::vector<ListEntry>{{"Arial", 0, folder.file("arial.ttf")},
                                          {"ArialMT", 0, folder.file("arial.ttf")},
                                          {"Garamond", 0, deep + "/gara.ttf"},
                                          {"ZapfDingbats", 0, folder.file("zapflink.TTF")}}));
  EXPECT_TRUE(c.messages.errors.empty()) << c.messages.errors.front();
  // The long path loads.
  fz_font *font = kx::find_listed_system_font(c.ctx, "Garamond");
  ASSERT_NE(font, nullptr);
  // (The engine cuts its messages to 255 bytes.)
  EXPECT_EQ(c.messages.warnings.back(), ("loading non-embedded font 'Garamond' from '" + deep + "/gara.ttf'").substr(0, 255));
  fz_drop_font(c.ctx, font);
}

namespace {

std::string be16(unsigned v) { return {(char)((v >> 8) & 0xff), (char)(v & 0xff)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); }

std::string utf16be(const std::string &ascii) {
  std::string out;
  for (char ch : ascii) out += be16((unsigned char)ch);
  return out;
}

// A collection of `faces` faces that all name one face, placed after the offsets: a face
// with a naming table alone, whose family-name records name the strings of the storage
// at the offsets given (each string 16 bytes long).
std::string sharedFaceCollection(uint32_t faces, const std::vector<unsigned> &stringOffsets,
                                 const std::string &storage) {
  const uint32_t at = 12 + 4 * faces;
  const unsigned records = (unsigned)stringOffsets.size();
  std::string table = be16(0) + be16(records) + be16(6 + 12 * records);
  for (unsigned offset : stringOffsets) table += be16(3) + be16(1) + be16(0x409) + be16(1) + be16(16) + be16(offset);
  table += storage;
  std::string face = be32(0x00010000) + be16(1) + be16(16) + be16(0) + be16(0);
  face += "name" + be32(0) + be32(at + 12 + 16) + be32((uint32_t)table.size());
  std::string file = "ttcf" + be32(0x00010000) + be32(faces);
  for (uint32_t i = 0; i < faces; i++) file += be32(at);
  return file + face + table;
}

}  // namespace

TEST(SystemFontList, HostileCollectionsCostABoundedAmount) {
  const std::string eight = utf16be("Eightchr"), other = utf16be("OtherOne");
  std::string far = eight + std::string(60000 - eight.size(), '\0') + other;
  std::vector<unsigned> alternating;
  for (unsigned i = 0; i < 5000; i++) alternating.push_back(i % 2 ? 60000 : 0);
  struct Case {
    const char *name;
    std::string file;
    int lastListedFrom, lastListedTo;   // the range of the last face listed (-1: none)
    const char *error;                  // nullptr for none
  } cases[] = {
      // FreeType opens at most 65,536 faces of a file: a collection that claims more is refused.
      {"the most faces", sharedFaceCollection(65536, {0}, eight), 65535, 65535, nullptr},
      {"more faces", sharedFaceCollection(65537, {0}, eight), -1, -1, "fonterror : too many faces (65537)"},
      // A thousand faces that share a naming table of 5,000 records: the file's reads run
      // out after some hundreds of faces; what was listed stays.
      {"faces sharing a large naming table", sharedFaceCollection(1000, std::vector<unsigned>(5000, 0), eight), 1,
       998, "fonterror : too much to read"},
      // Strings scattered over the storage are read without reading the disk for each.
      {"strings far apart", sharedFaceCollection(4, alternating, far), 3, 3, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxt::FontFolder folder;
    kxt::writeFile(folder.file("hostile.ttc"), k.file);
    Ctx c;
    const std::vector<ListEntry> list = listOf(c.ctx);
    int last = -1;
    for (const ListEntry &e : list) last = std::max(last, e.index);
    EXPECT_GE(last, k.lastListedFrom);
    EXPECT_LE(last, k.lastListedTo);
    EXPECT_EQ(c.messages.errors, k.error ? std::vector<std::string>{k.error} : std::vector<std::string>{});
  }
}

TEST(SystemFontList, BuiltOnceAndAgainOnlyWhileEmpty) {
  kxt::FontFolder folder;
  Ctx c;
  // No usable font: every lookup builds again, warns and fails.
  EXPECT_EQ(kx::find_listed_system_font(c.ctx, "ZapfDingbats"), nullptr);
  EXPECT_EQ(kx::find_listed_system_font(c.ctx, "ZapfDingbats"), nullptr);
  EXPECT_EQ(c.warned("couldn't find any usable system fonts"), 2);
  EXPECT_EQ(c.messages.errors, (std::vector<std::string>{"fonterror: couldn't find any fonts",
                                                "fonterror: couldn't find any fonts"}));
  // A font that appears is found by the next lookup, and the list then stays as it is.
  folder.add("zapf.ttf");
  fz_font *font = kx::find_listed_system_font(c.ctx, "ZapfDingbats");
  ASSERT_NE(font, nullptr);
  fz_drop_font(c.ctx, font);
  int count = 0;
  const kx::system_font_entry *first = kx::system_font_list(c.ctx, &count);
  folder.add("arial.ttf");
  EXPECT_EQ(kx::find_listed_system_font(c.ctx, "ArialMT"), nullptr);
  int again = 0;
  EXPECT_EQ(kx::system_font_list(c.ctx, &again), first);
  EXPECT_EQ(again, count);
  // Released, it is built afresh.
  kx::release_system_font_list();
  font = kx::find_listed_system_font(c.ctx, "ArialMT");
  ASSERT_NE(font, nullptr);
  fz_drop_font(c.ctx, font);
}

namespace {

// Engine lock functions over real mutexes, so that contexts can be cloned for threads.
struct EngineLocks {
  std::mutex m[FZ_LOCK_MAX];
  fz_locks_context locks{this, [](void *u, int l) { static_cast<EngineLocks *>(u)->m[l].lock(); },
                         [](void *u, int l) { static_cast<EngineLocks *>(u)->m[l].unlock(); }};
};

}  // namespace

TEST(SystemFontList, FirstLookupsOnManyThreadsBuildOneList) {
  kxt::FontFolder folder(allFixtures());
  EngineLocks locks;
  Ctx base(&locks.locks);
  constexpr int kThreads = 8;
  std::list<kxt::Engine> clones;
  std::vector<fz_context *> ctxs;
  for (int i = 0; i < kThreads; i++) ctxs.push_back(clones.emplace_back(base.ctx, kxt::EngineMessages::discard).ctx);
  std::atomic<int> ready{0};
  std::vector<const kx::system_font_entry *> seen(kThreads);
  std::vector<const kx::system_font_entry *> found(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      ready++;
      while (ready < kThreads) std::this_thread::yield();
      found[i] = kx::find_system_font_entry(ctxs[i], "Times New Roman,Bold");
      int count = 0;
      seen[i] = kx::system_font_list(ctxs[i], &count);
    });
  }
  for (std::thread &t : threads) t.join();
  for (int i = 0; i < kThreads; i++) {
    ASSERT_NE(seen[i], nullptr);
    EXPECT_EQ(seen[i], seen[0]);
    ASSERT_NE(found[i], nullptr);
    EXPECT_STREQ(found[i]->face_name, "TimesNewRoman-Bold");
  }
}

// ---------------------------------------------------------------------------------------
// Names.

TEST(SystemFontNames, Comparison) {
  struct Case {
    const char *searched;
    const char *entry;
    int sign;
  } cases[] = {
      {"Arial", "Arial", 0},
      {"arial", "ARIAL", 0},
      // A tail beginning with ',' or exactly "-Roman" (any case) is not compared.
      {"Arial,Bold", "Arial", 0},
      {"Arial", "Arial,Bold", 0},
      {"Arial,", "arial", 0},
      {"Garamond-Roman", "Garamond", 0},
      {"GARAMOND-roman", "garamond", 0},
      {"Garamond", "Garamond-Roman", 0},
      {"Arial,Bold", "Arial-Bold", -1},         // ',' below '-'
      {"Garamond-Romanx", "Garamond", 1},
      {"Garamond-Bold", "Garamond", 1},
      {"ArialBold", "Arial", 1},
      {"Arial", "ArialMT", -1},
      // Letters compare as lower case, other bytes as they are.
      {"KaiTi_GB2312", "KaiTiX", -1},           // '_' below 'x'
      {"a", "B", -1},
      {"B", "a", 1},
      {"\xE5\xAE\x8B", "Z", 1},
      {"", "", 0},
      {"", "A", -1},
  };
  for (const Case &k : cases) {
    int c = kx::system_font_name_cmp(k.searched, k.entry);
    EXPECT_EQ((c > 0) - (c < 0), k.sign) << k.searched << " / " << k.entry;
  }
}

// ---------------------------------------------------------------------------------------
// Lookups.

namespace {

// The fixture and face a name finds ("" when none).
struct Found {
  std::string file;
  int index = 0;
};

Found lookup(fz_context *ctx, const kxt::FontFolder &folder, const char *name) {
  const kx::system_font_entry *e = kx::find_system_font_entry(ctx, name);
  if (!e) return {};
  std::string path = e->file_path;
  EXPECT_EQ(path.rfind(folder.dir.path + "/", 0), 0u) << path;
  return {path.substr(folder.dir.path.size() + 1), e->face_index};
}

}  // namespace

TEST(SystemFontLookup, SpellingsOfANameFindTheirFace) {
  kxt::FontFolder folder({"arial.ttf", "arialbd.ttf", "times.ttf", "timesbd.ttf", "timesbi.ttf", "zapf.ttf",
                          "cjk3.TTC", "simsunbd.ttf", "mingliu.ttf", "Otto.Otf"});
  Ctx c;
  struct Case {
    const char *name;
    const char *file;   // "" when nothing is found
    int index;
  } cases[] = {
      // Base-14 names by the installed faces that stand for them; no row for ZapfDingbats.
      {"Helvetica", "arial.ttf", 0},
      {"Helvetica-Bold", "arialbd.ttf", 0},
      {"Helvetica-Oblique", "", 0},
      {"Times-Roman", "times.ttf", 0},
      {"Times-BoldItalic", "timesbi.ttf", 0},
      {"Courier", "", 0},
      {"Symbol", "", 0},
      {"ZapfDingbats", "zapf.ttf", 0},
      // Styles after a comma, a space or nothing; the family-style name of the face.
      {"Arial,Bold", "arialbd.ttf", 0},
      {"Arial Bold", "arialbd.ttf", 0},
      {"ArialBold", "arialbd.ttf", 0},
      {"Arial,Italic", "arial.ttf", 0},
      {"Arial Italic", "arial.ttf", 0},
      {"Arial BoldItalic", "arial.ttf", 0},
      {"arialmt", "arial.ttf", 0},
      {"Times New Roman", "times.ttf", 0},
      {"Times New Roman,Bold", "timesbd.ttf", 0},
      {"TimesNewRoman BoldItalic", "timesbi.ttf", 0},
      {"TimesNewRomanItalic", "times.ttf", 0},
      {"TimesNewRoman-Roman", "times.ttf", 0},
      // Chinese family names, as UTF-8 and in code page 936 (GBK).
      {"\xE5\xAE\x8B\xE4\xBD\x93", "cjk3.TTC", 1},
      {"\xCB\xCE\xCC\xE5", "cjk3.TTC", 1},
      {"\xCB\xCE\xCC\xE5,Bold", "simsunbd.ttf", 0},
      {"\xBF\xAC\xCC\xE5_GB2312", "cjk3.TTC", 2},
      {"\xE7\xB4\xB0\xE6\x98\x8E\xE9\xAB\x94", "mingliu.ttf", 0},
      {"\xFF\xFF", "", 0},
      {"\xCB\xCE\xCC", "", 0},   // the last character cut short
      {"SimSun", "cjk3.TTC", 1},
      {"Batang", "cjk3.TTC", 0},
      {"Otto Sans", "Otto.Otf", 0},
      {"OttoSans-Regular", "Otto.Otf", 0},
      {"Missing", "", 0},
      {"", "", 0},
  };
  for (const Case &k : cases) {
    Found f = lookup(c.ctx, folder, k.name);
    EXPECT_EQ(f.file, k.file) << k.name;
    EXPECT_EQ(f.index, k.index) << k.name;
  }
}

TEST(SystemFontLookup, TheJoinedNameComesBeforeTheComma) {
  struct Case {
    std::vector<std::string> fixtures;
    const char *name;
    const char *file;
  } cases[] = {
      // Arial Bold is tried as ArialBold, then Arial-Bold, then Arial,Bold (which is Arial).
      {{"arial.ttf", "arialbd.ttf", "arialbold.ttf"}, "Arial Bold", "arialbold.ttf"},
      {{"arial.ttf", "arialbd.ttf"}, "Arial Bold", "arialbd.ttf"},
      {{"arial.ttf"}, "Arial Bold", "arial.ttf"},
      {{"arial.ttf", "arialbd.ttf"}, "Arial,Bold", "arialbd.ttf"},
      {{"arial.ttf", "arialbold.ttf"}, "Arial,Bold", "arial.ttf"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxt::FontFolder folder(k.fixtures);
    Ctx c;
    EXPECT_EQ(lookup(c.ctx, folder, k.name).file, k.file);
  }
}

TEST(SystemFontLookup, AMissOfTheBinarySearchIsCheckedByOnePass) {
  // Sorted, the list is Garamond, Garamond-Bold, Garamond-BoldItalic, Garamond-Italic; a
  // binary search for Garamond-Roman goes right of Garamond-BoldItalic and misses.
  kxt::FontFolder folder({"gara.ttf", "garabd.ttf", "garabi.ttf", "garait.ttf"});
  Ctx c;
  int count = 0;
  const kx::system_font_entry *list = kx::system_font_list(c.ctx, &count);
  ASSERT_EQ(count, 4);
  int lo = 0, hi = count - 1;
  bool binaryHit = false;
  while (lo <= hi && !binaryHit) {
    int mid = (lo + hi) / 2, cmp = kx::system_font_name_cmp("Garamond-Roman", list[mid].face_name);
    binaryHit = cmp == 0;
    if (cmp < 0) hi = mid - 1;
    if (cmp > 0) lo = mid + 1;
  }
  ASSERT_FALSE(binaryHit);
  EXPECT_EQ(lookup(c.ctx, folder, "Garamond-Roman").file, "gara.ttf");
  EXPECT_EQ(lookup(c.ctx, folder, "Garamond,Italic").file, "garait.ttf");
  EXPECT_EQ(lookup(c.ctx, folder, "Garamond,Condensed").file, "gara.ttf");
}

TEST(SystemFontLookup, FoundFacesLoadNamedAsAsked) {
  kxt::FontFolder folder({"arial.ttf", "arialbd.ttf", "cjk3.TTC", "droid.ttf", "Otto.Otf"});
  Ctx c;
  struct Case {
    const char *name;
    const char *file;
    int index;
    const char *fontName;
    int glyphBoxes;
  } cases[] = {
      {"Arial Bold", "arialbd.ttf", 0, "ArialBold", 1},
      {"Helvetica", "arial.ttf", 0, "Helvetica", 1},
      {"KaiTi_GB2312", "cjk3.TTC", 2, "KaiTi_GB2312", 1},
      {"\xCB\xCE\xCC\xE5", "cjk3.TTC", 1, "\xCB\xCE\xCC\xE5", 1},
      {"Otto Sans", "Otto.Otf", 0, "OttoSans", 1},
      // A face listed as DroidSansFallback is used without glyph boxes, however it is asked for.
      {"DroidSansFallback", "droid.ttf", 0, "DroidSansFallback", 0},
      {"Droid Sans Fallback,Bold", "droid.ttf", 0, "DroidSansFallback,Bold", 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    c.messages.warnings.clear();
    fz_font *font = kx::find_listed_system_font(c.ctx, k.name);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(std::string(font->name), k.fontName);
    EXPECT_EQ(faceIndexOf(c.ctx, font), k.index);
    EXPECT_EQ(font->use_glyph_bbox, k.glyphBoxes);
    EXPECT_EQ(c.messages.warnings,
              std::vector<std::string>{"loading non-embedded font '" + std::string(k.name) + "' from '" +
                                       folder.file(k.file) + "'"});
    fz_drop_font(c.ctx, font);
  }
  EXPECT_TRUE(c.messages.errors.empty()) << c.messages.errors.front();

  // Not listed: the error names the font as asked.
  EXPECT_EQ(kx::find_listed_system_font(c.ctx, "Gill Sans"), nullptr);
  EXPECT_EQ(kx::find_listed_system_font(c.ctx, nullptr), nullptr);
  EXPECT_EQ(c.messages.errors, (std::vector<std::string>{"couldn't find system font 'Gill Sans'",
                                                "couldn't find system font ''"}));

  // Listed, but the file went: no font.
  ASSERT_EQ(unlink(folder.file("arialbd.ttf").c_str()), 0);
  c.messages.errors.clear();
  EXPECT_EQ(kx::find_listed_system_font(c.ctx, "Arial,Bold"), nullptr);
  ASSERT_FALSE(c.messages.errors.empty());
  EXPECT_EQ(c.messages.errors.back(), "freetype: cannot load font: cannot open resource");
}

TEST(SystemFontLookup, CjkPicksByCollection) {
  struct Case {
    std::vector<std::string> fixtures;
    const char *name;
    int ordering;
    int serif;
    const char *file;   // "" when none
    int index;
    const char *error;  // the last error, if any
  } cases[] = {
      // The asked name first, whatever the collection.
      {{"cjk3.TTC"}, "SimSun", FZ_ADOBE_KOREA, 1, "cjk3.TTC", 1, nullptr},
      {{"cjk3.TTC"}, "SimSun", 7, 1, "cjk3.TTC", 1, nullptr},
      // Then the face that stands for the collection.
      {{"cjk3.TTC"}, "HYMyeongJo", FZ_ADOBE_KOREA, 1, "cjk3.TTC", 0, nullptr},
      {{"cjk3.TTC"}, "HYGothic", FZ_ADOBE_KOREA, 0, "", 0, "couldn't find system font 'Gulim'"},
      {{"cjk3.TTC"}, "STSong", FZ_ADOBE_GB, 1, "cjk3.TTC", 1, nullptr},
      {{"cjk3.TTC"}, "STKaiti", FZ_ADOBE_GB, 0, "cjk3.TTC", 2, nullptr},
      {{"cjk3.TTC", "kaiti.ttf"}, "STKaiti", FZ_ADOBE_GB, 0, "kaiti.ttf", 0, nullptr},
      {{"cjk3.TTC"}, "Ming", FZ_ADOBE_CNS, 1, "", 0, "couldn't find system font 'MingLiU'"},
      {{"cjk3.TTC"}, "Kai", FZ_ADOBE_CNS, 0, "", 0, "couldn't find system font 'DFKaiShu-SB-Estd-BF'"},
      {{"cjk3.TTC"}, "Mincho", FZ_ADOBE_JAPAN, 1, "", 0, "couldn't find system font 'MS-Mincho'"},
      {{"cjk3.TTC"}, "Gothic", FZ_ADOBE_JAPAN, 0, "", 0, "couldn't find system font 'MS-Gothic'"},
      {{"cjk3.TTC"}, "HYGothic", 7, 1, "", 0, "invalid serif ros"},
      {{"cjk3.TTC"}, "HYGothic", 7, 0, "", 0, "invalid sans-serif ros"},
      {{"cjk3.TTC"}, "HYGothic", -1, 0, "", 0, "invalid sans-serif ros"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.name) + " / " + std::to_string(k.ordering) + " / " + std::to_string(k.serif));
    kxt::FontFolder folder(k.fixtures);
    Ctx c;
    kxt::HeldFont font(c.ctx, kx::find_listed_cjk_font(c.ctx, k.name, k.ordering, k.serif));
    if (!*k.file) {
      EXPECT_EQ(font.get(), nullptr);
    } else {
      ASSERT_NE(font.get(), nullptr);
      EXPECT_EQ(faceIndexOf(c.ctx, font), k.index);
      const std::string from = "' from '" + folder.file(k.file) + "'";
      ASSERT_FALSE(c.messages.warnings.empty());
      EXPECT_EQ(c.messages.warnings.back().substr(c.messages.warnings.back().size() - std::min(from.size(), c.messages.warnings.back().size())),
                from);
    }
    if (k.error) {
      ASSERT_FALSE(c.messages.errors.empty());
      EXPECT_EQ(c.messages.errors.back(), k.error);
    } else if (!c.messages.errors.empty()) {
      // Only the misses before the face was found.
      for (const std::string &e : c.messages.errors) EXPECT_EQ(e.rfind("couldn't find system font '", 0), 0u) << e;
    }
  }
}

// ---------------------------------------------------------------------------------------
// The loaders installed in the engine.

TEST(SystemFontLoaders, DeclineBase14ThenAskTheListThenFallBack) {
  kxt::FontFolder folder({"arial.ttf", "gara.ttf", "cjk3.TTC"});
  Ctx c;
  // Base-14 names and the engine's aliases stay the engine's, though the list has faces
  // for them.
  for (const char *name : {"Helvetica", "Arial", "ArialMT", "Arial,Bold", "Times-Roman"}) {
    EXPECT_EQ(kx::find_system_font_by_name(c.ctx, name, 0, 0, 1), nullptr) << name;
    EXPECT_EQ(kx::find_system_font_by_name(c.ctx, name, 0, 0, 0), nullptr) << name;
  }
  fz_font *listed = kx::find_listed_system_font(c.ctx, "Helvetica");
  ASSERT_NE(listed, nullptr);
  fz_drop_font(c.ctx, listed);

  // Other names: the listed face, with and without a descriptor.
  for (int exact : {0, 1}) {
    fz_font *font = kx::find_system_font_by_name(c.ctx, "Garamond", 1, 0, exact);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(familyOf(c.ctx, font), "Garamond");
    EXPECT_EQ(std::string(font->name), "Garamond");
    fz_drop_font(c.ctx, font);
  }
  // Not listed: the built-in fallback only for a font without a descriptor.
  EXPECT_EQ(kx::find_system_font_by_name(c.ctx, "Verdana", 0, 0, 0), nullptr);
  fz_font *fallback = kx::find_system_font_by_name(c.ctx, "Verdana", 0, 0, 1);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(std::string(fallback->name), "DroidSansFallback");
  fz_drop_font(c.ctx, fallback);

  // CJK: the list's face or pick, else the fallback named as asked.
  fz_font *cjk = kx::find_system_cjk_font(c.ctx, "HYMyeongJo", FZ_ADOBE_KOREA, 1);
  ASSERT_NE(cjk, nullptr);
  EXPECT_EQ(std::string(cjk->name), "Batang");
  EXPECT_EQ(faceIndexOf(c.ctx, cjk), 0);
  fz_drop_font(c.ctx, cjk);
  cjk = kx::find_system_cjk_font(c.ctx, "HYGothic", 7, 0);
  ASSERT_NE(cjk, nullptr);
  EXPECT_EQ(std::string(cjk->name), "HYGothic");
  EXPECT_EQ(familyOf(c.ctx, cjk), "Droid Sans Fallback");
  fz_drop_font(c.ctx, cjk);
}
