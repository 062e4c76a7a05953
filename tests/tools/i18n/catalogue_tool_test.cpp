// The catalogue tool's commands on a small source tree in a temp folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/paths.h"
#include "support/temp_dir.h"
#include "tools/i18n/catalogue_tool.h"
#include "qv_test_paths.h"

namespace fs = std::filesystem;

namespace qv::tools_i18n {
namespace {

// Expected outputs of the merge, audit and plain commands are kept as files under this folder, and
// the tests compare the tool's text against them byte for byte.
const fs::path kGolden = paths::base_dir() / "tests" / "tools" / "i18n" / "golden";

// Used to swap the temp root path for "<root>" so the audit output can match a golden file that
// does not depend on where the temp folder was made.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not searched again: replacing "a" by "aa" in "a" gives "aa" and then stops.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

// The English catalogue holds a header entry, a translated entry with a reference, an empty
// translation, a fuzzy entry with flags and a previous msgid, and a last entry whose text ends
// without a line break.
const char* const kEnglish =
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\n"
    "#: app_qt/w.cpp\n"
    "msgid \"Kaydet\"\n"
    "msgstr \"Save\"\n"
    "\n"
    "msgid \"Boş\"\n"
    "msgstr \"\"\n"
    "\n"
    "#. kept comment\n"
    "#, fuzzy, c-format\n"
    "#| msgid \"Bulanik\"\n"
    "msgid \"Bulanık\"\n"
    "msgstr \"Fuzzy old\"\n"
    "\n"
    "msgid \"Son\"\n"
    "msgstr \"Last\"";  // no line break at the end

// Against kEnglish, "Kaydet" and "Boş" already have entries and keep them, "Bulanık" replaces the
// fuzzy entry, and the escaped key and "Ortak" are new; the empty "Çeviri yok" and the fuzzy
// "Taslak" are not taken.
const char* const kFragmentA =
    "msgid \"Kaydet\"\nmsgstr \"Store\"\n\n"
    "msgid \"Boş\"\nmsgstr \"Empty\"\n\n"
    "msgid \"Bulanık\"\nmsgstr \"Blurry\"\n\n"
    "msgid \"Yeni\\tsatır\\n\\\"tırnak\\\" \\\\ ters\\r\"\nmsgstr \"New\\ttab\\n\\\"quote\\\" \\\\ back\\r\"\n\n"
    "msgid \"Çeviri yok\"\nmsgstr \"\"\n\n"
    "#, fuzzy\nmsgid \"Taslak\"\nmsgstr \"Draft\"\n\n"
    "msgid \"Ortak\"\nmsgstr \"Common A\"\n";

// "Ortak" appears here too, but the merged catalogue ends with "Common A" from a_first.po; the
// header-only entry adds nothing.
const char* const kFragmentB =
    "msgid \"\"\nmsgstr \"Language: en\\n\"\n\n"
    "msgid \"Ortak\"\nmsgstr \"Common B\"\n";

// A tree with interface sources, the core modules they include, an unused core module and catalogues.
void write_tree(const fs::path& root) {
    using test::write_file;
    write_file(root / "locales/en/LC_MESSAGES/quorvane.po", kEnglish);
    write_file(root / "app_qt/_i18n/a_first.po", kFragmentA);
    write_file(root / "app_qt/_i18n/b_second.po", kFragmentB);
    write_file(root / "app_qt/main.cpp",
               "#include \"app/core_mod.h\"\n"
               "// #include \"app/commented.h\" counts too: the includes are read as text\n"
               "#include \"app/missing.h\"\n");
    write_file(root / "app_qt/w.cpp",
               "namespace qv::ui {\n"
               "void build() {\n"
               "    lab(tr(\"Kaydet\"));\n"
               "    lab(qv::tr(\"Eksik\"));\n"
               "    lab(qv::tr(\"Boş\"));\n"
               "    lab(qv::tr(\"Bulanık\"));\n"
               "    lab(qv::tr(\"Ortak\"));\n"
               "    lab(qv::tr(\"Dosya 'a'\\nsatır\"));\n"
               "    setText(\"Kayıt\");\n"
               "    setText(qv::tr(\"kayit sil\"));\n"
               "    info(\"" + std::string(100, 'x') + " dosya\");\n"
               "}\n"
               "}  // namespace qv::ui\n");
    // An unclosed literal, which makes translation_keys throw ScanError; the audit and plain
    // counts in the tests below are reached with this file in the tree.
    write_file(root / "app_qt/broken.cpp", "auto s = qv::tr(\"never closed);\n");
    write_file(root / "app_qt/_specs/spec_note.cpp", "lab(qv::tr(\"Atlanır\"));\n");
    write_file(root / "app_qt/tests/t.cpp", "lab(\"Test metni\");\n");
    write_file(root / "app_qt/home_demo.cpp", "lab(\"Demo metni\");\n");
    write_file(root / "app_qt/notes.txt", "lab(\"Metin dosyası\");\n");
    write_file(root / "app/core_mod.h", "#pragma once\n#include \"app/deep/deep.h\"\n");
    write_file(root / "app/core_mod.cpp", "#include \"app/core_mod.h\"\nauto x = qv::tr(\"Çekirdek\");\n");
    write_file(root / "app/commented.h", "#pragma once\n");
    // Reached only through the include in core_mod.h, so the module list expected by the audit
    // test shows that includes are followed from header to header.
    write_file(root / "app/deep/deep.h", "#pragma once\nvoid f() { error(\"Hata oluştu\"); }\n");
    // Nothing includes this file, and it is missing from the module list in the audit test; plain
    // finds its bare text only when it is named as a root.
    write_file(root / "app/unused.cpp", "auto y = qv::tr(\"Kullanılmıyor\"); void g() { lab(\"Görünmez\"); }\n");
}

// The TempDir member is built before the constructor body runs, so write_tree already has a folder
// to write into; each test that makes a Tree gets its own fresh copy of the tree.
struct Tree {
    test::TempDir dir{"qv_i18n_tool_"};
    Tree() { write_tree(dir.path()); }
    const fs::path& root() const { return dir.path(); }
    fs::path english() const { return root() / "locales/en/LC_MESSAGES/quorvane.po"; }
    fs::path compiled() const { return root() / "locales/en/LC_MESSAGES/quorvane.mo"; }
};

TEST(TurkishTexts, WordsAndLetters) {
    // Turkish case rules: "I" lowers to dotless "ı" and "İ" lowers to "i", which plain ASCII
    // lowering would not give.
    EXPECT_EQ(trlower("IŞIK İyi"), "ışık iyi");
    struct Case {
        const char* text;
        bool looks, ascii;
    };
    // The table pins word bounds: "kayitli" and "silent" do not match, "dosya." counts, "x.dosya",
    // "dosya_adi" and "e@dosya" do not, "veri.kayit" does, and a double space breaks "yeniden
    // yukle".
    const std::vector<Case> cases = {
        {"Çıkış", true, false},   {"Hello", false, false},   {"   ", false, false},
        {"kayit", true, true},    {"KAYIT", false, false},    // "KAYIT" lowers to "kayıt": no ASCII word
        {"dosya.", true, false},  {"x.dosya", false, false}, {"veri.kayit", true, true},
        {"dosya_adi", false, false}, {"2 dk", true, false},   {"web sitesi", true, false},
        {"yeniden  yukle", false, false}, {"yeniden yukle", true, true}, {"kayitli", false, false},
        {"e@dosya", false, false}, {"Sil", true, false},     {"silent", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(looks_tr(c.text), c.looks) << c.text;
        EXPECT_EQ(ascii_tr(c.text), c.ascii) << c.text;
    }
}

TEST(CatalogueMapTest, KeepsEmptyTranslationsAndSkipsFuzzyAndHeader) {
    // The header entry and the fuzzy "Bulanık" are left out, "Boş" stays with an empty
    // translation, and the last entry is read even though the text has no final line break.
    const CatalogueMap map = catalogue_map(kEnglish);
    const std::vector<std::pair<std::string, std::string>> want = {{"Kaydet", "Save"}, {"Boş", ""}, {"Son", "Last"}};
    EXPECT_EQ(map.items(), want);
}

TEST(Merge, AddsNewTranslationsOnceAndKeepsTheRest) {
    Tree tree;
    // A stale compiled catalogue, so the test can check that a merge which changes the .po file
    // also removes the .mo file.
    test::write_file(tree.compiled(), "stale");
    std::ostringstream out;
    CatalogueTool tool(tree.root(), out);
    // The 3 are "Bulanık" (its fuzzy entry now takes "Blurry"), the escaped key and "Ortak";
    // "Store" and "Empty" from the fragment do not replace the existing entries.
    EXPECT_EQ(tool.merge(), 3);
    EXPECT_EQ(out.str(), "eklendi: 3\n");
    EXPECT_EQ(test::read_file(tree.english()), test::read_file(kGolden / "merged.po"));
    EXPECT_FALSE(fs::exists(tree.compiled()));

    // What was merged reads back exactly, escapes included; the fuzzy entry now counts.
    const CatalogueMap map = parse_po(tree.english());
    // Existing entries keep their place in file order, the former fuzzy entry included, and new
    // keys follow after "Son".
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Kaydet", "Save"}, {"Boş", ""}, {"Bulanık", "Blurry"}, {"Son", "Last"},
        {"Yeni\tsatır\n\"tırnak\" \\ ters\r", "New\ttab\n\"quote\" \\ back\r"}, {"Ortak", "Common A"}};
    EXPECT_EQ(map.items(), want);

    // A second merge finds nothing and touches nothing.
    test::write_file(tree.compiled(), "fresh");
    const std::string before = test::read_file(tree.english());
    // The write time is compared as well as the text, so a merge that finds nothing must not
    // rewrite the file, even with the same content.
    const auto stamp = fs::last_write_time(tree.english());
    out.str("");
    EXPECT_EQ(tool.merge(), 0);
    EXPECT_EQ(out.str(), "eklendi: 0\n");
    EXPECT_EQ(test::read_file(tree.english()), before);
    EXPECT_EQ(fs::last_write_time(tree.english()), stamp);
    EXPECT_EQ(test::read_file(tree.compiled()), "fresh");

    // A later merge appends below the same heading, not under a second one.
    test::write_file(tree.root() / "app_qt/_i18n/c_third.po", "msgid \"Sonra\"\nmsgstr \"Later\"\n");
    EXPECT_EQ(tool.merge(), 1);
    // The new entry goes after the existing text, with a reference comment naming the fragment
    // file it came from.
    EXPECT_EQ(test::read_file(tree.english()),
              test::read_file(kGolden / "merged.po") + "\n#: c_third.po\nmsgid \"Sonra\"\nmsgstr \"Later\"\n");
}

TEST(Merge, UnreadableCatalogueStopsWithoutChanges) {
    {
        Tree tree;
        // A folder with a .po name, so reading it as a catalogue fails; merge then exits with
        // status 2, leaves the English file exactly as kEnglish and names the folder on the error
        // stream.
        fs::create_directory(tree.root() / "app_qt/_i18n/c_folder.po");  // a fragment that cannot be read
        std::ostringstream out, err;
        EXPECT_EQ(run({"merge"}, tree.root(), out, err), 2);
        EXPECT_EQ(test::read_file(tree.english()), kEnglish);
        EXPECT_NE(err.str().find("c_folder.po"), std::string::npos) << err.str();
    }
    {
        Tree tree;
        // Without the English catalogue, both merge and audit exit with status 2 and name the
        // missing file.
        fs::remove(tree.english());
        for (const char* command : {"merge", "audit"}) {
            std::ostringstream out, err;
            EXPECT_EQ(run({command}, tree.root(), out, err), 2) << command;
            EXPECT_NE(err.str().find("quorvane.po"), std::string::npos) << err.str();
        }
    }
}

TEST(Audit, ListsKeysWithoutEnglishEntry) {
    Tree tree;
    std::ostringstream out;
    CatalogueTool tool(tree.root(), out);
    // The list is sorted; app/commented.h is included only inside a comment, app/deep/deep.h comes
    // through core_mod.h, and neither app/missing.h (no such file) nor app/unused.cpp appears.
    const std::vector<std::string> modules = {"app/commented.h", "app/core_mod.cpp", "app/core_mod.h", "app/deep/deep.h"};
    EXPECT_EQ(tool.qt_used_app_modules(), modules);
    EXPECT_EQ(tool.audit(), 4);
    EXPECT_EQ(replace_all(out.str(), tree.root().string(), "<root>"), test::read_file(kGolden / "audit.txt"));
}

TEST(Plain, ListsBareVisibleTextsAndAsciiKeys) {
    Tree tree;
    std::ostringstream out;
    CatalogueTool tool(tree.root(), out);
    EXPECT_EQ(tool.plain({}), 4);
    EXPECT_EQ(out.str(), test::read_file(kGolden / "plain.txt"));

    // Given roots: a file is taken whatever its name, a missing path gives nothing.
    out.str("");
    EXPECT_EQ(tool.plain({"app_qt/notes.txt", "app/unused.cpp", "no/such/place"}), 2);
    EXPECT_EQ(out.str(),
              "app_qt/notes.txt:1: [tr-yok] 'Metin dosyası'\n"
              "app/unused.cpp:1: [tr-yok] 'Görünmez'\n"
              "tr()'siz / ASCII-Türkçe UI metni: 2\n");
}

// The built program on a temp tree: commands, exit statuses and output.
TEST(ToolProgram, RunsTheCommands) {
    Tree tree;
    const fs::path output = tree.root() / "out.txt";
    // Builds a shell command that points the program at the temp tree through QV_SOURCE_ROOT and
    // sends stdout and stderr into one file; a status of -1 means the program did not exit
    // normally.
    const auto run_tool = [&](const std::string& args) {
        const std::string command = "QV_SOURCE_ROOT='" + tree.root().string() + "' '" + QV_TOOLS_I18N_EXE + "' " + args +
                                    " >'" + output.string() + "' 2>&1";
        const int status = std::system(command.c_str());
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(output));
    };
    auto [status, text] = run_tool("plain");
    // plain exits 1 when it reports texts and 0 when it finds none.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(text, test::read_file(kGolden / "plain.txt"));

    std::tie(status, text) = run_tool("plain app/commented.h");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "tr()'siz / ASCII-Türkçe UI metni: 0\n");

    // An empty argument list and an unknown command both give the audit output, with status 0.
    for (const char* fallback : {"", "bogus"}) {
        std::tie(status, text) = run_tool(fallback);
        EXPECT_EQ(status, 0) << fallback;
        EXPECT_EQ(replace_all(text, tree.root().string(), "<root>"), test::read_file(kGolden / "audit.txt")) << fallback;
    }

    std::tie(status, text) = run_tool("merge");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "eklendi: 3\n");
    std::tie(status, text) = run_tool("merge");
    EXPECT_EQ(text, "eklendi: 0\n");
    EXPECT_EQ(test::read_file(tree.english()), test::read_file(kGolden / "merged.po"));
}

}  // namespace
}  // namespace qv::tools_i18n
