// The globe page's layout (assets/globe/layout.js) of one frame: N places spread over a window of
// 1366x700 px at three zoom levels (the whole city in a fifth of the window, in the window, four times the
// window), run in Qt's JavaScript engine (the web engine's own is faster; this measures its growth).
// Full size: 500 places (the most a push carries); smoke: 50.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QJSEngine>

#include <random>

namespace {

QJSEngine& engine() {
    static int argc = 1;
    static char name[] = "bench_globe_layout";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QJSEngine js;
    static const bool loaded = [] {
        QFile file(QStringLiteral(QV_SOURCE_DIR "/assets/globe/layout.js"));
        return file.open(QIODevice::ReadOnly) && !js.evaluate(QString::fromUtf8(file.readAll())).isError();
    }();
    (void)loaded;
    return js;
}

void arrange(benchmark::State& state) {
    const int places = static_cast<int>(state.range(0));
    const double spread = static_cast<double>(state.range(1)) / 100.0;
    QJSEngine& js = engine();
    std::mt19937 random(65);
    std::uniform_real_distribution<double> x(0, 1366 * spread), y(0, 700 * spread), width(60, 220);
    QJSValue list = js.newArray(static_cast<quint32>(places));
    for (int i = 0; i < places; ++i) {
        QJSValue p = js.newObject();
        p.setProperty(QStringLiteral("x"), x(random));
        p.setProperty(QStringLiteral("y"), y(random));
        p.setProperty(QStringLiteral("width"), width(random));
        list.setProperty(static_cast<quint32>(i), p);
    }
    const QJSValue options = js.evaluate(QStringLiteral(
        "({range: 44, pointSize: 13, labelX: 11, labelHeight: 22, gap: 3,"
        " badgeSize: function (n) { return n < 10 ? 34 : n < 100 ? 40 : 48; }})"));
    QJSValue fn = js.globalObject().property(QStringLiteral("QuorvaneLayout")).property(QStringLiteral("arrange"));
    int named = 0, badges = 0;
    for (auto _ : state) {
        const QJSValue out = fn.call({list, options});
        if (out.isError()) {
            state.SkipWithError(out.toString().toUtf8().constData());
            return;
        }
        named = out.property(QStringLiteral("named")).property(QStringLiteral("length")).toInt();
        badges = out.property(QStringLiteral("groups")).property(QStringLiteral("length")).toInt();
    }
    state.counters["named"] = named;
    state.counters["badges"] = badges;
}

}  // namespace

BENCHMARK(arrange)->Name("arrange/smoke")->Args({50, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(arrange)->Args({200, 20})->Args({200, 100})->Args({200, 400})->Args({500, 20})->Args({500, 100})
    ->Args({500, 400})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
