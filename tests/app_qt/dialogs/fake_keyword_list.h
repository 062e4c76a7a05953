#pragma once
// A keyword list as the search form's chips widget behaves towards the keyword manager: commas and line
// breaks split, duplicates under full case folding are skipped, and every change tells the manager.
#include <QStringList>
#include <QWidget>

#include "app_qt/core/widgets/chips.h"
#include "app_qt/dialogs/keyword_manager.h"

namespace qv::test {

class FakeKeywordList : public QWidget, public keyword_manager::KeywordList {
public:
    explicit FakeKeywordList(QStringList words = {}) : words_(std::move(words)) {}

    QStringList get_keywords() const override { return words_; }
    void add(const QString& text) override {
        QString all = text;
        all.replace(',', '\n');
        for (const QString& raw : all.split('\n')) {
            const QString part = raw.trimmed();
            if (part.isEmpty()) continue;
            bool held = false;
            for (const QString& w : words_) held = held || ui_kit::chip_fold(w) == ui_kit::chip_fold(part);
            if (!held) words_ << part;
        }
        changed();
    }
    void remove(const QString& keyword) override {
        words_.removeAll(keyword);
        changed();
    }
    void clear() override {
        words_.clear();
        changed();
    }
    QWidget* list_widget() override { return this; }

    int changes = 0;

private:
    void changed() {
        ++changes;
        keyword_manager::KeywordManagerModal::list_changed(this);
    }
    QStringList words_;
};

}  // namespace qv::test
