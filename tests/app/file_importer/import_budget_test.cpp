// What a contact import may hold, shown on small files under small budgets: every copy a mapping makes counts,
// and a text file is held once, inside the budget, or refused before it is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/common/i18n.h"
#include "app/file_importer/file_importer.h"
#include "app/file_importer/import_budget.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace {

namespace fi = qv::file_importer;
using qv::Json;

std::string padded_cell(std::string text, std::size_t length) {
    text.resize(length, 'x');
    return text;
}

// A list whose second column the automatic mapping gives to two fields ("Web Adresi" holds both "web" and
// "adres"): its long cells are copied into both.
std::string two_column_list(int rows) {
    std::string csv = "Firma,Web Adresi\n";
    for (int r = 0; r < rows; ++r)
        csv += padded_cell(qv::test::numbered("Kafe ", r), 300) + "," + padded_cell(qv::test::numbered("www.", r), 300) + "\n";
    return csv;
}

std::string mapping_refusal(const fi::Table& table, const Json& mapping, std::uint64_t max_bytes) {
    try {
        fi::apply_mapping(table, mapping, {.max_bytes = max_bytes});
    } catch (const fi::ImportTooLargeError& e) {
        EXPECT_TRUE(e.by_mapping());
        return e.what();
    }
    return "mapped";
}

// The least budget that takes all of the table's rows with the records of the mapping.
std::uint64_t budget_for(const fi::Table& table, const Json& mapping) {
    fi::detail::ImportBudget budget(table.headers, table.named, fi::XlsxLimits::unlimited,
                                    fi::detail::record_shape(table.headers, mapping));
    for (const fi::TableRow& row : table.rows) EXPECT_TRUE(budget.take(row));
    return budget.bytes();
}

}  // namespace

// A budget that just takes every record of a mapping reading each column once refuses the automatic mapping,
// which has as many fields but copies "Web Adresi" twice, with the file's own figures and the rows that mapping can take; those rows
// are then taken, one more is not.
TEST(ImportBudget, EveryCopyOfTheMappingInUseCounts) {
    const qv::test::TempDir dir;
    qv::test::write_file(dir / "liste.csv", two_column_list(40));
    const fi::Table table = fi::read_file(dir / "liste.csv");
    ASSERT_EQ(table.rows.size(), 40u);
    const Json automatic = fi::auto_detect_mapping(table.headers);
    ASSERT_EQ(automatic["adres"], "Web Adresi");
    ASSERT_EQ(automatic["website"], "Web Adresi");
    Json once = automatic;  // the same fields, each column read once
    once["adres"] = nullptr;

    const std::uint64_t max_bytes = budget_for(table, once);
    EXPECT_EQ(mapping_refusal(table, once, max_bytes), "mapped");
    EXPECT_NE(mapping_refusal(table, once, max_bytes - 1), "mapped");
    const std::string refusal = mapping_refusal(table, automatic, max_bytes);
    const std::string head = "Dosyada 40 satır ve 2 başlıklı sütun var; bu eşleştirmeyle bu satırlardan en fazla ";
    ASSERT_EQ(refusal.rfind(head, 0), 0u) << refusal;
    const std::size_t fit = std::stoul(refusal.substr(head.size()));
    EXPECT_EQ(refusal, head + std::to_string(fit) + " tanesi alınabilir.");
    EXPECT_GT(fit, 20u);
    EXPECT_LT(fit, 40u);
    fi::Table first = table;
    first.rows.resize(fit);
    EXPECT_EQ(fi::apply_mapping(first, automatic, {.max_bytes = max_bytes}).size(), fit);
    first.rows.push_back(table.rows[fit]);
    EXPECT_NE(mapping_refusal(first, automatic, max_bytes), "mapped");

    qv::i18n::set_locale("en");
    const std::string english = fi::ImportTooLargeError(12000, 2, 6500, true).what();
    qv::i18n::set_locale("tr");
    EXPECT_EQ(english,
              "The file has 12,000 rows and 2 named columns; with this mapping at most 6,500 of these rows can be taken.");
}

// A text file larger than the budget is refused by its size, before it is read; one within it is held while
// its rows are read, so the rows get what the text leaves.
TEST(ImportBudget, ATextFileIsHeldOnceInsideTheBudget) {
    const qv::test::TempDir dir;
    constexpr std::uint64_t kMiB = 1 << 20;
    const std::string head = "Telefon\n5321234567\n";
    struct Case {
        const char* name;
        std::uint64_t file_bytes;  // the two lines above, then empty lines
        std::uint64_t max_bytes;
        std::string outcome;
    };
    const Case cases[] = {
        {"past the budget", kMiB + 1, kMiB, "Dosya 1 MB'tan büyük."},
        {"the budget's size", kMiB, kMiB, "Dosyada 1 satır ve 1 başlıklı sütun var; bu satırlardan en fazla 0 tanesi alınabilir."},
        {"room for its row", kMiB, kMiB + 4096, "1 row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = head;
        bytes.resize(c.file_bytes, '\n');
        qv::test::write_file(dir / "telefonlar.csv", bytes);
        std::string outcome;
        try {
            outcome = std::to_string(fi::read_file(dir / "telefonlar.csv", {.max_bytes = c.max_bytes}).rows.size()) + " row";
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome);
    }
    qv::i18n::set_locale("en");
    const std::string english = fi::FileTooLargeError(768 * kMiB).what();
    qv::i18n::set_locale("tr");
    EXPECT_EQ(english, "The file is larger than 768 MB.");
}
