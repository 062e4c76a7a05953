#pragma once
// The custom export's filter funnel: every record passes the rules in one fixed order and the first rule
// that rejects it is the one counted; previous contact lists come after the filters and de-duplication
// last. Kept records whose phone or e-mail text changed become copies; all others stay shared.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/custom_export/compact.h"
#include "app/custom_export/options.h"
#include "app/export_manager/export_errors.h"

namespace qv::custom_export {

struct CompareStats;

// Reason keys in reason order, with their untranslated labels.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 27> REASONS = {{
    {"phone_fixed", "Sabit hat numarası"},
    {"phone_corporate", "Kurumsal / çağrı merkezi numarası (0850, 444, 0800 …)"},
    {"phone_invalid", "Geçersiz numara (telefonsuz sayıldı)"},
    {"no_phone", "Telefonu yok"},
    {"country", "Ülke filtresi dışında"},
    {"country_unknown", "Ülkesi belirlenemedi"},
    {"province", "İl filtresi dışında"},
    {"province_unknown", "İli belirlenemedi"},
    {"district", "İlçe filtresi dışında"},
    {"district_unknown", "İlçesi belirlenemedi"},
    {"category", "Kategori filtresi dışında"},
    {"name_include", "İşletme adında aranan ifade yok"},
    {"name_exclude", "İşletme adında hariç tutulan ifade var"},
    {"rating_none", "Puanı yok"},
    {"rating", "Puanı alt sınırın altında"},
    {"reviews_none", "Yorum sayısı bilgisi yok"},
    {"reviews", "Yorum sayısı alt sınırın altında"},
    {"undated", "Yorum tarihi yok"},
    {"stale", "Son yorumu belirtilen süreden eski"},
    {"closed", "Kapalı işletme"},
    {"no_email", "E-postası yok"},
    {"role_email", "Yalnız kurumsal e-posta (info@ vb.)"},
    {"no_website", "Web sitesi yok"},
    {"has_website", "Web sitesi var"},
    {"previous", "Önceki yüklenen listede var"},
    {"dup_phone", "Aynı telefon (tekrar)"},
    {"dup_business", "Aynı işletme (tekrar)"},
}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> NOTES = {{
    {"ambiguous_phone", "Cep/sabit ayırt edilemeyen numara (ABD, Kanada vb.) — tutuldu"},
    {"province_unknown_kept", "İli belirlenemeyen kayıt — tutuldu"},
    {"undated_kept", "Yorum tarihi olmayan kayıt (ör. Hızlı mod) — tutuldu"},
    {"role_email_cleared", "Kurumsal e-posta alandan çıkarıldı (kayıt tutuldu)"},
    {"phone_partial", "Çok numaralı alanda numaranın bir kısmı elendi (kayıt tutuldu)"},
    {"invalid_phone_kept", "Geçersiz numara olduğu gibi bırakıldı"},
    {"foreign_no_location_filter", "Yurt dışı kayıt — il/ilçe filtresi uygulanmadı"},
    {"country_unknown_kept", "Ülkesi belirlenemeyen kayıt — tutuldu"},
    {"district_unknown_kept", "İlçesi belirlenemeyen kayıt — tutuldu"},
}};
// Translated labels; an unknown key is shown as itself.
std::string reason_label(std::string_view key);
std::string note_label(std::string_view key);

// A counter that remembers the order in which its keys first occurred.
struct Counter {
    std::vector<std::pair<std::string, std::int64_t>> entries;
    void add(std::string_view key, std::int64_t n = 1);
    std::int64_t get(std::string_view key) const;
    std::int64_t sum() const;
    bool empty() const { return entries.empty(); }
};

struct ExportResult {
    std::int64_t total = 0;
    Rows rows;
    Counter dropped;
    Counter notes;
    bool all_records = false;
    std::string last_reason;
    std::int64_t prev_files = 0;
    std::int64_t prev_values = 0;
    std::vector<std::string> prev_errors;
    std::shared_ptr<const CompareStats> compare;
    std::shared_ptr<const ExportResult> matched;

    std::int64_t kept() const { return static_cast<std::int64_t>(rows.size()); }
    // (reason, count) in reason order, non-zero only.
    std::vector<std::pair<std::string, std::int64_t>> ordered_dropped() const;
};

// How one record scores against others of its group: e-mail, then website, then review count.
std::tuple<bool, bool, std::int64_t> row_score(const CompactRecord& row);

// The rows to write. `infos` must be aligned with `records` (it is computed from nothing else for compact
// records; a list of another length is ignored and location rules then see no RecInfo). `now` is the
// reference time of the age rule (local now when none). Throws ExportCancelled.
ExportResult build_export(const Rows& records, const ExportOptions& options, const Infos* infos = nullptr,
                          std::optional<freshness::DateTime> now = std::nullopt, const Progress& progress = {},
                          const CancelProbe& cancel = {});
// The records with their phone fields formatted; nothing is filtered.
Rows apply_phone_format(const Rows& records, std::string_view format, const Infos* infos = nullptr);

}  // namespace qv::custom_export
