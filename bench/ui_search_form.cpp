// The search form's heavy widgets on the GUI thread: the keyword manager over many keywords, and the
// district popup over every district of all 81 provinces (opening it, and one filter keystroke).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <string>
#include <vector>

#include "app/countries_cities/countries_cities.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/dialogs/keyword_manager.h"
#include "app_qt/pages/scraper_widgets.h"
#include "temp_appdata.h"

namespace {

using qv::keyword_manager::KeywordManagerModal;
using qv::scraper_widgets::KeywordChipsWidget;
using qv::scraper_widgets::MultiSelectDropdown;

QStringList keywords(int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out << QString("toptan gıda dağıtım firması %1").arg(i);
    return out;
}

// Opening the manager on a form with n keywords, until its rows are built and laid out.
void BM_KeywordManagerOpen(benchmark::State& state) {
    QWidget window;
    auto* chips = new KeywordChipsWidget(66, {}, &window);
    chips->set_keywords(keywords(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        KeywordManagerModal* m = KeywordManagerModal::open_for(chips);
        QCoreApplication::processEvents();
        state.PauseTiming();
        delete m;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KeywordManagerOpen)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordManagerOpen)->Name("keyword_manager_open/smoke")->Arg(50)->Unit(benchmark::kMillisecond);

// One deletion in the open manager: the widget changes and the list is rebuilt.
void BM_KeywordManagerDelete(benchmark::State& state) {
    QWidget window;
    auto* chips = new KeywordChipsWidget(66, {}, &window);
    const QStringList words = keywords(static_cast<int>(state.range(0)));
    chips->set_keywords(words);
    KeywordManagerModal* m = KeywordManagerModal::open_for(chips);
    for (auto _ : state) {
        m->remove_row(0);
        QCoreApplication::processEvents();
        state.PauseTiming();
        chips->set_keywords(words);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    delete m;
}
BENCHMARK(BM_KeywordManagerDelete)->Arg(1000)->Unit(benchmark::kMillisecond);

QStringList all_districts() {
    const auto& provinces = qv::countries_cities::get_cities("Türkiye");
    QStringList out;
    for (const std::string& d : qv::countries_cities::get_all_tr_districts(provinces)) out << QString::fromStdString(d);
    return out;
}

struct DistrictField {
    QWidget window;
    MultiSelectDropdown* dd;
    explicit DistrictField(const QStringList& items) {
        dd = new MultiSelectDropdown(items, {}, {}, true, 2, 280, true, &window);
        window.resize(300, 60);
        window.show();
        dd->setGeometry(10, 10, 276, 32);
        QCoreApplication::processEvents();
    }
};

// Opening the district popup: refilling its list, placing and showing it.
void BM_DistrictPopupOpen(benchmark::State& state) {
    QStringList items = all_districts();
    if (state.range(0) > 0) items = items.mid(0, state.range(0));
    DistrictField field(items);
    auto fake_now = std::chrono::steady_clock::now();
    field.dd->set_clock([&fake_now] { return fake_now += std::chrono::seconds(1); });
    for (auto _ : state) {
        field.dd->toggle_popup();
        QCoreApplication::processEvents();
        state.PauseTiming();
        field.dd->toggle_popup();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["districts"] = static_cast<double>(items.size());
}
BENCHMARK(BM_DistrictPopupOpen)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistrictPopupOpen)->Name("district_popup_open/smoke")->Arg(40)->Unit(benchmark::kMillisecond);

// One keystroke in the open popup's search box: every row filtered and the list repainted.
void BM_DistrictPopupFilter(benchmark::State& state) {
    DistrictField field(all_districts());
    field.dd->toggle_popup();
    QCoreApplication::processEvents();
    auto* search = field.dd->popup()->search();
    bool flip = false;
    for (auto _ : state) {
        search->setText(flip ? QStringLiteral("ka") : QStringLiteral("k"));
        flip = !flip;
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_DistrictPopupFilter)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qv::bench::TempAppData appdata;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
