// Filling the search form from the AI assistant's proposal: keywords and countries at once, then cities
// and districts in short steps (their lists are re-listed after each choice), optionally the count question.
// Saved forms of past sessions come back through the same steps.
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <cstdio>
#include <exception>
#include <utility>

#include "app/common/i18n.h"
#include "app/query_builder/locations.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/pages/scraper_widgets.h"

namespace qv::scraper_page {

using namespace qv::ui_kit;

namespace {

// A text, or the non-empty texts of a list; anything else gives nothing.
QStringList names_of(const Json& value) {
    // Collects names from the assistant's value: a string becomes one entry, and array items that
    // are not null are turned into text with pyjson::text_form.
    QStringList out;
    if (value.is_string()) {
        out << QString::fromStdString(value.get<std::string>());
    } else if (value.is_array()) {
        for (const Json& item : value) {
            if (item.is_null()) continue;
            const QString text = QString::fromStdString(pyjson::text_form(item));
            if (!text.isEmpty()) out << text;
        }
    }
    // The single-string branch can push an empty text, and this pass removes it, so "" gives an
    // empty list just as [] does.
    out.removeIf([](const QString& s) { return s.isEmpty(); });
    return out;
}

// A value counts as present when it is a non-empty string, a non-empty array, or any other value
// that is not null, which includes numbers, objects and false.
bool has_value(const Json& value) {
    if (value.is_string()) return !value.get<std::string>().empty();
    if (value.is_array()) return !value.empty();
    return !value.is_null();
}

// The text after a leading bracketed code ("[DE] Almanya" -> "Almanya").
QString bare_name(const QString& item) {
    // Only the first ']' counts, and the text before it need not begin with '['. An item with no
    // ']' is kept whole, only trimmed.
    const qsizetype bracket = item.indexOf(']');
    return (bracket >= 0 ? item.mid(bracket + 1) : item).trimmed();
}

// Removes every run of whitespace, including blanks inside the name, so "kemer burgaz" becomes
// "kemerburgaz".
QString without_blanks(QString s) {
    s.remove(QRegularExpression(QStringLiteral("\\s+")));
    return s;
}

// Each "{name}" in the translated template is replaced by the names joined with ", ", and the
// result is prefixed with an info sign for the status line.
QString not_found(const char* text, const QStringList& names) {
    return QStringLiteral("ℹ  ") + T(qv::tr(text)).replace(QStringLiteral("{name}"), names.join(QStringLiteral(", ")));
}

}  // namespace

namespace detail {

// Builds the comparison key used by every matcher here: trimmed, case-folded, with Turkish letters
// folded to ASCII. For example, " Şişli " becomes "şişli" and then "sisli". Blank text gives an
// empty key.
QString norm_tr(const QString& text) {
    QString s = text.trimmed();
    if (s.isEmpty()) return {};
    s.replace(QChar(0x0130), QLatin1Char('i'));  // "İ": its full folding would leave a combining dot
    s = s.toCaseFolded();
    // Input may still carry an i followed by a combining dot above (U+0307). This joins the two
    // back into a plain i, so the key matches the one from "İ".
    s.replace(QStringLiteral("i\u0307"), QStringLiteral("i"));
    static const std::pair<char16_t, char16_t> LETTERS[] = {
        {u'ı', u'i'}, {u'ü', u'u'}, {u'ö', u'o'}, {u'ş', u's'}, {u'ç', u'c'}, {u'ğ', u'g'}};
    // After folding, typed and listed names compare equal whether or not they use these letters:
    // "çankırı" and "cankiri" give the same key.
    for (const auto& [from, to] : LETTERS) s.replace(QChar(from), QChar(to));
    return s;
}

// Loose match between two keys. Each is split at runs of blanks, hyphens, dots and apostrophes.
// They match when the set of pieces of one holds every piece of the other. For example, "ankara
// merkez" against "ankara" gives {ankara, merkez} ⊇ {ankara}, so true. Text with no pieces never
// matches.
bool partial_ok(const QString& a, const QString& b) {
    static const QRegularExpression SEPARATORS(QStringLiteral("[\\s\\-.'\u2019]+"));
    const QStringList pa = a.split(SEPARATORS, Qt::SkipEmptyParts);
    const QStringList pb = b.split(SEPARATORS, Qt::SkipEmptyParts);
    if (pa.isEmpty() || pb.isEmpty()) return false;
    const auto letters = [](const QStringList& pieces) {
        qsizetype n = 0;
        for (const QString& p : pieces) n += p.size();
        return n;
    };
    // Short names such as "Van" or "Ağrı" are matched only whole, never as part of a longer entry.
    if (letters(pa) <= 3 || letters(pb) <= 3) return false;
    // As sets, the pieces ignore order and repeats, so "a b" and "b a" match. A joined form such
    // as "kemerburgaz" does not match "kemer burgaz".
    const QSet<QString> sa(pa.begin(), pa.end());
    const QSet<QString> sb(pb.begin(), pb.end());
    return sa.contains(sb) || sb.contains(sa);
}

// Maps each non-empty string through query_builder::normalize_country. Where that returns nothing,
// the name is kept as it was. Non-strings pass through untouched, and an array keeps its length
// and order.
Json resolve_country_names(const Json& names) {
    const auto map_one = [](const Json& name) -> Json {
        if (!name.is_string() || name.get<std::string>().empty()) return name;
        const std::optional<std::string> mapped = query_builder::normalize_country(name.get<std::string>());
        return mapped ? Json(*mapped) : name;
    };
    if (names.is_array()) {
        Json out = Json::array();
        for (const Json& name : names) out.push_back(map_one(name));
        return out;
    }
    return map_one(names);
}

}  // namespace detail

using detail::norm_tr;
using detail::partial_ok;

void ScraperPage::open_ai_assistant() {
    // ai_busy stays set until the probe's answer arrives, so repeat clicks during the connection
    // check are ignored.
    if (ai_busy) return;
    ai_busy = true;
    const auto answer = [this](bool online) {
        // Cleared first, on the offline branch too, so the assistant can be opened again after
        // either outcome.
        ai_busy = false;
        if (!online) {
            show_no_internet(this);
            return;
        }
        set_status(T(qv::tr("Hazır.")));
        try {
            // The assistant may call back after this page is destroyed. The QPointer then reads
            // null and the result is dropped.
            QPointer<ScraperPage> self(this);
            AiApply apply = [self](const Json& country, const Json& city, const Json& district,
                                   const std::vector<std::string>& keywords, bool auto_start) {
                if (self) self->apply_ai_result(country, city, district, keywords, auto_start);
            };
            // Without an open_ai_assistant dependency, only the status changes and no window
            // appears.
            if (deps_.open_ai_assistant) show_modal(deps_.open_ai_assistant(this, std::move(apply)));
        } catch (...) {
            print_failure("AI assistant");
        }
    };
    // The probe is copied so the background task does not reach into the page. With no probe, the
    // answer is "online".
    auto probe = deps_.probe_connection;
    // A probe that cannot run does not keep the user from the assistant: it reports its own failures.
    run_bg(
        this, [probe] { return probe ? probe() : true; }, [answer](bool online) { answer(online); },
        [answer](std::exception_ptr, std::string) { answer(true); }, "qv-net-check");
}

// Matches every wanted name against the country list by its bare key: first an exact key,
// otherwise the first item accepted by partial_ok. For example, "ALMANYA" and "[DE] Almanya" both
// give "almanya". Returns false when nothing matched or matching threw.
bool ScraperPage::select_country_by_name(const Json& names) {
    try {
        if (!names.is_string() && !names.is_array()) return false;
        const QStringList wanted = names_of(names);
        if (wanted.isEmpty()) return false;
        const QStringList& items = country_dropdown->items();
        QStringList forms;
        for (const QString& item : items) forms << norm_tr(bare_name(item));
        QStringList found;
        for (const QString& name : wanted) {
            const QString form = norm_tr(name);
            qsizetype at = forms.indexOf(form);
            // An empty key could equal an item whose bare name is empty. It goes to the partial
            // pass instead, which rejects empty text, so an empty name never selects anything.
            if (at < 0 || form.isEmpty()) {
                at = -1;
                for (qsizetype i = 0; i < forms.size() && at < 0; ++i)
                    if (partial_ok(form, forms[i])) at = i;
            }
            // Two names that hit the same item add it once, and the found list keeps the order of
            // the wanted names.
            if (at >= 0 && !found.contains(items[at])) found << items[at];
        }
        if (found.isEmpty()) return false;
        country_dropdown->set_selected(found);
        // The first match becomes the primary country, and only that one is passed to
        // on_country_change. The full list goes to selected_countries.
        selected_country = found.first();
        selected_countries = found;
        on_country_change(found.first());
        return true;
    } catch (...) {
        print_failure("country match");
        return false;
    }
}

// Adds to the cities already selected rather than replacing them. The return value counts matched
// names, so two names for one city count twice. An "all" word instead selects everything and
// returns the item count.
int ScraperPage::select_cities_by_names(const QStringList& names) {
    try {
        static const QSet<QString> ALL{"tumu", "tum sehirler", "all", "hepsi", "all cities"};
        const QStringList& items = city_dropdown->items();
        QStringList forms;
        for (const QString& item : items) forms << norm_tr(item);
        const QStringList current = city_dropdown->get_selected();
        QSet<QString> chosen(current.begin(), current.end());
        int found = 0;
        for (const QString& name : names) {
            const QString form = norm_tr(name);
            // The keys are compared after folding, so "Tümü" gives "tumu" and "Tüm Şehirler" gives
            // "tum sehirler". Any such word ends the loop at once.
            if (ALL.contains(form)) {
                city_dropdown->select_all();  // reports, so the districts follow
                return static_cast<int>(items.size());
            }
            qsizetype at = form.isEmpty() ? -1 : forms.indexOf(form);
            for (qsizetype i = 0; i < forms.size() && at < 0; ++i)
                if (partial_ok(form, forms[i])) at = i;
            if (at < 0) continue;
            chosen.insert(items[at]);
            ++found;
        }
        if (found > 0) {
            QStringList ordered;
            // The selection order follows all_cities_cache, so a matched city missing from that
            // cache is left out of the selection.
            for (const QString& city : all_cities_cache)
                if (chosen.contains(city)) ordered << city;
            city_dropdown->set_selected(ordered);
            // Called by hand after set_selected so the district list is rebuilt for the new
            // cities.
            on_city_select_for_districts();
        }
        return found;
    } catch (...) {
        print_failure("city match");
        return 0;
    }
}

// Works like the city matcher, with one extra lookup on blank-free keys. Names join the current
// selection, which is ordered by the dropdown's own items. The return value counts matched names.
int ScraperPage::select_districts_by_names(const QStringList& names) {
    try {
        static const QSet<QString> ALL{"tumu", "tum ilceler", "all", "hepsi"};
        const QStringList& items = district_dropdown->items();
        QStringList forms, compact;
        for (const QString& item : items) {
            forms << norm_tr(item);
            compact << without_blanks(forms.back());
        }
        const QStringList current = district_dropdown->get_selected();
        QSet<QString> chosen(current.begin(), current.end());
        int found = 0;
        for (const QString& name : names) {
            const QString form = norm_tr(name);
            if (ALL.contains(form)) {
                district_dropdown->select_all();
                return static_cast<int>(items.size());
            }
            const QString bare = without_blanks(form);
            // "Kemerburgaz" and "Kemer Burgaz" name the same entry; the first position in the list wins.
            const qsizetype exact = form.isEmpty() ? -1 : forms.indexOf(form);
            const qsizetype joined = bare.isEmpty() ? -1 : compact.indexOf(bare);
            // When both lookups hit, the lower index wins. For example, exact=5 and joined=2 gives
            // at=2. When only one hits, that one is used.
            qsizetype at = exact < 0 ? joined : (joined < 0 ? exact : std::min(exact, joined));
            // The partial pass runs only when neither lookup hit and the name has non-blank text.
            if (at < 0 && !bare.isEmpty())
                for (qsizetype i = 0; i < forms.size() && at < 0; ++i)
                    if (partial_ok(form, forms[i])) at = i;
            if (at < 0) continue;
            chosen.insert(items[at]);
            ++found;
        }
        if (found > 0) {
            QStringList ordered;
            for (const QString& district : items)
                if (chosen.contains(district)) ordered << district;
            district_dropdown->set_selected(ordered);
        }
        return found;
    } catch (...) {
        print_failure("district match");
        return 0;
    }
}

void ScraperPage::apply_ai_result(const Json& country, const Json& city, const Json& district,
                                  const std::vector<std::string>& keywords, bool auto_start, bool quiet,
                                  std::function<void()> on_done) {
    // Keywords are trimmed, and the blank ones are dropped.
    QStringList kept;
    for (const std::string& k : keywords) {
        const QString text = QString::fromStdString(k).trimmed();
        if (!text.isEmpty()) kept << text;
    }
    try {
        // Both lists are cleared first because the city and district matchers add to the current
        // selection. Without this, places left over from an earlier choice would mix with the
        // proposal.
        city_dropdown->clear();
        district_dropdown->clear();
    } catch (...) {
        // An empty choice is what follows anyway.
    }
    // An empty keyword list leaves the keywords already in the form untouched.
    if (!kept.isEmpty()) kw_text->set_keywords(kept);

    if (has_value(country)) {
        const Json mapped = detail::resolve_country_names(country);
        if (!select_country_by_name(mapped)) {
            // The message shows the names as proposed, not the normalized forms that were searched
            // for.
            set_status(not_found("'{name}' ülkesi listede bulunamadı, lütfen ülkeyi seçin.", names_of(country)));
            // on_done is run on every path, including this failure, so a caller stepping through
            // saved forms is never left waiting.
            if (on_done) on_done();
            return;
        }
        // The pause comes after on_country_change, before any city is matched. The scaled delay
        // captures the normalized country names.
        after(scaled(300), [this, mapped, city, district, auto_start, quiet, on_done = std::move(on_done)]() mutable {
            apply_ai_location(mapped, city, district, auto_start, quiet, std::move(on_done));
        });
        return;
    }
    if (on_done) on_done();
    if (auto_start) ask_count_and_start();
    else if (!quiet) set_status(T(qv::tr("AI kriterleri uygulandı. 'Başlat' ile başlatabilirsiniz.")));
}

void ScraperPage::apply_ai_location(const Json& country, const Json& city, const Json& district, bool auto_start,
                                    bool quiet, std::function<void()> on_done) {
    const QStringList countries = names_of(country);
    // The primary country is the string as given, or else the first name of the list. It is empty
    // when there is none.
    const QString primary = country.is_string() ? QString::fromStdString(country.get<std::string>())
                                                : countries.value(0);
    const QStringList cities = names_of(city);
    static const QSet<QString> ALL{"tumu", "all", "hepsi", "tum sehirler", "all cities", "her sehir"};
    // No cities, or any "all" word, means no city matching at all. For example, "Tüm Şehirler"
    // folds to "tum sehirler", which is in ALL.
    bool all = cities.isEmpty();
    for (const QString& c : cities) all = all || ALL.contains(norm_tr(c));

    QStringList districts = names_of(district);
    if (!all) {
        QStringList resolved = cities;
        QStringList unresolved;
        try {
            Json wanted = Json::array();
            for (const QString& c : cities) wanted.push_back(c.toStdString());
            const query_builder::ResolvedLocation place =
                query_builder::resolve_location(primary.toStdString(), wanted);
            // Cleared only after resolve_location returns. If that call throws, resolved still
            // holds the proposed names and they are matched directly.
            resolved.clear();
            for (const std::string& c : place.cities) resolved << QString::fromStdString(c);
            for (const std::string& d : place.districts)
                if (!districts.contains(QString::fromStdString(d))) districts << QString::fromStdString(d);
            for (const std::string& u : place.unresolved) unresolved << QString::fromStdString(u);
        } catch (...) {
            print_failure("place resolver");
        }
        select_cities_by_names(resolved);
        if (!unresolved.isEmpty()) {
            // Half a place is no order to start: the user picks the rest first.
            auto_start = false;
            // quiet keeps the closing "applied" status from overwriting this not-found message.
            quiet = true;
            set_status(not_found("'{name}' konumu listede bulunamadı, lütfen şehri seçin.", unresolved));
        }
    }

    // Districts are applied only when the primary country's key contains "turk". For example,
    // "Türkiye" gives "turkiye". This holds even when all cities were chosen.
    const bool turkey = !primary.isEmpty() && norm_tr(primary).contains(QLatin1String("turk"));
    const bool with_districts = turkey && !districts.isEmpty();
    if (with_districts) {
        after(scaled(150), [this, districts, on_done = std::move(on_done)]() mutable {
            select_districts_when_listed(districts, 24, std::move(on_done));
        });
    } else if (on_done) {
        // With all cities, on_done waits 250 scaled ms. Otherwise it is queued with no delay.
        after(all ? scaled(250) : 0, std::move(on_done));
    }

    // The count question waits longer when more steps are pending: 900 scaled ms with districts,
    // 700 with all cities, 500 otherwise.
    if (auto_start) after(scaled(with_districts ? 900 : (all ? 700 : 500)), [this] { ask_count_and_start(); });
    else if (!quiet) set_status(T(qv::tr("AI kriterleri uygulandı. 'Başlat' ile başlatabilirsiniz.")));
}

void ScraperPage::select_districts_when_listed(const QStringList& districts, int tries_left,
                                               std::function<void()> on_done) {
    // While the district list is empty, this checks again every 150 scaled ms. From 24 tries that
    // is about 3.6 s before scaling. After the last try, matching runs even on an empty list and
    // simply selects nothing.
    if (district_dropdown->items().isEmpty() && tries_left > 0) {
        after(scaled(150), [this, districts, tries_left, on_done = std::move(on_done)]() mutable {
            select_districts_when_listed(districts, tries_left - 1, std::move(on_done));
        });
        return;
    }
    select_districts_by_names(districts);
    // on_done follows the district choice, whether or not any name matched.
    if (on_done) on_done();
}

}  // namespace qv::scraper_page
