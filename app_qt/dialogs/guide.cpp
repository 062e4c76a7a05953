/*
 * Builds the usage guide window: a fixed table of sections made by build_sections, a left column
 * with one navigation button per section, and a scrolling pane that shows one section at a time.
 * Each section holds titled subsections, and each subsection holds text lines. show_section builds
 * a new page for the chosen index and swaps it into content_area_. render_lines turns every line
 * into a row with a marker icon or an indent, and paint_nav restyles the buttons so the one at
 * current_ is highlighted. sections_, nav_buttons_ and current_ share one index space, so button i
 * always opens section i.
 */
#include "app_qt/dialogs/guide.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>

#include <string>

#include "app/common/i18n.h"
#include "app_qt/core/brand.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::guide {

using namespace qv::ui_kit;

namespace {

// The three marker characters that render_lines looks for as the first non-space character of a
// line. A line whose first character is one of them gets an icon in place of the character; any
// other line is drawn as plain text.
const QChar kPoint(0x25B6);
const QChar kBullet(0x25CF);
const QChar kTip(0x2605);

// Both scroll areas of the window: frameless, no horizontal bar, the inner widget sized with the area.
QScrollArea* scroll_area(QWidget* parent) {
    // The area is parented to `parent` but not added to any layout here, so the caller places it.
    // Both the navigation column and the content pane are made through this helper.
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A resizable inner widget is stretched to the viewport, so with the horizontal bar turned off
    // the page width follows the area width and only vertical scrolling is left.
    area->setWidgetResizable(true);
    area->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;border:none;}"));
    return area;
}

// The object name lets the `#Name{...}` selector in the style string match only this widget.
// WA_StyledBackground is needed so a plain QWidget paints the background given in its style sheet.
// The style callback goes to `themed`, and the same pointer is returned so a `new` widget can be
// wrapped in one expression.
QWidget* styled(QWidget* widget, const char* name, std::function<QString()> style) {
    widget->setObjectName(QString::fromUtf8(name));
    widget->setAttribute(Qt::WA_StyledBackground, true);
    themed(widget, std::move(style));
    return widget;
}

// Plain-text format keeps characters in the guide text from being read as rich-text markup. Mouse
// selection lets the reader copy a line, such as a server name or a port.
QLabel* line_label(const QString& text, int weight, const QString& color) {
    QLabel* label = lab(text, 13, weight, color, true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

// Returns the whole guide as data: each GuideSection is a title, an icon key and its subsections,
// and each subsection is a title and its lines. Every string passes through `T(qv::tr(...))` when
// this runs, so the text is in the language active when a window is built. An empty QString()
// entry becomes vertical spacing in render_lines. Two leading spaces indent a line one level.
// Lines that start with "S:" are drawn bold. The icon keys must be among those section_icon knows,
// and "list" is used by two sections.
std::vector<GuideSection> build_sections() {
    // Section order here is the order of the navigation buttons, and index 0 is the page the
    // window opens on.
    return {
        {T(qv::tr("Genel Bakış")), QStringLiteral("home"), {
            {T(qv::tr("Quorvane Nedir?")), {
                T(qv::tr("▶ Quorvane, Google Maps'ten işletme verilerini toplar ve bu işletmelere toplu WhatsApp ve e-posta mesajları gönderir.")),
                QString(),
                T(qv::tr("▶ Program üç sekmeden oluşur:")),
                T(qv::tr("  ● Veri Toplama: anahtar kelime ve konuma göre işletmeleri tarar.")),
                T(qv::tr("  ● WhatsApp: onaylı şablonlarla toplu WhatsApp mesajı gönderir.")),
                T(qv::tr("  ● E-posta: kendi SMTP hesabınızla toplu e-posta gönderir.")),
                T(qv::tr("  ● Komuta Merkezi: toplanan işletmeleri 3B bir dünya üzerinde gösterir.")),
            }},
            {T(qv::tr("v7.0'da Neler Yeni?")), {
                T(qv::tr("▶ Yeni arayüz: açık ve koyu tema, tarama veya gönderim kesilmeden anında değişir.")),
                T(qv::tr("▶ Türkçe ve İngilizce dil desteği.")),
                T(qv::tr("▶ Dosya ve Yardım menülü, temaya uyan başlık çubuğu.")),
                T(qv::tr("▶ Yeni tarama bileşenleri: canlı e-posta adresleri, son yorumlar ve güncellik bilgisi.")),
                T(qv::tr("▶ WhatsApp gönderimi artık sağlayıcının WhatsApp API'si üzerinden yapılır.")),
                T(qv::tr("▶ Reklam kitlesi dışa aktarımları (Google / Meta).")),
                T(qv::tr("▶ Komuta Merkezi internet olmadan da çalışır.")),
            }},
            {T(qv::tr("Arayüz ve Genel Kullanım")), {
                T(qv::tr("▶ Üst satır: solda logo ve Komuta Merkezi düğmesi, ortada üç sekme, sağda görünüm düğmesi.")),
                T(qv::tr("  ● Görünüm düğmesi dil ve tema ayarlarının bulunduğu görünüm panelini açar.")),
                T(qv::tr("▶ Dosya menüsünde Çıkış; Yardım menüsünde Kullanım Kılavuzu, Versiyon Kontrol ve web sitemiz bulunur.")),
                T(qv::tr("▶ Pencereyi kapatınca program sistem tepsisine küçülür ve işler sürer.")),
                T(qv::tr("▶ Programdan çıkmak için Dosya menüsünü veya tepsi menüsünü kullanın.")),
                T(qv::tr("★ Yeni bir sürüm varsa açılışta bir güncelleme bildirimi gösterilir.")),
            }},
            {T(qv::tr("Dil ve Tema")), {
                T(qv::tr("▶ Dil, görünüm panelinden Türkçe veya İngilizce olarak seçilir.")),
                T(qv::tr("  ● Onaylanan dil değişikliği programı yeniden başlatır.")),
                T(qv::tr("▶ Açık/koyu mod düğmesi temayı yeniden başlatmadan anında değiştirir.")),
            }},
        }},
        {T(qv::tr("Veri Toplama")), QStringLiteral("search"), {
            {T(qv::tr("Sol Panel Düzeni")), {
                T(qv::tr("▶ Sol panelde üç açılır bölüm vardır: Anahtar Kelimeler, Konum ve Arama Ayarları.")),
                T(qv::tr("  ● Kapalı bir bölüm, başlığında içeriğinin özetini gösterir.")),
                T(qv::tr("  ● Arama Ayarları başta kapalıdır; başlatırken bir alan eksikse kendiliğinden açılır.")),
                T(qv::tr("▶ Sistem kutusu çekirdek sayısını, belleği ve otomatik veya elle seçilen hızı gösterir.")),
            }},
            {T(qv::tr("AI Asistan ile Hızlı Doldurma")), {
                T(qv::tr("▶ İsteğinizi düz bir cümleyle yazın; AI asistan formu sizin için doldurur.")),
                T(qv::tr("  ● Örnek: \"İstanbul Kadıköy'deki diş klinikleri\"")),
                T(qv::tr("  ● Örnek: \"Almanya Berlin'deki kafeler ve restoranlar\"")),
                T(qv::tr("▶ Asistan ülke, şehir, ilçe ve anahtar kelimeleri bulur.")),
                T(qv::tr("★ Önerilen anahtar kelimeleri tek tek kaldırabilir veya yenilerini ekleyebilirsiniz.")),
            }},
            {T(qv::tr("Anahtar Kelimeler")), {
                T(qv::tr("▶ Anahtar kelimeyi yazıp Enter'a veya virgüle basın; etiket olarak eklenir.")),
                T(qv::tr("  ● Etiketteki çarpı ile kelimeyi kaldırın.")),
                T(qv::tr("  ● Çok sayıda kelimeyi anahtar kelime penceresinde toplu düzenleyin.")),
                T(qv::tr("▶ Örnekler: diş kliniği, oto servis, kuaför.")),
                T(qv::tr("▶ Her anahtar kelime ve her konum için bir arama yapılır: 3 kelime × 5 şehir = 15 sorgu.")),
                T(qv::tr("★ Özel kelimeler (\"veteriner\" yerine \"kedi veteriner kliniği\" gibi) daha alakalı sonuç verir.")),
            }},
            {T(qv::tr("Ülke, Şehir ve İlçe Seçimi")), {
                T(qv::tr("▶ Bir veya birden çok ülke seçebilirsiniz.")),
                T(qv::tr("▶ Şehir listesi aranabilir ve birden çok şehir seçilebilir.")),
                T(qv::tr("▶ İlçeler yalnızca Türkiye için vardır ve kendiliğinden doldurulur; ilçe seçilmezse tüm şehir taranır.")),
                T(qv::tr("▶ Şehir seçilmezse ülkenin tamamı taranır.")),
                T(qv::tr("▶ Koordinatları bilinen tek bir büyük yabancı şehir, daha çok sonuç için ızgaraya bölünür.")),
                T(qv::tr("★ AI asistanın bulduğu yer listelerde yoksa tarama başlatılmaz; yeri listeden seçin.")),
            }},
            {T(qv::tr("Kaç İşletme Çekilsin?")), {
                T(qv::tr("▶ Her sorgu için sonuç sınırını bir sayı olarak girin veya tüm kayıtlar için kutuyu işaretleyin.")),
                T(qv::tr("▶ Hedefe ulaşılınca tarama kendiliğinden biter.")),
                T(qv::tr("★ Bu alanlar sol paneldeki Arama Ayarları bölümündedir.")),
            }},
            {T(qv::tr("Çekim Modu: Tam Veri / Hızlı")), {
                T(qv::tr("▶ Tam Veri (varsayılan):")),
                T(qv::tr("  ● E-posta adreslerini ve son beş kadar yorumu (yazar, puan, tam tarih, işletme yanıtı) ekler.")),
                T(qv::tr("  ● E-postalar canlı gelir; sonda bir tamamlama taraması yapılır.")),
                T(qv::tr("  ● Hızlı moddan yaklaşık 1,6 kat uzun sürer; en çok 8 paralel arama yapılır.")),
                T(qv::tr("▶ Hızlı:")),
                T(qv::tr("  ● E-posta ve yorum metni toplamaz; en çok 12 paralel arama yapılır.")),
                T(qv::tr("★ Örnek: 137 işletme hızlı modda yaklaşık 48 sn, tam veri modunda 78 sn sürdü.")),
            }},
            {T(qv::tr("Sistem Performansı (Tarama Hızı)")), {
                T(qv::tr("▶ Sistem kutusu paralel arama sayısını bilgisayarınıza göre belirler.")),
                T(qv::tr("▶ Sistem bilgisi penceresi şunları gösterir:")),
                T(qv::tr("  ● işlemci ve bellek,")),
                T(qv::tr("  ● her mod için önerilen değerler ve bunların tarayıcı × sayfa dağılımı,")),
                T(qv::tr("  ● elle seçilen seviye ve otomatiğe dönüş.")),
                T(qv::tr("★ Tam veri modunda paralel arama sayısı en çok 8'dir.")),
            }},
            {T(qv::tr("Başlatma ve İzleme")), {
                T(qv::tr("1. Anahtar kelimeleri girin.")),
                T(qv::tr("2. Ülke ve şehirleri seçin.")),
                T(qv::tr("3. Bağlantı kontrolünden sonra Başlat'a basın.")),
                QString(),
                T(qv::tr("▶ Durum satırı ve tablo canlı güncellenir.")),
                T(qv::tr("▶ Duraklat, Devam Et ve İptal düğmeleri vardır; iptal onay ister ve geri alınamaz.")),
                T(qv::tr("▶ Tam veri modunda bir satır bulunan e-posta sayısını gösterir.")),
                T(qv::tr("★ Yarıda kalan bir taramaya Eski Kayıtlar penceresinden devam edebilirsiniz.")),
            }},
            {T(qv::tr("İlk Tarama Hazırlığı")), {
                T(qv::tr("▶ Kurulum veya güncellemeden sonraki ilk başlatmada tarama bileşenleri bir kez test edilir.")),
                T(qv::tr("  ● Test en çok bir dakika sürer ve durum satırında duyurulur.")),
                T(qv::tr("  ● Gerekirse uyumlu bir motora kendiliğinden geçilir.")),
                T(qv::tr("  ● Test yanıt vermezse tarama yine de başlar.")),
                T(qv::tr("★ Tarayıcı bileşenleri eksikse bir hata kodu gösterilir.")),
            }},
        }},
        {T(qv::tr("Sonuçlar ve Detay")), QStringLiteral("list"), {
            {T(qv::tr("Sonuç Tablosu")), {
                T(qv::tr("▶ Sonuçlar dokuz sütunlu tabloda canlı görünür.")),
                T(qv::tr("  ● Hızlı filtre ile tabloda arayın.")),
                T(qv::tr("  ● Sütun başlığına tıklayarak sıralayın.")),
                T(qv::tr("  ● Çok sayıda sonuç sayfalara bölünür.")),
                T(qv::tr("▶ Güncellik, en yeni yorumdan bu yana geçen süredir; yorum tarihi yoksa tire gösterilir.")),
                T(qv::tr("★ Tam veri taramalarında e-posta sütunu tarama sürerken dolar.")),
            }},
            {T(qv::tr("İşletme Detayı (Çift Tıklama)")), {
                T(qv::tr("▶ Bir satıra çift tıklayınca detay penceresi açılır:")),
                T(qv::tr("  ● en çok 3 fotoğraf,")),
                T(qv::tr("  ● yazar, puan, tarih ve yanıtla en çok 8 yorum,")),
                T(qv::tr("  ● son beş puanın ortalaması,")),
                T(qv::tr("  ● iletişim bilgileri, bağlantılar ve e-posta yazma yolları.")),
                T(qv::tr("▶ AI analizi müşteri profili, güçlü ve zayıf yönler, yorum analizi ve pazarlama fikirleri sunar.")),
                T(qv::tr("★ Analizi TXT veya PDF olarak kaydedebilir ya da kopyalayabilirsiniz.")),
            }},
            {T(qv::tr("Dışa Aktarma (Export)")), {
                T(qv::tr("▶ Alt çubuktaki dışa aktarma menüsü:")),
                T(qv::tr("  ● Excel: ek sütunlar ve ayrı bir yorum sayfası,")),
                T(qv::tr("  ● XML: tüm zengin alanlar,")),
                T(qv::tr("  ● PDF: yazdırmak için,")),
                T(qv::tr("  ● üçü birden, seçilen bir klasöre.")),
            }},
            {T(qv::tr("Reklam Kitlesi (Google / Meta)")), {
                T(qv::tr("▶ Google Customer Match ve Meta Custom Audience için CSV dosyası oluşturur.")),
                T(qv::tr("  ● Filtreler uygulanır; yalnızca cep numaraları alınır.")),
                T(qv::tr("  ● Kurumsal e-posta adresleri ve daha önce yüklenen listeler dışarıda bırakılır.")),
                T(qv::tr("  ● Veriler SHA-256 ile özetlenir; telefonlara ülke kodu eklenir.")),
                T(qv::tr("▶ Kaydetmeden önce bir özet gösterilir.")),
                T(qv::tr("★ Meta dosyası ek sütunlar içerir.")),
            }},
        }},
        {T(qv::tr("Eski Kayıtlar")), QStringLiteral("list"), {
            {T(qv::tr("Geçmiş Aramalara Erişim")), {
                T(qv::tr("▶ Veri Toplama sekmesinin alt çubuğundan Eski Kayıtlar penceresini açın.")),
                T(qv::tr("  ● Kayıtlar ad, sayı ve durumla, altında bir detay satırıyla listelenir.")),
                T(qv::tr("  ● Kayıt adında (ilk anahtar kelime ve tarih) arama yapabilirsiniz.")),
                T(qv::tr("  ● Durum filtresi listeyi daraltır.")),
            }},
            {T(qv::tr("Devam Ettir / Getir ve Düzenle")), {
                T(qv::tr("▶ Devam Ettir, bitmemiş bir taramayı sürdürür; biten parçalar atlanır.")),
                T(qv::tr("▶ Getir ve Düzenle, eski kaydın ayarlarını forma yükler.")),
                T(qv::tr("▶ Eksik e-posta adresleri daha sonra, iptal edilebilen bir ilerleme penceresinde tamamlanabilir.")),
            }},
            {T(qv::tr("Seçme ve Dışa Aktarma")), {
                T(qv::tr("▶ Tümünü Seç ve Hiçbiri yalnızca görünen satırlara uygulanır.")),
                T(qv::tr("▶ Seçilen aramalar birleştirilerek her dışa aktarma biçiminde kaydedilebilir.")),
            }},
        }},
        {T(qv::tr("Komuta Merkezi")), QStringLiteral("globe"), {
            {T(qv::tr("Komuta Merkezi Nedir?")), {
                T(qv::tr("▶ Toplanan işletmeler arasında 3B bir dünya turudur.")),
                T(qv::tr("▶ Bir tarama başlatıldıktan sonra üst satırdaki düğmeyle açılır.")),
                T(qv::tr("★ Açıkken ana pencere gizlenir.")),
            }},
            {T(qv::tr("Kullanım ve Kontroller")), {
                T(qv::tr("▶ Dünya kendiliğinden döner ve işletmelere uçar; canlı akış paneli son kayıtları gösterir.")),
                T(qv::tr("  ● Fareyle döndürün ve yakınlaştırın.")),
                T(qv::tr("  ● R tuşu görünümü ortalar, Esc programa döner.")),
                T(qv::tr("▶ Tarama sürerken yeni kayıtlar canlı eklenir.")),
                T(qv::tr("★ İnternet yoksa harita şehir ölçeğinde bulanık gösterilir.")),
            }},
        }},
        {T(qv::tr("WhatsApp Sekmesi")), QStringLiteral("chat"), {
            {T(qv::tr("Genel Yapı")), {
                T(qv::tr("▶ Sekme sağlayıcının WhatsApp API'si ile çalışır; QR kod ve proxy gerekmez.")),
                T(qv::tr("▶ Solda bağlantı, veri seti, şablon ve gönderim blokları; sağda canlı gösterge paneli bulunur.")),
            }},
            {T(qv::tr("WhatsApp API Bağlantısı")), {
                T(qv::tr("1. Sağlayıcının panelinden bir API anahtarı alın.")),
                T(qv::tr("2. Anahtarı girin ve test edin.")),
                T(qv::tr("3. Gönderim numaralarını seçin (ilki varsayılandır) ve kaydedin.")),
                QString(),
                T(qv::tr("★ Test anahtarları sabit test önekinden tanınır; gerçek alıcıya ulaşmaz ve kredi harcamaz.")),
                T(qv::tr("★ Test modunda bir uyarı şeridi gösterilir.")),
                T(qv::tr("★ Anahtar şifreli olarak saklanır.")),
            }},
            {T(qv::tr("Veri Seti Seçme")), {
                T(qv::tr("▶ Veri seti penceresinde üç kaynak vardır: taranan kayıtlar, dosya ve önceki içe aktarmalar.")),
                T(qv::tr("▶ Sütunları eşleyin; telefon sütunu zorunludur.")),
                T(qv::tr("▶ Otomatik doğrulama tekrarlanan, geçersiz ve çıkmış numaraları kaldırır.")),
                T(qv::tr("  ● Yalnızca cep numaraları seçeneği varsayılan olarak açıktır.")),
                T(qv::tr("  ● Son N günde mesaj gönderilen numaralar atlanabilir.")),
                T(qv::tr("★ Liste analizi kaç numaranın gönderime uygun olduğunu gösterir.")),
            }},
            {T(qv::tr("Şablon & Parametre Eşleme")), {
                T(qv::tr("▶ İlk mesajlar için yalnızca Meta onaylı şablonlar kullanılabilir.")),
                T(qv::tr("▶ Şablonları Meta'dan eşitleyin.")),
                T(qv::tr("▶ Şablon alanlarını sütunlara veya sabit metne eşleyin; boş değerler için yedek metin girin.")),
                T(qv::tr("▶ Başlık medyası sağlayıcıdan otomatik gelir; bir dosya veya web adresiyle değiştirilebilir.")),
                T(qv::tr("▶ Canlı önizleme mesajın son halini gösterir.")),
                T(qv::tr("★ Parametresi eksik veya 24 saat penceresi dışındaki satırlar atlanır.")),
            }},
            {T(qv::tr("Gönderim Ayarları")), {
                T(qv::tr("▶ Gönderim ayarları penceresi:")),
                T(qv::tr("  ● başlangıç zamanı ve gönderim saatleri (gece yarısını aşabilir),")),
                T(qv::tr("  ● hafta sonu gönderimi,")),
                T(qv::tr("  ● hız hazır ayarları veya elle bekleme / hız; en çok dakikada 100 mesaj (anahtarın sınırı 120),")),
                T(qv::tr("  ● rastgele bekleme ve süre tahmini,")),
                T(qv::tr("  ● tekrar ve çakışma koruması, günlük sınır.")),
                T(qv::tr("★ Meta'nın kendi sınırları da geçerlidir.")),
                T(qv::tr("★ Gönderim sürerken program açık ve internete bağlı kalmalıdır.")),
            }},
            {T(qv::tr("Test ve Toplu Gönderim")), {
                T(qv::tr("▶ Test mesajı gerçek anahtarla bir kredi harcar.")),
                T(qv::tr("▶ Toplu gönderimden önce ön kontrol ve onay penceresi açılır:")),
                T(qv::tr("  ● sayılar, tahmini süre ve atlama nedenleri,")),
                T(qv::tr("  ● kredi uyarısı ve izin onayı,")),
                T(qv::tr("  ● kendinize son bir test.")),
                T(qv::tr("▶ Satır durumları canlı güncellenir; teslim durumları düzenli sorgulanır ve elle yenilenebilir.")),
                T(qv::tr("▶ Gönderimi durdurup daha sonra devam ettirebilirsiniz.")),
            }},
            {T(qv::tr("Gönderim Durumları")), {
                T(qv::tr("▶ Durum zinciri: kuyrukta → gönderildi → teslim edildi → okundu.")),
                T(qv::tr("▶ Diğer durumlar: başarısız, atlandı, yeniden denenecek ve belirsiz.")),
                T(qv::tr("★ Kalite kırmızıya düşerse, kredi biterse veya sunucuya ulaşılamazsa gönderim kendiliğinden duraklar.")),
            }},
            {T(qv::tr("Raporlar & Kampanyalar")), {
                T(qv::tr("▶ Hesap özeti son 7, 30 ve 90 günü gösterir.")),
                T(qv::tr("▶ Kampanya işlemleri ve alıcı detayı bu penceredendir.")),
                T(qv::tr("★ Silme yalnızca yerel geçmişi kaldırır.")),
            }},
            {T(qv::tr("Kaldığınız Yerden Devam")), {
                T(qv::tr("▶ Bitmemiş bir WhatsApp kampanyası varsa açılışta üç seçenekli bir devam penceresi gösterilir.")),
                T(qv::tr("▶ Duraklatılan kampanyalara raporlar penceresinden devam edilebilir.")),
                T(qv::tr("★ Her alıcının sabit istek anahtarı ikinci bir gönderimi önler.")),
            }},
        }},
        {T(qv::tr("E-posta Sekmesi")), QStringLiteral("mail"), {
            {T(qv::tr("Genel Yapı")), {
                T(qv::tr("▶ Sekme WhatsApp sekmesi gibi kuruludur: solda SMTP bağlantısı ve ayarlar, sağda canlı gönderim izleyicisi.")),
                T(qv::tr("  ● Sol: SMTP hesabı, veri seti, içerik ve gönderim blokları.")),
                T(qv::tr("  ● Sağ: sayaçlar, ilerleme ve alıcı listesi.")),
            }},
            {T(qv::tr("SMTP Hesabı Bağlama")), {
                T(qv::tr("1. Sunucu ve portu girin: TLS ile 587 veya SSL ile 465.")),
                T(qv::tr("2. Adres, şifre ve görünen adı girin.")),
                T(qv::tr("3. Test edip kaydedin; kayıtlı hesapları sonra yeniden kullanabilir veya bağlantıyı kesebilirsiniz.")),
                QString(),
                T(qv::tr("★ Gmail: iki adımlı doğrulamayı açıp bir uygulama şifresi kullanın.")),
                T(qv::tr("★ Outlook: smtp.office365.com, port 587; Yandex: smtp.yandex.com, port 465.")),
                T(qv::tr("★ Şirket sunucusu: bilgileri BT ekibinizden alın.")),
            }},
            {T(qv::tr("E-posta Veri Seti")), {
                T(qv::tr("▶ Kaynaklar: e-posta adresi olan taranmış kayıtlar, e-posta değişkeni eşlenmesi gereken bir dosya veya önceki içe aktarmalar.")),
                T(qv::tr("▶ Gönderim sürerken veri seti değiştirilemez.")),
                T(qv::tr("★ Veri seti değişince önceki sonuçlar sıfırlanır.")),
            }},
            {T(qv::tr("Konu, İçerik ve Ek Dosya")), {
                T(qv::tr("▶ Konu ve metinde yer tutucular kullanın; bir değişkene tıklayınca metne eklenir.")),
                T(qv::tr("▶ Her alıcı kendi bilgileriyle kişiselleştirilmiş bir mesaj alır.")),
                T(qv::tr("▶ Ekler toplamda en çok 20 MB olabilir.")),
                T(qv::tr("★ Taslak kaydedip önizleme ile kontrol edin.")),
            }},
            {T(qv::tr("Test E-postası")), {
                T(qv::tr("▶ Yer tutucuları doldurulmuş tek bir test e-postası gönderin.")),
                T(qv::tr("★ Yalnızca SMTP bağlıyken kullanılabilir.")),
            }},
            {T(qv::tr("Toplu E-posta Gönderimi")), {
                T(qv::tr("1. SMTP hesabını bağlayın.")),
                T(qv::tr("2. Veri setini seçin.")),
                T(qv::tr("3. Konu ve içeriği yazın.")),
                T(qv::tr("4. Test e-postası gönderin.")),
                T(qv::tr("5. Toplu gönderimi başlatın.")),
                QString(),
                T(qv::tr("▶ Mesajlar arası bekleme: 3–120 sn temel süre, artı eksi rastgele 0–30 sn.")),
                T(qv::tr("▶ SMTP bağlanana kadar düğmeler etkin değildir.")),
                T(qv::tr("★ Yarım kalan gönderim için açılışta devam sorusu sorulur; sonuçları Excel'e aktarabilirsiniz.")),
            }},
            {T(qv::tr("Gönderim Limitleri (Önemli)")), {
                T(qv::tr("▶ Kişisel hesapların günlük sınırları vardır:")),
                T(qv::tr("  ● ücretsiz Gmail: yaklaşık 500 alıcı,")),
                T(qv::tr("  ● ücretsiz Outlook: yaklaşık 300 alıcı.")),
                T(qv::tr("▶ Sınır aşılırsa hesap 24 saat engellenebilir.")),
                T(qv::tr("★ Toplu gönderim için kurumsal bir e-posta hizmeti kullanın.")),
            }},
        }},
        {T(qv::tr("İpuçları")), QStringLiteral("info"), {
            {T(qv::tr("Daha Alakalı Veri İçin")), {
                T(qv::tr("★ Genel kelimeler yerine özel anahtar kelimeler kullanın.")),
                T(qv::tr("★ Tüm şehir yerine ilçe seçin.")),
                T(qv::tr("★ Formu AI asistan ile doldurun.")),
            }},
            {T(qv::tr("Daha Çok Veri İçin")), {
                T(qv::tr("★ Şehir seçmeden başlatın; tüm ülke taranır.")),
                T(qv::tr("★ Birbiriyle ilgili birkaç anahtar kelime ekleyin.")),
                T(qv::tr("★ Sonuç sınırı koymayın.")),
            }},
            {T(qv::tr("WhatsApp Ban Önleme")), {
                T(qv::tr("★ Yalnızca izin vermiş alıcılara gönderin.")),
                T(qv::tr("★ Yeni numaralarda yavaş hız kullanın ve ilk haftada dikkatli olun.")),
                T(qv::tr("★ Şablon parametrelerini kişiselleştirin.")),
                T(qv::tr("★ Kalite puanını izleyin ve yalnızca cep numarası filtresini açık tutun.")),
            }},
            {T(qv::tr("Tarama İpuçları")), {
                T(qv::tr("★ Hız için Hızlı modu, e-posta ve yorumlar için Tam Veri modunu seçin.")),
                T(qv::tr("★ Duraklatıp devam etmek güvenlidir; veri kaybolmaz.")),
                T(qv::tr("★ Eski aramaların e-posta adreslerini Eski Kayıtlar penceresinden tamamlayın.")),
            }},
            {T(qv::tr("E-posta Gönderim İpuçları")), {
                T(qv::tr("★ Konu ve içeriği çeşitlendirin.")),
                T(qv::tr("★ Gmail'in günlük sınırını aşmayın.")),
                T(qv::tr("★ Çok sayıda bağlantı, büyük harf ve \"bedava\" gibi sözcükler iletiyi spama düşürebilir.")),
            }},
            {T(qv::tr("Dosya İçe Aktarma İpuçları")), {
                T(qv::tr("★ Dosyanın ilk satırı başlık satırı olmalıdır.")),
                T(qv::tr("★ Telefon numaralarını ülke koduyla yazın (+90…).")),
                T(qv::tr("★ CSV dosyalarını UTF-8 olarak kaydedin.")),
                T(qv::tr("★ Telefon sütunu zorunludur.")),
            }},
        }},
        {T(qv::tr("Sık Sorulan Sorular")), QStringLiteral("help"), {
            {T(qv::tr("Bağlantı Sorunları")), {
                T(qv::tr("S: WhatsApp'a bağlanılamıyor, ne yapmalıyım?")),
                T(qv::tr("C: İnternet bağlantınızı ve API anahtarınızı kontrol edin, ardından bağlantıyı yeniden test edin.")),
                QString(),
                T(qv::tr("S: SMTP sunucusuna bağlanılamıyor.")),
                T(qv::tr("C: Sunucu adını, portu (587/TLS veya 465/SSL) ve şifreyi kontrol edin; Gmail için uygulama şifresi gerekir.")),
            }},
            {T(qv::tr("Gönderim Sorunları")), {
                T(qv::tr("S: Bazı mesajlar başarısız oldu.")),
                T(qv::tr("C: Alıcı detayındaki hata nedenine bakın; numara geçersiz veya şablon reddedilmiş olabilir.")),
                QString(),
                T(qv::tr("S: Gönderim neden yavaş?")),
                T(qv::tr("C: API ve Meta sınırları geçerlidir; en çok dakikada 100 mesaj gönderilir.")),
                QString(),
                T(qv::tr("S: Bazı durumlar belirsiz görünüyor.")),
                T(qv::tr("C: Sunucu yanıtı alınamadı; teslim durumlarını elle yenileyin.")),
                QString(),
                T(qv::tr("S: WhatsApp alıcı sayısı beklenenden az.")),
                T(qv::tr("C: ● Sabit hat numaraları WhatsApp kullanamaz ve atlanır.")),
            }},
            {T(qv::tr("Veri Sorunları")), {
                T(qv::tr("S: Sonuçlar az veya alakasız.")),
                T(qv::tr("C: Daha özel anahtar kelimeler kullanın veya konumu genişletin.")),
                QString(),
                T(qv::tr("S: Excel dosyası içe aktarılmıyor.")),
                T(qv::tr("C: Dosyada başlık satırı ve bir telefon sütunu olduğundan emin olun.")),
                QString(),
                T(qv::tr("S: Telefon sayısı 0 görünüyor.")),
                T(qv::tr("C: Telefon sütununu doğru eşleyin ve numaraları ülke koduyla yazın.")),
                QString(),
                T(qv::tr("S: Eski aramalarda güncellik sütununda tire var.")),
                T(qv::tr("C: Bu aramalarda yorum tarihi toplanmamıştır.")),
                QString(),
                T(qv::tr("S: E-posta adresleri yavaş geliyor.")),
                T(qv::tr("C: Adresler işletmelerin web sitelerinden bulunur; tarama sonundaki tamamlama taramasını bekleyin.")),
                QString(),
                T(qv::tr("S: İlk taramadan önce bir hazırlık mesajı çıkıyor.")),
                T(qv::tr("C: Tarama bileşenleri bir kez test ediliyor; en çok bir dakika sürer.")),
            }},
            {T(qv::tr("Genel")), {
                T(qv::tr("S: Program internetsiz açılır mı?")),
                T(qv::tr("C: Evet; ancak tarama ve gönderim için bağlantı gerekir.")),
                QString(),
                T(qv::tr("S: Programı nasıl güncellerim?")),
                T(qv::tr("C: Yardım menüsündeki Versiyon Kontrol ile.")),
                QString(),
                T(qv::tr("S: Kurulumda Windows SmartScreen uyarısı çıkıyor.")),
                T(qv::tr("C: Yükleyiciyi resmi web sitemizden indirdiyseniz \"Ek bilgi\" ve \"Yine de çalıştır\" ile geçebilirsiniz.")),
            }},
        }},
    };
}

// Linear lookup in an eight-entry table that maps a section's icon key to a named icon. A key not
// in the table falls back to the INFO icon. For example, "list" gives LIBRARY for both sections
// that use it, and an empty or misspelt key gives INFO.
NamedIcon section_icon(const QString& key) {
    static const std::pair<const char*, const char*> kIcons[] = {
        {"home", "HOME"}, {"search", "SEARCH"}, {"list", "LIBRARY"}, {"globe", "GLOBE"},
        {"chat", "CHAT"}, {"mail", "MAIL"},     {"info", "INFO"},    {"help", "HELP"},
    };
    // The comparison is exact and case-sensitive, so "Home" would not match "home" and would get
    // the fallback icon.
    for (const auto& [k, icon] : kIcons)
        if (key == QLatin1String(k)) return NamedIcon(icon);
    return NamedIcon("INFO");
}

// Appends one row per line to `layout`, in order. `lead` counts leading characters for which
// isSpace is true. A line that is empty or only whitespace becomes 6 px of spacing and no widget.
void render_lines(QVBoxLayout* layout, const QStringList& lines) {
    for (const QString& line : lines) {
        qsizetype lead = 0;
        while (lead < line.size() && line[lead].isSpace()) ++lead;
        // For QString(), size() is 0, so the loop stops at lead 0 and `lead == line.size()` holds,
        // which makes the blank entries in build_sections into gaps.
        if (lead == line.size()) {
            layout->addSpacing(6);
            continue;
        }
        // The row is created without a parent and is reparented when the layout adds it at the end
        // of the loop. The transparent background lets the card colour behind it show through.
        auto* row = new QWidget;
        row->setAttribute(Qt::WA_TranslucentBackground, true);
        row->setStyleSheet(QStringLiteral("background:transparent;"));
        auto* h = new QHBoxLayout(row);
        h->setSpacing(7);

        // `head` is the first non-space character. It is always a valid index here because the
        // whitespace-only case has already continued.
        const QChar head = line[lead];
        QLabel* text = nullptr;
        // Marker lines are indented 6 px for each leading whitespace character. A top-level line
        // with lead 0 starts at the left edge, and a line with two leading spaces starts 12 px in.
        if (head == kPoint || head == kBullet || head == kTip) {
            h->setContentsMargins(6 * static_cast<int>(lead), 0, 0, 0);
            auto* box = new QWidget;
            // A fixed 12×18 box holds every marker, whether the 9 px chevron, the 5 px dot or the
            // 12 px icon, so the text after it starts at the same x for all three kinds.
            box->setFixedSize(12, 18);
            auto* bl = new QHBoxLayout(box);
            bl->setContentsMargins(0, 0, 0, 0);
            // The point marker becomes a brand-coloured chevron, the bullet a small muted dot, and
            // the tip a brand-coloured info icon.
            QWidget* marker = head == kPoint    ? static_cast<QWidget*>(new FIcon("CHEVRON_RIGHT_MED", 9, "brand"))
                              : head == kBullet ? static_cast<QWidget*>(dot("mute", 5))
                                                : static_cast<QWidget*>(new FIcon("INFO", 12, "brand"));
            bl->addWidget(marker, 0, Qt::AlignCenter);
            // AlignTop keeps the marker beside the first text line when the label runs over
            // several lines.
            h->addWidget(box, 0, Qt::AlignTop);
            // `lead + 1` skips the marker itself, and trimmed() drops the spaces between marker
            // and text before emoji are stripped.
            const QString rest = strip_emoji(line.mid(lead + 1).trimmed());
            // Tip lines use the "sub" colour and the other marker lines use "ink". All are normal
            // weight.
            text = line_label(rest, 400, head == kTip ? QStringLiteral("sub") : QStringLiteral("ink"));
        } else {
            // Plain lines, such as numbered steps and "S:"/"C:" pairs, take their indent only from
            // ASCII spaces, while `lead` above counted any whitespace. With two spaces, a bullet
            // line's text starts at 12 + 12 (box) + 7 (spacing) = 31 px, and a plain line gets 6×2
            // + 19 = 31 px, so the two agree. An unindented plain line gets 0.
            qsizetype blanks = 0;
            while (blanks < line.size() && line[blanks] == QLatin1Char(' ')) ++blanks;
            // An indented plain line starts where the text of a marker line with the same indent starts.
            h->setContentsMargins(6 * static_cast<int>(blanks) + (blanks > 0 ? 19 : 0), 0, 0, 0);
            // `clean` is the whole line with emoji stripped and not trimmed. A line such as "C: ●
            // ..." takes this path because its first character is 'C', not a marker.
            const QString clean = strip_emoji(line);
            // Lines that start with "S:" or "Q:" are drawn at weight 600 and every other plain
            // line at 400, so questions stand out from their "C:" answers.
            const bool question = clean.startsWith(QLatin1String("S:")) || clean.startsWith(QLatin1String("Q:"));
            text = line_label(clean, question ? 600 : 400, QStringLiteral("ink"));
        }
        // Stretch 1 gives the label all the width left after the marker box, which it can fill
        // with its text.
        h->addWidget(text, 1);
        layout->addWidget(row);
    }
}

// BaseModal receives the translated title joined with brand_text() and an initial size of 920×700.
// The window deletes itself when closed, so each opening builds a new window and a new copy of
// sections_.
GuideWindow::GuideWindow(QWidget* parent)
    : BaseModal(parent, T(qv::tr("Kullanım Kılavuzu")) + QStringLiteral(" — ") + brand_text(), 920, 700, true, false) {
    setMinimumSize(700, 500);
    setAttribute(Qt::WA_DeleteOnClose, true);
    // sections_ must be filled before the navigation loop and show_section(0) below, because both
    // index into it.
    sections_ = build_sections();

    // Zero margins and spacing let the header, navigation column and content pane meet the window
    // edges and each other with no gaps. Their borders come from the style sheets instead.
    body_layout->setContentsMargins(0, 0, 0, 0);
    body_layout->setSpacing(0);

    // The header is a fixed 50 px bar with the guide title on the left and brand_text() pushed to
    // the right by the stretch.
    auto* header = styled(new QWidget(body), "GuideHdr", [] {
        return QStringLiteral("#GuideHdr{background:%1;border-bottom:1px solid %2;}").arg(c("card"), c("line"));
    });
    header->setFixedHeight(50);
    auto* hh = new QHBoxLayout(header);
    hh->setContentsMargins(16, 0, 18, 0);
    hh->addWidget(icon_label("BOOK_SHELF", T(qv::tr("Kullanım Kılavuzu")), 15, 600, "ink", QStringLiteral("brand"), 17, 8));
    hh->addStretch(1);
    hh->addWidget(lab(brand_text(), 12, 400, "sub"));
    body_layout->addWidget(header);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Stretch factor 1 gives the navigation/content row all the height below the header.
    body_layout->addLayout(row, 1);

    QScrollArea* nav = scroll_area(body);
    styled(nav, "GuideNav", [] {
        return QStringLiteral("#GuideNav{background:%1;border:none;border-right:1px solid %2;}").arg(c("card"), c("line"));
    });
    // The navigation column keeps a fixed 230 px width. Only the content pane grows when the
    // window is resized past the 700×500 minimum.
    nav->setFixedWidth(230);
    auto* nav_in = new QWidget;
    nav_in->setObjectName(QStringLiteral("GuideNavIn"));
    nav_in->setAttribute(Qt::WA_StyledBackground, true);
    auto* nl = new QVBoxLayout(nav_in);
    nl->setContentsMargins(8, 10, 8, 10);
    nl->setSpacing(4);
    // One button per section, in section order. `i` is captured by value so each button opens its
    // own index. nav_buttons_ is filled in the same order, which paint_nav relies on when it
    // compares a button's position with current_.
    for (int i = 0; i < static_cast<int>(sections_.size()); ++i) {
        auto* button = new VButton(sections_[i].title, section_icon(sections_[i].icon_key), "sub");
        button->setFixedHeight(34);
        button->setFont(qfont(12, 500));
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, i] { show_section(i); });
        nl->addWidget(button);
        nav_buttons_.push_back(button);
    }
    // The trailing stretch keeps the buttons packed at the top when the column is taller than the
    // list.
    nl->addStretch(1);
    nav->setWidget(nav_in);
    // The navigation restyles itself with the theme: highlight, hover and icon colours.
    themed(nav_in, [this] {
        // paint_nav runs inside the style callback, so each time the callback is evaluated the
        // buttons are rebuilt with the current theme colours and the current highlight.
        paint_nav();
        return QStringLiteral("#GuideNavIn{background:%1;}").arg(c("card"));
    });
    row->addWidget(nav);

    // content_area_ is kept as a member because show_section replaces its inner widget on every
    // section change. Its "page" background differs from the "card" colour of the navigation
    // column.
    content_area_ = scroll_area(body);
    styled(content_area_, "GuideContentArea",
           [] { return QStringLiteral("#GuideContentArea{background:%1;border:none;}").arg(c("page")); });
    row->addWidget(content_area_, 1);

    // Building section 0 before show() means the window first appears with content. raise() and
    // activateWindow() bring it in front of the window that opened it.
    show_section(0);
    show();
    raise();
    activateWindow();
}

// Restyles every navigation button from current_. The active one gets the "brand_fill" background,
// white bold text and a hover shade from hover_of. The others are transparent with "ink" text and
// the "hover" colour on hover.
void GuideWindow::paint_nav() {
    for (int i = 0; i < static_cast<int>(nav_buttons_.size()); ++i) {
        VButton* button = nav_buttons_[i];
        const bool on = i == current_;
        if (on) {
            button->setStyleSheet(
                QStringLiteral("QPushButton{background:%1;color:#ffffff;border:none;border-radius:8px;"
                               "text-align:left;padding:0 10px;font-weight:600;}"
                               "QPushButton:hover{background:%2;}")
                    .arg(c("brand_fill"), hover_of("brand_fill")));
        } else {
            button->setStyleSheet(
                QStringLiteral("QPushButton{background:transparent;color:%1;border:none;border-radius:8px;"
                               "text-align:left;padding:0 10px;}"
                               "QPushButton:hover{background:%2;}")
                    .arg(c("ink"), c("hover")));
        }
        // The button keeps its own icon, read back through fluent_icon(), and only its colour
        // changes: white on the active button and "sub" on the others.
        button->set_fluent_icon(button->fluent_icon(), IconColor(on ? QStringLiteral("#ffffff") : QStringLiteral("sub")));
    }
}

// Requests for the section already shown, or for an index outside sections_, are ignored. Clicking
// the active button therefore does not rebuild its page or reset its scroll position.
void GuideWindow::show_section(int index) {
    if (index == current_ || index < 0 || index >= static_cast<int>(sections_.size())) return;
    // current_ is updated before paint_nav so the highlight moves to the new button in the same
    // call.
    current_ = index;
    paint_nav();
    const GuideSection& section = sections_[index];

    // A new page widget is built from scratch for each switch, so its content always comes from
    // sections_. It has no parent until setWidget takes it below.
    auto* content = styled(new QWidget, "GuideContent",
                           [] { return QStringLiteral("#GuideContent{background:%1;}").arg(c("page")); });
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(20, 16, 20, 20);
    v->setSpacing(0);
    // The page opens with the section's icon and title, then a horizontal rule with 6 px above and
    // 10 px below.
    v->addWidget(icon_label(section_icon(section.icon_key), section.title, 17, 600, "ink", QStringLiteral("brand"), 18, 8));
    v->addSpacing(6);
    v->addWidget(hline());
    v->addSpacing(10);
    // Each subsection adds 12 px of space, a bold title, 6 px more and a bordered card holding its
    // lines. The 3 px card spacing separates the rows drawn by render_lines.
    for (const GuideSubsection& sub : section.subsections) {
        v->addSpacing(12);
        v->addWidget(lab(sub.title, 13, 600, "ink"));
        v->addSpacing(6);
        auto* card = styled(new QFrame, "GuideCard", [] {
            return QStringLiteral("#GuideCard{background:%1;border:1px solid %2;border-radius:10px;}")
                .arg(c("card"), c("line"));
        });
        auto* cl = new QVBoxLayout(card);
        cl->setContentsMargins(14, 10, 14, 12);
        cl->setSpacing(3);
        render_lines(cl, sub.lines);
        v->addWidget(card);
    }
    // The final stretch keeps the cards at the top when a section is shorter than the visible
    // area.
    v->addStretch(1);

    // takeWidget hands the old page back from the scroll area, which would otherwise delete it at
    // once inside setWidget. deleteLater defers that deletion until control returns to the event
    // loop.
    if (QWidget* old = content_area_->takeWidget()) old->deleteLater();
    content_area_->setWidget(content);
    // The scroll position is reset so each new section starts at its title, not at the offset left
    // by the previous page.
    content_area_->verticalScrollBar()->setValue(0);
}

}  // namespace qv::guide
