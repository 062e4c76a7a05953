// Writing and reading one business-sized record of about 10 KB.
#include "app/common/pyjson.h"

#include <benchmark/benchmark.h>

namespace {

// Builds 240 members, four per index: each name mixes accented letters with a four-byte UTF-8
// sequence, so the ASCII-escaping writer has real work on every record.
qv::Json make_record() {
    qv::Json record = qv::Json::object();
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        record["name_" + n] = "Caf\u00E9 \u0130stanbul \xF0\x9F\x98\x80 #" + n;
        // Ids sit at the top of the unsigned 64-bit range: index 0 gives 18446744073709551615 and
        // index 59 gives 18446744073709551556, all above the signed 64-bit maximum.
        record["id_" + n] = 18446744073709551615ULL - static_cast<unsigned>(i);
        record["rating_" + n] = 4.1 + i / 100.0;
        // Each tag array holds a quote and a newline that need escaping, plus a null and a
        // boolean.
        record["tags_" + n] = qv::Json::array({"a\"b", "line\nbreak", nullptr, true});
    }
    return record;
}

void BM_dumps(benchmark::State& state) {
    const qv::Json record = make_record();
    // Arg 0 writes non-ASCII text as is, and Arg 1 escapes it, so the two runs compare the
    // escaping cost.
    const qv::pyjson::DumpOptions options{.ensure_ascii = state.range(0) != 0};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = qv::pyjson::dumps(record, options);
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_dumps)->Arg(0)->Arg(1);

void BM_loads(benchmark::State& state) {
    // The input is the default writer's output, so the reader parses raw UTF-8 rather than
    // escapes.
    const std::string text = qv::pyjson::dumps(make_record());
    for (auto _ : state) {
        qv::Json value = qv::pyjson::loads(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_loads);

}  // namespace

BENCHMARK_MAIN();
