// The alias tables, written out in full: other written forms of cities, Turkish regions and resorts.
#include "app/countries_cities/countries_cities.h"

namespace qv::countries_cities {

// Returns one table built on the first call and reused afterwards; C++ initializes a
// function-local static once even when several threads call together, so later calls only return
// the reference. Each row names a country by its plain name, without a bracketed code, and lists
// alias-to-city pairs for it. Aliases are scoped to their country: the same alias can appear under
// two countries with different targets, so a lookup has to pick the country first.
const std::vector<CountryCityAliases>& CITY_ALIASES() {
    // Scoping shows in the rows below: "Nis" maps to "Nice" under Fransa but to "Niş" under
    // Sırbistan, "Tripoli" maps to "Trablus" under both Lübnan and Libya, and "Nicosia" appears
    // under both Cyprus rows with the same target. Several aliases can lead to one city ("Wien"
    // and "Vienna" both give "Viyana"), and a target may be the same text as its country's name,
    // as with "Tunis" giving "Tunus". Some pairs differ only in a letter such as the dotted
    // capital İ, which exact comparison treats as a different string.
    static const std::vector<CountryCityAliases> table{
        {"Türkiye",
         {
             {"Istanbul", "İstanbul"},
             {"Constantinople", "İstanbul"},
             {"Smyrna", "İzmir"},
             {"Antep", "Gaziantep"},
             {"Urfa", "Şanlıurfa"},
             {"Maraş", "Kahramanmaraş"},
             {"Afyon", "Afyonkarahisar"},
             {"İçel", "Mersin"},
             {"Adalia", "Antalya"}}},
        {"Almanya",
         {
             {"Munich", "München"},
             {"Münih", "München"},
             {"Muenchen", "München"},
             {"Cologne", "Köln"},
             {"Kolonya", "Köln"},
             {"Koeln", "Köln"},
             {"Nuremberg", "Nürnberg"},
             {"Nuernberg", "Nürnberg"},
             {"Hanover", "Hannover"},
             {"Frankfurt am Main", "Frankfurt"},
             {"Duesseldorf", "Düsseldorf"},
             {"Brunswick", "Braunschweig"},
             {"Aix-la-Chapelle", "Aachen"}}},
        {"İtalya",
         {
             {"Rome", "Roma"},
             {"Milan", "Milano"},
             {"Naples", "Napoli"},
             {"Turin", "Torino"},
             {"Genoa", "Genova"},
             {"Florence", "Firenze"},
             {"Floransa", "Firenze"},
             {"Venice", "Venezia"},
             {"Venedik", "Venezia"},
             {"Padua", "Padova"},
             {"Syracuse", "Siracusa"},
             {"Sicilya Palermo", "Palermo"}}},
        {"İspanya",
         {
             {"Seville", "Sevilla"},
             {"Saragossa", "Zaragoza"},
             {"La Coruña", "A Coruña"},
             {"Corunna", "A Coruña"},
             {"Palma de Mallorca", "Palma"},
             {"Las Palmas de Gran Canaria", "Las Palmas"},
             {"Tenerife", "Santa Cruz de Tenerife"}}},
        {"Fransa",
         {
             {"Marsilya", "Marseille"},
             {"Marseilles", "Marseille"},
             {"Lyons", "Lyon"},
             {"Strazburg", "Strasbourg"},
             {"Bordo", "Bordeaux"},
             {"Nis", "Nice"}}},
        {"İngiltere",
         {
             {"Londra", "London"},
             {"Edinburg", "Edinburgh"},
             {"Mançester", "Manchester"}}},
        {"Avusturya",
         {
             {"Vienna", "Viyana"},
             {"Wien", "Viyana"},
             {"Saint Pölten", "St. Pölten"}}},
        {"İsviçre",
         {
             {"Zurich", "Zürih"},
             {"Zürich", "Zürih"},
             {"Geneva", "Cenevre"},
             {"Genève", "Cenevre"},
             {"Genf", "Cenevre"},
             {"Lausanne", "Lozan"},
             {"Lucerne", "Luzern"},
             {"Berne", "Bern"}}},
        {"Hollanda",
         {
             {"The Hague", "Den Haag"},
             {"Lahey", "Den Haag"},
             {"'s-Gravenhage", "Den Haag"}}},
        {"Polonya",
         {
             {"Warsaw", "Varşova"},
             {"Warszawa", "Varşova"},
             {"Cracow", "Kraków"},
             {"Lodz", "Łódź"},
             {"Breslau", "Wrocław"},
             {"Danzig", "Gdańsk"}}},
        {"Romanya",
         {
             {"Bucharest", "Bükreş"},
             {"București", "Bükreş"},
             {"Bucuresti", "Bükreş"},
             {"Temeşvar", "Timișoara"},
             {"Köstence", "Constanța"}}},
        {"Yunanistan",
         {
             {"Athens", "Atina"},
             {"Athina", "Atina"},
             {"Thessaloniki", "Selanik"},
             {"Salonika", "Selanik"},
             {"Rhodes", "Rodos"},
             {"Chania", "Hanya"},
             {"Corfu", "Korfu"},
             {"Patra", "Patras"},
             {"Iraklion", "Heraklion"}}},
        {"Güney Kıbrıs",
         {
             {"Nicosia", "Lefkoşa"},
             {"Limassol", "Limasol"},
             {"Larnaca", "Larnaka"},
             {"Paphos", "Baf"},
             {"Ayia Napa", "Aya Napa"}}},
        {"Kuzey Kıbrıs",
         {
             {"Nicosia", "Lefkoşa"},
             {"Kyrenia", "Girne"},
             {"Famagusta", "Gazimağusa"},
             {"Mağusa", "Gazimağusa"},
             {"Magosa", "Gazimağusa"},
             {"Morphou", "Güzelyurt"},
             {"Trikomo", "İskele"}}},
        {"Birleşik Arap Emirlikleri",
         {
             {"Abu Dhabi", "Abu Dabi"},
             {"Şarja", "Sharjah"}}},
        {"İran",
         {
             {"Tehran", "Tahran"},
             {"Mashhad", "Meşhed"},
             {"Isfahan", "İsfahan"},
             {"Esfahan", "İsfahan"},
             {"Karaj", "Kerec"},
             {"Shiraz", "Şiraz"},
             {"Tabriz", "Tebriz"},
             {"Qom", "Kum"},
             {"Kermanshah", "Kermanşah"},
             {"Urmia", "Urmiye"},
             {"Rasht", "Reşt"}}},
        {"Suudi Arabistan",
         {
             {"Riyadh", "Riyad"},
             {"Jeddah", "Cidde"},
             {"Jiddah", "Cidde"},
             {"Mecca", "Mekke"},
             {"Makkah", "Mekke"},
             {"Medina", "Medine"},
             {"Madinah", "Medine"}}},
        {"Portekiz",
         {
             {"Lisbon", "Lizbon"},
             {"Lisboa", "Lizbon"},
             {"Oporto", "Porto"}}},
        {"İsveç",
         {
             {"Gothenburg", "Göteborg"}}},
        {"Danimarka",
         {
             {"Copenhagen", "Kopenhag"},
             {"København", "Kopenhag"}}},
        {"Çekya",
         {
             {"Prague", "Prag"},
             {"Praha", "Prag"},
             {"Pilsen", "Plzeň"}}},
        {"Macaristan",
         {
             {"Budapest", "Budapeşte"}}},
        {"Bulgaristan",
         {
             {"Sofia", "Sofya"},
             {"Filibe", "Plovdiv"},
             {"Dobrich", "Dobriç"}}},
        {"Sırbistan",
         {
             {"Belgrade", "Belgrad"},
             {"Beograd", "Belgrad"},
             {"Nis", "Niş"}}},
        {"Ukrayna",
         {
             {"Kyiv", "Kiev"},
             {"Kharkov", "Kharkiv"},
             {"Harkov", "Kharkiv"},
             {"Odesa", "Odessa"},
             {"Lvov", "Lviv"}}},
        {"Rusya",
         {
             {"Moscow", "Moskova"},
             {"Moskva", "Moskova"},
             {"Saint Petersburg", "St. Petersburg"},
             {"St Petersburg", "St. Petersburg"},
             {"Sankt-Peterburg", "St. Petersburg"},
             {"Nizhny Novgorod", "Nijni Novgorod"},
             {"Voronezh", "Voronez"}}},
        {"Japonya",
         {
             {"Tokio", "Tokyo"}}},
        {"Güney Kore",
         {
             {"Seoul", "Seul"},
             {"Pusan", "Busan"}}},
        {"Çin",
         {
             {"Beijing", "Pekin"},
             {"Peking", "Pekin"},
             {"Shanghai", "Şangay"},
             {"Şanghay", "Şangay"},
             {"Canton", "Guangzhou"}}},
        {"Hindistan",
         {
             {"Bombay", "Mumbai"},
             {"New Delhi", "Delhi"},
             {"Yeni Delhi", "Delhi"},
             {"Bengaluru", "Bangalore"},
             {"Madras", "Chennai"},
             {"Calcutta", "Kolkata"}}},
        {"ABD",
         {
             {"Washington", "Washington DC"},
             {"Washington D.C.", "Washington DC"},
             {"NYC", "New York"},
             {"New York City", "New York"},
             {"Vegas", "Las Vegas"},
             {"Saint Louis", "St. Louis"},
             {"Philly", "Philadelphia"}}},
        {"Meksika",
         {
             {"Ciudad de México", "Mexico City"},
             {"Mexico", "Mexico City"},
             {"Meksiko", "Mexico City"}}},
        {"Kanada",
         {
             {"Quebec", "Quebec City"},
             {"Québec", "Quebec City"}}},
        {"İsrail",
         {
             {"Jerusalem", "Kudüs"},
             {"Haifa", "Hayfa"},
             {"Tel Aviv-Yafo", "Tel Aviv"}}},
        {"Mısır",
         {
             {"Cairo", "Kahire"},
             {"Alexandria", "İskenderiye"},
             {"Suez", "Süveyş"}}},
        {"Fas",
         {
             {"Casablanca", "Kazablanka"},
             {"Marrakech", "Marakeş"},
             {"Marrakesh", "Marakeş"},
             {"Tangier", "Tanca"},
             {"Fes", "Fez"}}},
        {"Tunus",
         {
             {"Tunis", "Tunus"}}},
        {"Kuveyt",
         {
             {"Kuwait City", "Kuveyt"}}},
        {"Umman",
         {
             {"Muscat", "Maskat"}}},
        {"Lübnan",
         {
             {"Beirut", "Beyrut"},
             {"Tripoli", "Trablus"},
             {"Sidon", "Sayda"},
             {"Saida", "Sayda"}}},
        {"Libya",
         {
             {"Tripoli", "Trablus"},
             {"Benghazi", "Bingazi"}}},
        {"Sudan",
         {
             {"Khartoum", "Hartum"}}},
        {"Irak",
         {
             {"Baghdad", "Bağdat"},
             {"Mosul", "Musul"},
             {"Kirkuk", "Kerkük"},
             {"Najaf", "Necef"},
             {"Karbala", "Kerbela"},
             {"Sulaymaniyah", "Süleymaniye"},
             {"Dohuk", "Duhok"}}},
        {"Pakistan",
         {
             {"Karachi", "Karaçi"},
             {"Lahore", "Lahor"},
             {"Islamabad", "İslamabad"},
             {"Peshawar", "Peşaver"},
             {"Rawalpindi", "Ravalpindi"},
             {"Quetta", "Kveta"}}},
        {"Bangladeş",
         {
             {"Dhaka", "Dakka"}}},
        {"Kazakistan",
         {
             {"Almaty", "Almatı"},
             {"Shymkent", "Şimkent"},
             {"Nur-Sultan", "Astana"}}},
        {"Kırgızistan",
         {
             {"Bishkek", "Bişkek"},
             {"Osh", "Oş"}}},
        {"Özbekistan",
         {
             {"Tashkent", "Taşkent"},
             {"Samarkand", "Semerkant"},
             {"Bukhara", "Buhara"},
             {"Khiva", "Hiva"}}},
        {"Tacikistan",
         {
             {"Dushanbe", "Duşanbe"},
             {"Khujand", "Hocent"}}},
        {"Türkmenistan",
         {
             {"Ashgabat", "Aşkabat"}}},
        {"Gürcistan",
         {
             {"Tbilisi", "Tiflis"},
             {"Batumi", "Batum"}}},
        {"Azerbaycan",
         {
             {"Baku", "Bakü"},
             {"Ganja", "Gence"}}},
        {"Endonezya",
         {
             {"Jakarta", "Cakarta"}}},
        {"Arnavutluk",
         {
             {"Tirana", "Tiran"}}},
        {"Kosova",
         {
             {"Pristina", "Priştine"},
             {"Prishtina", "Priştine"}}},
        {"Bosna Hersek",
         {
             {"Sarajevo", "Saraybosna"}}},
        {"Kuzey Makedonya",
         {
             {"Skopje", "Üsküp"},
             {"Ohrid", "Ohri"}}},
        {"Venezuela",
         {
             {"Caracas", "Karakas"}}},
        {"Kongo Demokratik Cumhuriyeti",
         {
             {"Kinshasa", "Kinşasa"}}},
        {"Cezayir",
         {
             {"Algiers", "Cezayir"}}},
    };
    // The reference stays valid for the rest of the program, since the static vector is only read
    // after it is built.
    return table;
}

// Maps a region name to the provinces it covers; the field is a list so one region could span
// several provinces, though each row here names one. The English and Turkish spellings are
// separate rows with the same province list, so either form finds it by exact match.
const std::vector<RegionAlias>& TR_REGION_ALIASES() {
    // Built on the first call and shared by every later one, as with the city aliases.
    static const std::vector<RegionAlias> table{
        {"Kapadokya", {"Nevşehir"}},
        {"Cappadocia", {"Nevşehir"}},
    };
    // Same lifetime as the other tables: one vector for the whole run.
    return table;
}

// Each row places a resort or neighbourhood in a province and a district within it. Several places
// share a pair (two each for Fethiye, Bodrum and Merkez), so the table cannot be inverted to find
// one place from a district. Göreme and Uçhisar use the district name "Merkez", which occurs in
// many provinces, so the province field is needed to tell which district is meant.
const std::vector<PlaceAlias>& TR_PLACE_ALIASES() {
    // Each brace list fills PlaceAlias in member order: place, then province, then district.
    static const std::vector<PlaceAlias> table{
        {"Side", "Antalya", "Manavgat"},
        {"Belek", "Antalya", "Serik"},
        {"Kalkan", "Antalya", "Kaş"},
        {"Ölüdeniz", "Muğla", "Fethiye"},
        {"Göcek", "Muğla", "Fethiye"},
        {"Turgutreis", "Muğla", "Bodrum"},
        {"Gümbet", "Muğla", "Bodrum"},
        {"Alaçatı", "İzmir", "Çeşme"},
        {"Cunda", "Balıkesir", "Ayvalık"},
        {"Kızkalesi", "Mersin", "Erdemli"},
        {"Göreme", "Nevşehir", "Merkez"},
        {"Uçhisar", "Nevşehir", "Merkez"},
    };
    // Built once on first use and returned by reference on every call.
    return table;
}

}  // namespace qv::countries_cities
