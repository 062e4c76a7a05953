#pragma once
// A fresh per-user folder with an initialised bot.db for one benchmark, removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/db_manager/db_manager.h"

namespace qv::bench {

struct TempAppData {
    TempAppData() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv_bench_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        ::setenv("LOCALAPPDATA", dir.c_str(), 1);
        db_manager::init_db(true);
        db_manager::clear_dedup_cache();
    }
    ~TempAppData() {
        db_manager::clear_dedup_cache();
        db_manager::close_kept_connections();  // before their file goes
        std::filesystem::remove_all(dir);
    }
    TempAppData(const TempAppData&) = delete;
    TempAppData& operator=(const TempAppData&) = delete;

    std::filesystem::path dir;
};

}  // namespace qv::bench
