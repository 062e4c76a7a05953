// The C++ reader of the catalogue tool: which tr keys and which bare visible texts it finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/i18n/catalogue_tool.h"
#include "tools/i18n/cpp_scan.h"

namespace qv::tools_i18n {
namespace {

// Each expected KeyUse pairs the line number with the decoded key; lines count from 1, and a call
// spread over several lines reports the line where it starts.
struct KeyCase {
    const char* name;
    std::string source;
    std::vector<KeyUse> want;
};

TEST(TranslationKeys, FindsLiteralArgumentsOfOurTrOnly) {
    // Only qv::tr, ::qv::tr and qv::i18n::tr count, plus unqualified tr and i18n::tr inside a
    // namespace qv block; comments and raw strings hide calls, adjacent literals join into one
    // key, ordinary escapes are decoded and raw string text is kept as written.
    const std::vector<KeyCase> cases = {
        {"line comment hides a call", "// qv::tr(\"Gizli\")\nqv::tr(\"Açık\");", {{2, "Açık"}}},
        {"spliced line comment", "// qv::tr(\"a\") \\\nqv::tr(\"b\");\nqv::tr(\"c\");", {{3, "c"}}},
        {"block comment over lines", "/* qv::tr(\"a\")\n qv::tr(\"b\") */ qv::tr(\"Üç\");", {{2, "Üç"}}},
        {"comment markers inside literals", "qv::tr(\"a // b /* c\"); qv::tr(\"*/\");", {{1, "a // b /* c"}, {1, "*/"}}},
        {"raw string", "qv::tr(R\"(Satır \"bir\"\\n)\");", {{1, "Satır \"bir\"\\n"}}},
        {"raw string with delimiter", "qv::tr(R\"xy(a)\"b\n)xy\");\nqv::tr(\"c\");", {{1, "a)\"b\n"}, {3, "c"}}},
        {"raw string hides a call", "auto s = R\"(qv::tr(\"no\"))\";", {}},
        {"encoding prefixes", "qv::tr(u8\"Çık\"); qv::tr(u8R\"(x)\"); qv::tr(L\"w\");", {{1, "Çık"}, {1, "x"}, {1, "w"}}},
        {"adjacent literals", "qv::tr(\"Bir \" \"iki\"\n  /* not here */ u8\"üç\");", {{1, "Bir ikiüç"}}},
        {"escapes", R"(qv::tr("a\n\t\"q\"\\ \x41\101\u00e7\'\?");)", {{1, "a\n\t\"q\"\\ AAç'?"}}},
        {"call across lines with fields", "qv::tr(\n  \"{n} kayıt\",\n  {{\"n\", std::to_string(n)}});", {{1, "{n} kayıt"}}},
        {"nested in an interface call", "lab(qv::tr(\"İç içe\"));", {{1, "İç içe"}}},
        {"fully qualified forms", "::qv::tr(\"a\"); qv::i18n::tr(\"b\");", {{1, "a"}, {1, "b"}}},
        {"other calls ignored",
         "foo(\"Metin\"); QObject::tr(\"Qt\"); obj.tr(\"üye\"); obj->tr(\"x\"); translate(\"y\"); other::tr(\"z\");",
         {}},
        {"unqualified tr counts only inside namespace qv",
         "tr(\"Dış\");\nnamespace qv::ui {\nnamespace {\nvoid f() { tr(\"İç\"); i18n::tr(\"i18n\"); }\n}\n}\n"
         "tr(\"Sonra\");\nnamespace other { void g() { tr(\"Başka\"); } }",
         {{4, "İç"}, {4, "i18n"}}},
        {"using or alias is no namespace scope", "using namespace qv;\nnamespace q = qv;\nvoid f() { tr(\"x\"); }", {}},
        {"first argument not a lone literal", "qv::tr(name); qv::tr(\"a\" + b); qv::tr();", {}},
        {"character literals and digit separators",
         "char q = '\"'; char a = '\\''; int n = 1'000'000; auto c = u8'x';\nqv::tr(\"ok\");", {{2, "ok"}}},
        {"keywords are no calls", "if (qv::tr(\"a\") == s) return (qv::tr(\"b\"));", {{1, "a"}, {1, "b"}}},
    };
    // The case name is printed with any mismatch, so a failure shows which rule broke.
    for (const KeyCase& c : cases) {
        EXPECT_EQ(translation_keys(c.source), c.want) << c.name;
    }
}

TEST(TranslationKeys, MalformedSourcesFail) {
    // Each source is cut off or unbalanced: an unclosed literal, an unclosed block comment, a raw
    // string whose delimiter never closes, mismatched or unclosed brackets, and an unclosed
    // character literal.
    for (const char* source : {"qv::tr(\"open", "/* never closed", "auto s = R\"x(never)\";", "f(a]", "f((a)",
                               "char c = 'x"}) {
        EXPECT_THROW(translation_keys(source), ScanError) << source;
    }
}

// Each Finding holds a line, a kind ("tr-yok" for bare visible text, "ascii-tr" for a tr key
// spelled in ASCII) and the text.
struct PlainCase {
    const char* name;
    std::string source;
    std::vector<Finding> want;
};

TEST(PlainFindings, VisibleTurkishTextsWithoutTr) {
    // A literal is reported when it reaches an interface call directly, through "?:", "+", a
    // braced list or a QString(...).arg chain; an argument of another call, an index or a lambda
    // body does not count, English texts are skipped and nested interface calls report only once.
    const std::vector<PlainCase> cases = {
        {"bare text", "lab(\"Kayıt\");", {{1, "tr-yok", "Kayıt"}}},
        {"translated text", "lab(qv::tr(\"Kayıt\"));", {}},
        {"ascii turkish key", "x = qv::tr(\"kayit bulunamadi\");", {{1, "ascii-tr", "kayit bulunamadi"}}},
        {"both alternatives", "w->setText(ok\n  ? \"Evet\" : \"Hayır\");", {{1, "tr-yok", "Evet"}, {1, "tr-yok", "Hayır"}}},
        {"concatenation", "setText(\"Toplam: \" + n);", {{1, "tr-yok", "Toplam: "}}},
        {"through pass-through calls", "setToolTip(QString(\"Dosya seçin\").arg(x));", {{1, "tr-yok", "Dosya seçin"}}},
        {"braced list", "box->addItems({\"Açık\", \"Hello\", \"Kapalı\"});",
         {{1, "tr-yok", "Açık"}, {1, "tr-yok", "Kapalı"}}},
        {"other call, indexing, lambda body hand on nothing",
         "setText(format_count(n, \"kayıt\"));\nsetText(names[\"Kayıt\"]);\n"
         "run_busy(qv::tr(\"Yükleniyor\"), [&] { return \"Hazır\"; });",
         {}},
        {"not an interface call", "log(\"Kayıt\"); setObjectName(\"sayfa\");", {}},
        {"english text", "lab(\"Hello\");", {}},
        {"nested interface calls each report once", "card(lab(\"Şimdi\"));", {{1, "tr-yok", "Şimdi"}}},
    };
    for (const PlainCase& c : cases) {
        EXPECT_EQ(plain_findings(c.source), c.want) << c.name;
    }
}

}  // namespace
}  // namespace qv::tools_i18n
