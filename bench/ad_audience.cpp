// Building an ad-audience list over compact records, hashed, against an earlier list of hashes; and the
// one-off build of the country-name index that the start-up preload does on the GUI thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ad_audience/ad_audience.h"
#include "app/custom_export/location.h"

namespace {

namespace aa = qv::ad_audience;

// A deterministic number of the form 05xx xxx xx xx, valid in Turkey.
std::string mobile(std::size_t i) {
    const std::string digits = std::to_string(1000000 + i % 9000000);
    return "05" + std::to_string(30 + (i / 9000000) % 10) + " " + digits.substr(0, 3) + " " + digits.substr(3, 2) +
           " " + digits.substr(5, 2);
}

std::vector<aa::CompactRecord> records(std::size_t n) {
    static const char* const kCategories[] = {"Kuaför", "Berber", "Restoran", "Kafe", "Eczane", "Market", ""};
    std::vector<aa::CompactRecord> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        aa::CompactRecord r;
        r.title = "İşletme " + std::to_string(i);
        r.category = kCategories[i % 7];
        r.phone = mobile(i);
        if (i % 3 != 0) r.email = "kisi" + std::to_string(i) + "@ornek" + std::to_string(i % 100) + ".com";
        r.geo = {"TR", "Kadıköy", "İstanbul", "34710"};
        r.bk = 1000 + i;
        r.id = static_cast<std::int64_t>(i + 1);
        out.push_back(std::move(r));
    }
    return out;
}

// 100,000 earlier hashed phones: every fifth record's number, and numbers no record has.
std::shared_ptr<aa::PrevList> previous_hashes(std::size_t n) {
    auto list = std::make_shared<aa::PrevList>();
    for (std::size_t i = 0; list->hashes.size() < n; ++i) {
        const std::size_t source = i % 2 == 0 ? i * 5 / 2 : 50'000'000 + i;
        if (const auto phone = aa::normalize_phone(mobile(source))) list->hashes.insert(aa::sha256_hex(phone->e164));
    }
    return list;
}

// What a compact record holds: the record itself and the text its strings keep on the heap.
std::size_t footprint(const std::vector<aa::CompactRecord>& list) {
    constexpr std::size_t kInline = std::string().capacity();  // short strings live inside the record
    const auto text = [&](const std::string& s) { return s.capacity() > kInline ? s.capacity() + 1 : 0; };
    std::size_t bytes = list.capacity() * sizeof(aa::CompactRecord);
    for (const auto& r : list) {
        bytes += text(r.title) + text(r.category) + text(r.phone) + text(r.email) + text(r.geo.country) +
                 text(r.geo.city) + text(r.geo.state) + text(r.geo.zip);
    }
    return bytes;
}

void BM_BuildAudience(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<aa::CompactRecord> list = records(n);
    const std::size_t heap = footprint(list);
    aa::AudienceOptions options;
    options.platform = std::string(aa::META);
    options.hash_values = true;
    options.previous = previous_hashes(static_cast<std::size_t>(state.range(1)));
    std::int64_t kept = 0;
    for (auto _ : state) {
        const aa::AudienceResult result = aa::build_audience(list, options);
        kept = result.kept();
        benchmark::DoNotOptimize(result);
    }
    state.counters["kept"] = static_cast<double>(kept);
    state.counters["bytes_per_record"] = static_cast<double>(heap) / static_cast<double>(n);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_BuildAudience)->Args({100'000, 100'000})->Args({500'000, 100'000})
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_BuildAudience)->Name("ad_audience/smoke")->Args({2'000, 1'000})->Iterations(1);

void BM_CountryIndex(benchmark::State& state) {
    std::size_t names = 0;
    for (auto _ : state) {
        const auto index = qv::custom_export::detail::build_country_index();
        names = index.size();
        benchmark::DoNotOptimize(index);
    }
    state.counters["names"] = static_cast<double>(names);
}
BENCHMARK(BM_CountryIndex)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_CountryIndex)->Name("country_index/smoke")->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
