/*
 * Tests load_qt_catalogue, which loads Qt's own translations for a language. Texts are read back
 * from a Cancel button and a non-native open dialog, and TearDown loads the catalogue-less "xx" to
 * leave Qt in English.
 */
#include "app_qt/core/qt_catalogue.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPushButton>

#include "support/temp_dir.h"

namespace qv::ui_kit {
namespace {

QString cancel_text() {
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
}

QString open_label() {
    QFileDialog dialog;
    // Qt's own dialog is used, not a platform one, so the label is read from Qt's texts.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    return dialog.labelText(QFileDialog::Accept);
}

class QtCatalogue : public testing::Test {
protected:
    // As the last test shows, loading a language with no catalogue removes any installed one.
    void TearDown() override { load_qt_catalogue(QStringLiteral("xx"), {}); }
};

TEST_F(QtCatalogue, AMissingCatalogueLeavesQtsEnglish) {
    const QString english_cancel = cancel_text();
    const QString english_open = open_label();
    test::TempDir empty;
    const QString folder = QString::fromStdString(empty.path().string());
    // Each code fails against an empty folder, including an empty code and a path-like one, and
    // Qt's texts stay unchanged.
    for (const QString& language : {QStringLiteral("tr"), QStringLiteral("xx"), QStringLiteral(""), QStringLiteral("../tr")}) {
        EXPECT_FALSE(load_qt_catalogue(language, {folder, QString()})) << language.toStdString();
        EXPECT_EQ(cancel_text(), english_cancel) << language.toStdString();
        EXPECT_EQ(open_label(), english_open) << language.toStdString();
    }
}

TEST_F(QtCatalogue, TurkishQtTextsWhereTheCatalogueIsInstalled) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The test is skipped where Qt's Turkish catalogue is not installed; the call below gives no
    // folder list.
    if (!QFileInfo::exists(folder + QStringLiteral("/qt_tr.qm"))) GTEST_SKIP() << "Qt's Turkish catalogue is not installed";
    const QString english_cancel = cancel_text();
    ASSERT_TRUE(load_qt_catalogue(QStringLiteral("tr")));
    EXPECT_EQ(cancel_text(), QString::fromUtf8("İptal"));
    EXPECT_EQ(open_label(), QString::fromUtf8("&Aç"));
    // Another language without a catalogue takes the Turkish one away again.
    EXPECT_FALSE(load_qt_catalogue(QStringLiteral("xx")));
    EXPECT_EQ(cancel_text(), english_cancel);
}

}  // namespace
}  // namespace qv::ui_kit
