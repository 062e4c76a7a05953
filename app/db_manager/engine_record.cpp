/*
 * Turns an engine record, a JSON object whose key names vary, into a fixed set of business
 * columns, and reads stored raw_data back the same way. Both paths go through map_fields. For each
 * column it takes the first non-empty value among several alias keys. detail::storable then
 * flattens lists, objects and oversized integers into values that bind_json accepts. Inserts also
 * translate foreign category names through kCategoryNames, while the raw-data path rebuilds a
 * missing address from complete_address. record_for_raw_data trims or clears the review lists
 * before a record is kept.
 */
#include "app/db_manager/engine_record.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <unordered_map>

#include "app/common/pytext.h"

namespace qv::db_manager {

namespace {

// Foreign category names (lower case) and the Turkish category each stands for.
constexpr std::pair<std::string_view, std::string_view> kCategoryNames[] = {
    {"магазин автозапчастей", "Oto Yedek Parça Mağazası"},
    {"рынок автозапчастей", "Oto Yedek Parça Pazarı"},
    {"автозапчасти", "Oto Yedek Parça"},
    {"auto parts store", "Oto Yedek Parça"},
    {"محل قطع غيار سيارات", "Oto Yedek Parça"},
    {"автомастерская", "Oto Tamirhane"},
    {"autowerkstatt", "Oto Tamirhane"},
    {"garage automobile", "Oto Tamirhane"},
    {"officina meccanica", "Oto Tamirhane"},
    {"taller mecánico", "Oto Tamirhane"},
    {"ورشة سيارات", "Oto Tamirhane"},
    {"تعمیرگاه خودرو", "Oto Tamirhane"},
    {"автосервис", "Oto Servis"},
    {"автомойка", "Oto Yıkama"},
    {"car wash", "Oto Yıkama"},
    {"автосалон", "Oto Galeri"},
    {"car dealer", "Oto Galeri"},
    {"autohaus", "Oto Galeri"},
    {"concessionnaire", "Oto Galeri"},
    {"concessionario auto", "Oto Galeri"},
    {"concesionario", "Oto Galeri"},
    {"نمایشگاه خودرو", "Oto Galeri"},
    {"автомагазин", "Oto Mağaza"},
    {"магазин шин и дисков", "Lastik ve Jant Mağazası"},
    {"шиномонтаж", "Lastik Tamiri"},
    {"автозаправочная станция", "Benzin İstasyonu"},
    {"азс", "Benzin İstasyonu"},
    {"заправка", "Benzin İstasyonu"},
    {"gas station", "Benzin İstasyonu"},
    {"petrol station", "Benzin İstasyonu"},
    {"tankstelle", "Benzin İstasyonu"},
    {"station service", "Benzin İstasyonu"},
    {"محطة وقود", "Benzin İstasyonu"},
    {"پمپ بنزین", "Benzin İstasyonu"},
    {"продажа и установка автомобильных аккумуляторов", "Akü Satış ve Montaj"},
    {"ресторан", "Restoran"},
    {"restaurant", "Restoran"},
    {"ristorante", "Restoran"},
    {"restaurante", "Restoran"},
    {"مطعم", "Restoran"},
    {"رستوران", "Restoran"},
    {"кафе", "Kafe"},
    {"cafe", "Kafe"},
    {"café", "Kafe"},
    {"caffè", "Kafe"},
    {"cafetería", "Kafe"},
    {"مقهى", "Kafe"},
    {"کافه", "Kafe"},
    {"бар", "Bar"},
    {"bar", "Bar"},
    {"пиццерия", "Pizzacı"},
    {"столовая", "Yemekhane"},
    {"пекарня", "Fırın"},
    {"хлебобулочные изделия", "Fırın"},
    {"bakery", "Fırın"},
    {"boulangerie", "Fırın"},
    {"panificio", "Fırın"},
    {"panadería", "Fırın"},
    {"кофейня", "Kahve Dükkanı"},
    {"отель", "Otel"},
    {"гостиница", "Otel"},
    {"hotel", "Otel"},
    {"hôtel", "Otel"},
    {"albergo", "Otel"},
    {"فندق", "Otel"},
    {"هتل", "Otel"},
    {"хостел", "Hostel"},
    {"hostel", "Hostel"},
    {"магазин", "Mağaza"},
    {"store", "Mağaza"},
    {"shop", "Mağaza"},
    {"супермаркет", "Süpermarket"},
    {"supermarket", "Süpermarket"},
    {"supermarkt", "Süpermarket"},
    {"supermercado", "Süpermarket"},
    {"торговый центр", "Alışveriş Merkezi"},
    {"shopping mall", "Alışveriş Merkezi"},
    {"shopping center", "Alışveriş Merkezi"},
    {"مركز تسوق", "Alışveriş Merkezi"},
    {"продуктовый магазин", "Bakkal"},
    {"продуктовый рынок", "Gıda Pazarı"},
    {"рынок", "Pazar"},
    {"аптека", "Eczane"},
    {"pharmacy", "Eczane"},
    {"apotheke", "Eczane"},
    {"pharmacie", "Eczane"},
    {"farmacia", "Eczane"},
    {"صيدلية", "Eczane"},
    {"داروخانه", "Eczane"},
    {"клиника", "Klinik"},
    {"clinic", "Klinik"},
    {"стоматология", "Diş Hekimi"},
    {"dentist", "Diş Hekimi"},
    {"больница", "Hastane"},
    {"hospital", "Hastane"},
    {"مستشفى", "Hastane"},
    {"بیمارستان", "Hastane"},
    {"врач", "Doktor"},
    {"doctor", "Doktor"},
    {"поликлиника", "Poliklinik"},
    {"парикмахерская", "Kuaför"},
    {"hair salon", "Kuaför"},
    {"friseur", "Kuaför"},
    {"coiffeur", "Kuaför"},
    {"peluquería", "Kuaför"},
    {"салон красоты", "Güzellik Salonu"},
    {"beauty salon", "Güzellik Salonu"},
    {"барбершоп", "Berber"},
    {"barber shop", "Berber"},
    {"косметология", "Kozmetoloji"},
    {"массаж", "Masaj Salonu"},
    {"спа-салон", "Spa"},
    {"spa", "Spa"},
    {"фитнес-центр", "Spor Salonu"},
    {"gym", "Spor Salonu"},
    {"тренажерный зал", "Fitness Salonu"},
    {"fitness center", "Fitness Salonu"},
    {"юрист", "Avukat"},
    {"адвокат", "Avukat"},
    {"lawyer", "Avukat"},
    {"нотариус", "Noter"},
    {"бухгалтер", "Muhasebeci"},
    {"офис компании", "Şirket Ofisi"},
    {"агентство недвижимости", "Emlak Ofisi"},
    {"real estate agent", "Emlak Ofisi"},
    {"real estate agency", "Emlak Ofisi"},
    {"недвижимость", "Emlak"},
    {"банк", "Banka"},
    {"bank", "Banka"},
    {"بنك", "Banka"},
    {"банкомат", "ATM"},
    {"детский сад", "Anaokulu"},
    {"школа", "Okul"},
    {"school", "Okul"},
    {"مدرسة", "Okul"},
    {"университет", "Üniversite"},
    {"university", "Üniversite"},
    {"курсы иностранных языков", "Yabancı Dil Kursu"},
    {"образовательный центр", "Eğitim Merkezi"},
    {"ветеринарная клиника", "Veteriner"},
    {"veterinarian", "Veteriner"},
    {"зоомагазин", "Pet Shop"},
    {"pet store", "Pet Shop"},
    {"магазин одежды", "Giyim Mağazası"},
    {"clothing store", "Giyim Mağazası"},
    {"обувной магазин", "Ayakkabıcı"},
    {"shoe store", "Ayakkabıcı"},
    {"ювелирный магазин", "Kuyumcu"},
    {"jewelry store", "Kuyumcu"},
    {"цветочный магазин", "Çiçekçi"},
    {"florist", "Çiçekçi"},
    {"кондитерская", "Pastane"},
    {"pastry shop", "Pastane"},
    {"мясной магазин", "Kasap"},
    {"butcher shop", "Kasap"},
    {"молочный магазин", "Süt Ürünleri"},
    {"мебельный магазин", "Mobilya"},
    {"furniture store", "Mobilya"},
    {"техника и электроника", "Elektronik"},
    {"electronics store", "Elektronik"},
    {"магазин электроники", "Elektronik Mağaza"},
    {"магазин бытовой техники", "Beyaz Eşya"},
    {"магазин мобильных телефонов", "Cep Telefoncusu"},
    {"phone shop", "Cep Telefoncusu"},
    {"стройматериалы", "İnşaat Malzemeleri"},
    {"хозяйственный магазин", "Nalbur"},
    {"car repair", "Oto Tamir"},
    {"tire shop", "Lastik Mağaza"},
    {"law firm", "Hukuk Bürosu"},
    {"language school", "Dil Okulu"},
    {"kaffee", "Kahve"},
};

// Built on the first call; its keys and values view the constexpr table, which lives for the whole
// program.
const std::unordered_map<std::string_view, std::string_view>& category_map() {
    static const std::unordered_map<std::string_view, std::string_view> map(std::begin(kCategoryNames),
                                                                            std::end(kCategoryNames));
    return map;
}

constexpr std::string_view kReviewKeys[] = {"user_reviews_extended", "user_reviews", "reviews", "extra_reviews"};
constexpr std::size_t kKeptReviews = 20;

// Returns a shared static null for a non-object record or a missing key, so lookups can be
// chained, as in field(complete, key), without checks.
const Json& field(const Json& record, std::string_view key) {
    static const Json kAbsent;
    if (!record.is_object()) return kAbsent;
    const auto it = record.find(key);
    return it == record.end() ? kAbsent : *it;
}

// The first non-empty alias value; when none, the last alias's value (null when absent).
const Json& first_alias(const Json& record, std::initializer_list<std::string_view> aliases) {
    // Every call in this file passes at least one alias, so last is set before it is dereferenced.
    const Json* last = nullptr;
    for (std::string_view key : aliases) {
        last = &field(record, key);
        if (!is_empty(*last)) return *last;
    }
    return *last;
}

// The same for a text column: the empty text when no alias has a value.
Json first_text(const Json& record, std::initializer_list<std::string_view> aliases) {
    // An empty list or object is empty like "": never its JSON text, which would be one shared key.
    const Json& found = first_alias(record, aliases);
    // storable can empty a non-empty value. For example, {"title": [null]} finds the list,
    // storable turns it into null, and the title becomes "".
    if (is_empty(found)) return "";
    Json value = detail::storable(found);
    return is_empty(value) ? Json("") : value;
}

// Rejecting "" and any sign or point keeps add_decimal's input to plain digits.
bool all_ascii_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Sum of two non-negative decimal numbers written as text, without a size limit.
std::string add_decimal(const std::string& a, const std::string& b) {
    std::string out;
    int carry = 0;
    // The loop keeps running while a carry remains. For "95" + "7": 5+7 writes 2 and carries 1,
    // 9+1 writes 0 and carries 1, and the carry writes 1, giving "102". Leading zeros are then
    // stripped, so "0" + "007" gives "7".
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        const int da = i < a.size() ? a[a.size() - 1 - i] - '0' : 0;
        const int db = i < b.size() ? b[b.size() - 1 - i] - '0' : 0;
        const int sum = da + db + carry;
        out.insert(out.begin(), static_cast<char>('0' + sum % 10));
        carry = sum / 10;
    }
    const std::size_t first = out.find_first_not_of('0');
    return first == std::string::npos ? "0" : out.substr(first);
}

// A decimal text as a JSON integer, or as the text itself beyond int64.
Json decimal_value(const std::string& digits) {
    // Comparing length first and then text works because add_decimal strips leading zeros. kMax
    // has 19 digits, so any 20-digit sum stays text.
    static const std::string kMax = std::to_string(std::numeric_limits<std::int64_t>::max());
    if (digits.size() < kMax.size() || (digits.size() == kMax.size() && digits <= kMax))
        return std::stoll(digits);
    return digits;
}

// The review count from the per-rating counts: whole non-negative numbers and digit texts summed;
// nothing when the sum is 0.
Json reviews_from_ratings(const Json& per_rating) {
    // Iterates the object's values. For {"5": 10, "4": "3", "1": -2, "2": 1.5}, the result is 13,
    // because the negative and the fraction are skipped.
    std::string sum = "0";
    for (const Json& v : per_rating) {
        std::string digits;
        if (v.is_number_unsigned()) {
            digits = std::to_string(v.get<std::uint64_t>());
        } else if (v.is_number_integer()) {
            if (v.get<std::int64_t>() >= 0) digits = std::to_string(v.get<std::int64_t>());
        } else if (v.is_number_float()) {
            const double d = v.get<double>();
            if (std::isfinite(d) && d >= 0 && d == std::floor(d)) {
                // The largest finite double printed with %.0f has 309 digits, which fits.
                char buffer[400];
                std::snprintf(buffer, sizeof buffer, "%.0f", d);
                digits = buffer;
            }
        } else if (v.is_string() && all_ascii_digits(v.get_ref<const std::string&>())) {
            digits = v.get<std::string>();
        } else if (pyjson::is_big_integer(v)) {
            digits = pyjson::big_integer_text(v);  // a negative one keeps its "-" and is passed over
        }
        // A negative big integer's text begins with "-", so it fails this check and is not added.
        if (all_ascii_digits(digits)) sum = add_decimal(sum, digits);
    }
    // Returning null lets the caller keep the empty count it already has.
    if (sum == "0") return nullptr;
    return decimal_value(sum);
}

enum class Source { insert, raw_data };

// The column mapping shared by inserts and by the raw-data reader; they differ only where `source` says.
Json map_fields(const Json& r, Source source) {
    // The output always has the same twelve keys, whatever the input holds.
    Json out = Json::object();
    out["title"] = first_text(r, {"title", "name"});

    Json category = first_alias(r, {"category", "categories"});
    // Because is_empty rejected an empty list, front() is safe here. {"categories": ["Cafe",
    // "Bar"]} takes "Cafe", which an insert translates to "Kafe".
    if (is_empty(category)) category = "";
    else if (category.is_array()) category = category.front();
    category = detail::storable(category);
    // Raw data keeps the category untranslated.
    out["category"] = source == Source::insert ? translate_category(category) : category;

    Json address = first_text(r, {"address", "full_address"});
    // Empty parts are skipped. {"street": "Main 1", "city": "Baku", "country_code": "AZ"} gives
    // "Main 1, Baku, AZ".
    if (source == Source::raw_data && is_empty(address)) {
        const Json& complete = field(r, "complete_address");
        if (complete.is_object()) {
            std::vector<std::string> parts;
            for (std::string_view key : {"street", "city", "state", "country_code"}) {
                const Json& part = field(complete, key);
                if (!is_empty(part)) parts.push_back(pyjson::text_form(detail::storable(part)));
            }
            address = pytext::join(parts, ", ");
        }
    }
    out["address"] = address;

    // Phone and e-mail fall back to their plural keys: a list gives its first item; on insert, any
    // other value gives its text.
    auto from_plural = [&](std::string_view single, std::string_view plural, bool text_only) -> Json {
        // For example, phones ["+1", "+2"] gives "+1". phones "555" gives "555" on insert and ""
        // from raw data. A non-text emails value gives "" on both paths.
        const Json& value = field(r, single);
        if (!is_empty(value)) return detail::storable(value);
        const Json& many = field(r, plural);
        if (many.is_array() && !many.empty()) return detail::storable(many.front());
        if (source == Source::raw_data || is_empty(many)) return "";
        if (text_only && !many.is_string()) return "";
        return pyjson::text_form(detail::storable(many));
    };
    out["phone"] = from_plural("phone", "phones", false);
    out["website"] = first_text(r, {"website", "webSite", "web_site"});
    // A rating of 0 counts as empty, so it falls through to the next alias. {"rating": 0} with no
    // stars key stores null.
    out["rating"] = detail::storable(first_alias(r, {"rating", "review_rating", "reviewRating", "stars"}));

    const Json& reviews =
        first_alias(r, {"reviews_count", "reviewsCount", "review_count", "reviewCount", "number_of_reviews"});
    Json count = detail::storable(reviews);
    // The per-rating sum is used only when every count alias is missing or 0. For example,
    // reviews_count 0 with reviews_per_rating {"5": 2} stores 2.
    if (is_empty(reviews)) {
        const Json& per_rating = field(r, "reviews_per_rating");
        if (per_rating.is_object())
            if (Json sum = reviews_from_ratings(per_rating); !sum.is_null()) count = sum;
    }
    out["reviews_count"] = count;
    out["email"] = from_plural("email", "emails", true);
    // As with rating, a latitude or longitude of 0 falls through to the later aliases and becomes
    // null when they are absent.
    out["latitude"] = detail::storable(first_alias(r, {"latitude", "lat"}));
    // The engine writes its longitude as "longtitude".
    out["longitude"] = detail::storable(first_alias(r, {"longitude", "longtitude", "lon", "lng"}));
    out["google_maps_link"] = first_text(r, {"link", "google_maps_link"});
    out["place_id"] = first_text(r, {"place_id", "placeId", "cid", "data_id"});
    return out;
}

}  // namespace

// Mirrors falsiness: null, false, 0, 0.0 (and -0.0) and "" are empty. Lists and objects are empty
// when they have no items.
bool is_empty(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return true;
        case Json::value_t::boolean:
            return !value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() == 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() == 0;
        case Json::value_t::number_float:
            return value.get<double>() == 0.0;
        case Json::value_t::string:
            return value.get_ref<const std::string&>().empty();
        default:
            return value.empty();
    }
}

Json translate_category(const Json& category) {
    // Non-text values and "" pass through unchanged.
    if (!category.is_string() || category.get_ref<const std::string&>().empty()) return category;
    const std::string lowered = pytext::lower(pytext::strip(category.get_ref<const std::string&>()));
    const auto& map = category_map();
    // If the exact stripped, lower-case text has no match, the part before the first comma is
    // tried. "Car Wash, Self-service" falls back to "car wash" and gives "Oto Yıkama". An
    // unmatched name is returned as given, not lowered.
    if (const auto it = map.find(lowered); it != map.end()) return std::string(it->second);
    const std::string head = pytext::strip(std::string_view(lowered).substr(0, lowered.find(',')));
    if (const auto it = map.find(head); it != map.end()) return std::string(it->second);
    return category;
}

Json map_engine_record(const Json& record) { return map_fields(record, Source::insert); }

Json record_for_raw_data(const Json& record, bool save_reviews) {
    // Review keys that are absent stay absent. A kept list is cut to its first 20 items. A
    // non-list value, or any list when save_reviews is false, becomes [].
    Json copy = record;
    if (!copy.is_object()) return copy;
    for (std::string_view key : kReviewKeys) {
        const auto it = copy.find(key);
        if (it == copy.end()) continue;
        if (save_reviews && it->is_array()) {
            if (it->size() > kKeptReviews) it->erase(it->begin() + kKeptReviews, it->end());
        } else {
            *it = Json::array();
        }
    }
    return copy;
}

// Input that is not text, cannot be parsed, or is not an object gives {} rather than the twelve
// mapped keys.
Json parse_raw(const Json& raw_data) {
    if (!raw_data.is_string()) return Json::object();
    std::optional<Json> parsed = pyjson::try_loads(raw_data.get_ref<const std::string&>());
    if (!parsed || !parsed->is_object()) return Json::object();
    return map_fields(*parsed, Source::raw_data);
}

namespace detail {

// For a list, the first non-null scalar wins even after a container, so [{"x": 1}, "a"] gives "a".
// A list holding only containers and nulls becomes its JSON text, and one holding only nulls
// becomes null.
Json storable(const Json& value) {
    switch (value.type()) {
        case Json::value_t::array: {
            bool has_container = false;
            for (const Json& item : value) {
                if (item.is_structured()) has_container = true;
                else if (!item.is_null()) return storable(item);
            }
            return has_container ? Json(pyjson::dumps(value)) : Json();
        }
        case Json::value_t::object:
            if (value.empty()) return nullptr;  // empty, as an empty list is
            return pyjson::dumps(value);
        case Json::value_t::number_unsigned:
            // bind_json rejects integers beyond int64, so 18446744073709551615 is stored as its
            // digits.
            if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::to_string(value.get<std::uint64_t>());
            return value;
        case Json::value_t::binary:
            // An integer beyond 64 bits: its digits, like one beyond int64.
            return pyjson::is_big_integer(value) ? Json(pyjson::big_integer_text(value)) : Json();
        case Json::value_t::discarded:
            return nullptr;
        default:
            return value;
    }
}

}  // namespace detail

}  // namespace qv::db_manager
