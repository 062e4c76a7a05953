/*
 * Tests for the AI assistant window, its result card and its text helpers, all run against a fake
 * vendor AI service. The fixture loads the AI library with the fake's host, the test signing key
 * and a temporary data directory. It also routes every message box into `boxes` and answers it
 * with `answer_yes`, so tests can read what the user would be shown and pick the reply to any
 * confirmation. Each test scripts the fake's replies before sending, then checks the envelopes the
 * fake recorded, the window's widgets and what the library stored. Windows are deleted in the
 * fixture's destructor through QPointer, so a window already gone is skipped.
 */
#include "app_qt/windows/ai_assistant/ai_assistant.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <memory>

#include "app/common/pyjson.h"
#include "app/common/pytext.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/theme.h"
#include "app_qt/support/events.h"
#include "app_qt/support/wait.h"
#include "fakes/fake_vendor_ai.h"
#include "qv_test_paths.h"
#include "support/temp_dir.h"

namespace {

namespace aa = qv::ai_assistant;
namespace loader = qv::ai_service_loader;
using qv::Json;

// Builds a successful service reply as JSON text. By default it reports 5000 of a 10000 daily
// limit left and conversation id 77. Tests that check the quota label or the conversation id pass
// their own values.
std::string reply(const Json& result, int remaining = 5000, int conversation = 77) {
    return qv::pyjson::dumps(Json{{"success", true}, {"conversation_id", conversation}, {"result", result},
                                  {"daily_remaining", remaining}, {"daily_limit", 10000}});
}

// Records what the window's apply callback was last handed. `calls` lets a test tell "never
// applied" (0) from "applied with empty values".
struct Applied {
    Json country, city, district;
    std::vector<std::string> keywords;
    bool auto_start = false;
    int calls = 0;
};

class Assistant : public ::testing::Test {
protected:
    // If the library fails to load, ASSERT_NE ends SetUp and the test body is skipped. Every
    // message box takes the current value of `answer_yes`, so a test sets the answer before the
    // action that prompts.
    void SetUp() override {
        qv::ui_kit::init_bridge();
        loader::Settings settings;
        settings.vendor_host = fake.host();
        settings.signing_key = qv::fakes::FakeVendorAi::TEST_KEY;
        settings.data_dir = data.path();
        library = loader::load(settings, QV_TESSAVO_LIBRARY);
        ASSERT_NE(library, nullptr);
        qv::ui_kit::set_message_hook([this](const qv::ui_kit::MessageRequest& r) {
            boxes.push_back(r);
            return answer_yes;
        });
    }
    // Clearing the hook keeps its lambda, which captures `this`, from outliving the fixture.
    void TearDown() override { qv::ui_kit::set_message_hook({}); }

    // Builds a parentless modal whose credential provider returns `who` on every call. The default
    // pair has both parts set; passing an empty machine id drives the missing-credentials path.
    // The apply callback copies the criteria into `applied`, and the window is kept in `windows`
    // for the destructor.
    aa::AIAssistantModal* open(loader::Credentials who = {"LIC", "machine"}) {
        auto* window = new aa::AIAssistantModal(nullptr, {library.get(), [who] { return who; }},
                                                [this](const Json& country, const Json& city, const Json& district,
                                                       const std::vector<std::string>& keywords, bool start) {
                                                    applied.country = country;
                                                    applied.city = city;
                                                    applied.district = district;
                                                    applied.keywords = keywords;
                                                    applied.auto_start = start;
                                                    ++applied.calls;
                                                });
        windows.emplace_back(window);
        return window;
    }
    // Waits until sending() turns false. A locally refused message passes the wait as soon as the
    // condition holds; a real request waits for the fake's reply, up to wait_until's bound.
    void send(aa::AIAssistantModal* window, const QString& text) {
        window->input->setPlainText(text);
        window->send_message();
        ASSERT_TRUE(qv::test::wait_until([&] { return !window->sending(); }));
    }

    qv::fakes::FakeVendorAi fake;
    qv::test::TempDir data;
    std::unique_ptr<loader::AiLibrary> library;
    std::vector<qv::ui_kit::MessageRequest> boxes;
    bool answer_yes = true;
    Applied applied;
    std::vector<QPointer<aa::AIAssistantModal>> windows;

    // For a window already destroyed, data() is null and deleting null does nothing.
    ~Assistant() override {
        for (auto& window : windows) delete window.data();
    }
};

// Length limits count code points, not bytes. "ab" (2) is too short. 501 copies of "ş", which take
// 1002 bytes in UTF-8, are too long. Neither refusal reaches the fake, and both leave the send
// button idle and enabled.
TEST_F(Assistant, RefusesMessagesByLengthInCodePoints) {
    auto* window = open();
    send(window, "ab");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Lütfen en az 3 karakter yazın.");
    send(window, QString(501, QChar(0x015F)));  // "ş": 501 code points, 1002 bytes
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Mesaj çok uzun (max 500 karakter).");
    EXPECT_TRUE(fake.seen().empty());
    EXPECT_EQ(window->send_btn->text(), "Gönder");
    EXPECT_TRUE(window->send_btn->isEnabled());

    // The reply is scripted before the only message that is meant to go out.
    fake.script({{.body = reply(Json{{"keywords", Json::array({"kafe"})}})}});
    send(window, QString(500, QChar(0x015F)));
    ASSERT_EQ(fake.seen().size(), 1u);
    // pytext::length counts code points, so 500 shows the message went out whole. Conversation id
    // 0 marks the first request of a fresh chat.
    EXPECT_EQ(qv::pytext::length(fake.seen()[0].envelope["message"].get<std::string>()), 500u);
    EXPECT_EQ(fake.seen()[0].envelope["conversation_id"], 0);
    EXPECT_EQ(window->message_count(), 1);
    // The chat is titled with the first 60 characters of its first request.
    const auto chats = library->list_chats();
    ASSERT_EQ(chats.size(), 1u);
    // The stored title is cut to 60 code points out of the 500 sent.
    EXPECT_EQ(qv::pytext::length(chats[0]["title"].get<std::string>()), 60u);
}

// A chat takes ten requests. The counter reads "(i/10)" and switches to the warning colour from
// the 8th on. Replies give conversation id 9, which later envelopes carry back. The 11th request
// is refused with a limit box and never reaches the fake, so it still holds 10. A new chat resets
// the count, the id and the counter.
TEST_F(Assistant, TheEleventhRequestIsRefusedAndTheCounterTurnsAtEight) {
    auto* window = open();
    for (int i = 1; i <= 10; ++i) {
        fake.script({{.body = reply(Json{{"keywords", Json::array({"kafe"})}}, 5000, 9)}});
        send(window, QString("istek %1").arg(i));
        EXPECT_EQ(window->counter->text(), QString("(%1/10)").arg(i));
        // The warning state is found by looking for the theme's "warn_txt" colour value inside the
        // label's style sheet.
        const bool warn = window->counter->styleSheet().contains(qv::ui_kit::c("warn_txt"));
        EXPECT_EQ(warn, i >= 8) << i;
    }
    EXPECT_EQ(fake.seen().back().envelope["conversation_id"], 9);  // the service's id travels on
    send(window, "onbirinci istek");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().title, "Sohbet Limiti");
    EXPECT_EQ(fake.seen().size(), 10u);
    window->start_new_chat();
    EXPECT_EQ(window->message_count(), 0);
    EXPECT_EQ(window->conversation_id(), 0);
    EXPECT_EQ(window->counter->text(), "(0/10)");
}

// A failure reply with the DAILY_LIMIT code shows a "Limit" box with the server's message. It adds
// that text as the last bubble, counts no message, and leaves only the user's request in the chat
// store.
TEST_F(Assistant, ALimitReplyWarnsAndCountsNothing) {
    auto* window = open();
    fake.script({{.body = R"({"success": false, "message": "Günlük limit doldu", "error_code": "DAILY_LIMIT"})"}});
    send(window, "Ankara'da düğün salonu");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Limit");
    EXPECT_EQ(boxes[0].text, "Günlük limit doldu");
    EXPECT_EQ(window->message_count(), 0);
    EXPECT_TRUE(window->bubble_texts().back().contains("Günlük limit doldu"));
    // The request is stored, the answer not.
    const auto id = window->active_chat();
    ASSERT_TRUE(id);
    EXPECT_EQ(library->get_chat_messages(*id).size(), 1u);
}

// Without `daily_remaining` the quota label stays empty and sending stays possible. With 150 of
// 10000 left, the label shows both numbers in the "err_txt" colour and the button is disabled with
// its token text. start_new_chat enables it again.
TEST_F(Assistant, QuotaIsShownOnlyForNumbersAndLowTokensStopTheButton) {
    auto* window = open();
    fake.script({{.body = R"({"success": true, "result": {"keywords": ["kafe"]}})"}});
    send(window, "kafe lazım");
    EXPECT_TRUE(window->quota->text().isEmpty());  // unknown is not zero
    EXPECT_TRUE(window->send_btn->isEnabled());
    fake.script({{.body = reply(Json{{"keywords", Json::array({"kafe"})}}, 150)}});
    send(window, "kafe lazım yine");
    EXPECT_EQ(window->quota->text(), "Kalan günlük: 150/10000 token");
    EXPECT_TRUE(window->quota->styleSheet().contains(qv::ui_kit::c("err_txt")));
    EXPECT_FALSE(window->send_btn->isEnabled());
    EXPECT_EQ(window->send_btn->text(), "Token Doldu");
    window->start_new_chat();
    EXPECT_TRUE(window->send_btn->isEnabled());
}

// An empty machine id gives an error box before anything is sent or stored: no request reaches the
// fake and no chat is created.
TEST_F(Assistant, MissingCredentialsSendNothing) {
    auto* window = open({"LIC", ""});
    send(window, "Ankara'da düğün salonu");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].text, "Hesap bilgileri eksik (lisans anahtarı veya makine kimliği).");
    EXPECT_TRUE(fake.seen().empty());
    EXPECT_TRUE(library->list_chats().empty());
}

// The reply is held back 400 ms, and a new chat is started while it is in flight. sending() drops
// to false at once. The late reply is still stored in the first chat, as the assistant message
// with the server id 77 from `reply`, but it shows nothing in the new chat.
TEST_F(Assistant, AReplyAfterANewChatLandsOnlyInItsOwnChat) {
    auto* window = open();
    fake.script({{.body = reply(Json{{"city", "Ankara"}, {"keywords", Json::array({"düğün salonu"})}}),
                  .delay = std::chrono::milliseconds(400)}});
    window->input->setPlainText("Ankara'da düğün salonu");
    window->send_message();
    const auto first_chat = window->active_chat();
    ASSERT_TRUE(first_chat);
    window->start_new_chat();
    EXPECT_FALSE(window->sending());
    ASSERT_TRUE(qv::test::wait_until([&] { return library->get_chat_messages(*first_chat).size() == 2; }));
    // Lets any UI updates queued by the late reply run before checking that the new chat stayed
    // empty.
    qv::test::drain_events();
    EXPECT_EQ(window->message_count(), 0);
    EXPECT_TRUE(window->cards().empty());
    EXPECT_FALSE(window->active_chat());
    const auto stored = library->get_chat_messages(*first_chat);
    EXPECT_EQ(stored[1]["role"], "assistant");
    // The assistant message is stored as the JSON text of the result.
    EXPECT_EQ(qv::pyjson::loads(stored[1]["content"].get<std::string>())["city"], "Ankara");
    EXPECT_EQ((*library->get_chat(*first_chat))["server_conv_id"], 77);
}

// Chat `a` has a 33-character title and one exchange; `b` has a 32-character title and no
// messages. Viewing `a` is read-only: the input is hidden, the counter says so, and its single
// card has no apply-and-start button.
TEST_F(Assistant, ArchiveRowsOpenReadOnlyAndDeletingTheShownChatStartsANewOne) {
    const auto a = library->create_chat(std::string(33, 'a'));
    library->add_message(a, "user", "Kadıköy'de kafe");
    library->add_message(a, "assistant", R"({"country": "Türkiye", "city": "İstanbul", "keywords": ["kafe"]})");
    const auto b = library->create_chat(std::string(32, 'b'));
    auto* window = open();
    auto items = window->archive_items();
    ASSERT_EQ(items.size(), 2u);
    window->view_archive(a);
    EXPECT_TRUE(window->viewing_archive());
    EXPECT_FALSE(window->input->isVisibleTo(window));
    EXPECT_EQ(window->counter->text(), "Arşiv sohbet (salt okunur)");
    // On failure, prints the bubbles and the stored message count to show why no card was built.
    ASSERT_EQ(window->cards().size(), 1u) << window->bubble_texts().join("|").toStdString()
                                          << library->get_chat_messages(a).size();
    aa::ResultCard* card = window->cards()[0];
    EXPECT_EQ(card->apply_start_btn, nullptr);
    // Applying an archived card asks first; "no" keeps the window.
    answer_yes = false;
    card->apply_btn->click();
    EXPECT_EQ(applied.calls, 0);
    EXPECT_EQ(boxes.back().title, "Onay");

    answer_yes = true;
    // Deleting a chat other than the one shown leaves the archive view in place. Deleting the
    // shown chat leaves archive mode with no active chat.
    window->delete_archive(b);  // not the shown one
    EXPECT_TRUE(window->viewing_archive());
    window->delete_archive(a);
    EXPECT_FALSE(window->viewing_archive());
    EXPECT_FALSE(window->active_chat());
    qv::test::drain_events();
    // The archive list is read after draining, since its refresh runs through posted events.
    EXPECT_TRUE(window->archive_items().empty());
}

// archive_title keeps up to 32 characters; longer titles become 29 plus "..." (32 in all); an
// empty title gets the default. archive_time shows a stored UTC time in local time, so with TZ set
// to Istanbul 12:00 becomes 15:00 and the fraction is dropped. A value that does not parse is kept
// up to the dot. TZ is unset again so later tests run in the default zone.
TEST(ArchiveItemTexts, TitlesAreCutAfter32CharactersAndTimesAreLocal) {
    EXPECT_EQ(aa::archive_title(std::string(32, 'x')), QString(32, 'x'));
    EXPECT_EQ(aa::archive_title(std::string(33, 'x')), QString(29, 'x') + "...");
    EXPECT_EQ(aa::archive_title(""), "Yeni Sohbet");
    qputenv("TZ", "Europe/Istanbul");
    tzset();
    EXPECT_EQ(aa::archive_time("2026-03-20 12:00:00.123"), "2026-03-20 15:00:00");
    EXPECT_EQ(aa::archive_time("bozuk.1"), "bozuk");
    qunsetenv("TZ");
    tzset();
}

// ---- the result card ----

struct CardCase {
    // One table row: the service's result data, the last user message the card may search for a
    // district, whether the card is live (false for an archived one), and the checks to run.
    const char* name;
    Json data;
    std::string last_message;
    bool live = true;
    std::function<void(aa::ResultCard&, Applied&)> check;
};

TEST(ResultCard, ShowsAndHandsOverTheCleanedCriteria) {
    const std::vector<CardCase> cases = {
        {"no location", Json{{"keywords", Json::array({"kafe"})}}, "", true,
         [](aa::ResultCard& card, Applied&) {
             // A card without location has no location label, yet both apply buttons exist.
             EXPECT_EQ(card.location_label, nullptr);
             ASSERT_NE(card.apply_btn, nullptr);
             EXPECT_NE(card.apply_start_btn, nullptr);
         }},
        {"no keywords and no note", Json{{"city", "Ankara"}}, "", true,
         [](aa::ResultCard& card, Applied&) {
             // With neither keywords nor a note there is no apply button, only a label asking for
             // more detail.
             EXPECT_EQ(card.apply_btn, nullptr);
             bool found = false;
             for (QLabel* label : card.findChildren<QLabel*>()) {
                 found |= label->text() == "Lütfen biraz daha detay verin (sektör + lokasyon).";
             }
             EXPECT_TRUE(found);
         }},
        {"kafe duplicates", Json{{"keywords", Json::array({" kafe ", "kafe", ""})}}, "", true,
         [](aa::ResultCard& card, Applied&) { EXPECT_EQ(card.keywords(), std::vector<std::string>{"kafe"}); }},
        {"all chips removed", Json{{"keywords", Json::array({"kafe", "pastane"})}}, "", true,
         [](aa::ResultCard& card, Applied& applied) {
             // Removing every chip shows a placeholder in the chip box. Applying still works and
             // hands over an empty keyword list.
             card.remove_keyword("kafe");
             card.remove_keyword("pastane");
             // Lets the card's posted updates run before the chip box is searched.
             qv::test::drain_events();
             bool shown = false;
             for (QLabel* label : card.chip_box->findChildren<QLabel*>()) {
                 shown |= label->text() == "(tüm anahtar kelimeler silindi)";
             }
             EXPECT_TRUE(shown);
             card.apply_btn->click();
             EXPECT_TRUE(applied.keywords.empty());
             EXPECT_EQ(applied.calls, 1);
         }},
        {"unknown country withholds the start",
         Json{{"country", "Atlantisya"}, {"keywords", Json::array({"kafe"})}}, "", true,
         [](aa::ResultCard& card, Applied& applied) {
             // An unknown country adds a remark. Apply-and-start then applies once but with
             // auto_start false.
             ASSERT_FALSE(card.remark_labels.empty());
             EXPECT_EQ(card.remark_labels[0]->text(), "'Atlantisya' ülkesi listede bulunamadı, lütfen ülkeyi seçin.");
             card.apply_start_btn->click();
             EXPECT_FALSE(applied.auto_start);
             EXPECT_EQ(applied.calls, 1);
         }},
        {"Kadıköy'de found", Json{{"country", "Türkiye"}, {"city", "İstanbul"}, {"keywords", Json::array({"kafe"})}},
         "Kadıköy'de kafe açacam rakiplerimi göster", true,
         [](aa::ResultCard& card, Applied& applied) {
             // With a live card, the district is taken from the last message's "Kadıköy'de" and
             // handed over on apply-and-start.
             ASSERT_NE(card.location_label, nullptr);
             EXPECT_TRUE(card.location_label->text().contains("İlçe: Kadıköy")) << card.location_label->text().toStdString();
             card.apply_start_btn->click();
             EXPECT_TRUE(applied.auto_start);
             EXPECT_EQ(applied.district, "Kadıköy");
         }},
        {"archived card does not look for districts",
         Json{{"country", "Türkiye"}, {"city", "İstanbul"}, {"keywords", Json::array({"kafe"})}},
         "Kadıköy'de kafe", false,
         [](aa::ResultCard& card, Applied&) {
             // An archived card skips the district search and offers no start button.
             EXPECT_FALSE(card.location_label->text().contains("İlçe"));
             EXPECT_EQ(card.apply_start_btn, nullptr);
             // Exactly one label: the chip's text, with no "×" remove label on an archived card.
             EXPECT_TRUE(card.chip_box->findChildren<QLabel*>().size() == 1);  // the chip's text, no "×"
         }},
        {"unknown district", Json{{"country", "Türkiye"}, {"city", "İstanbul"}, {"district", "Zzyzx"},
                                  {"keywords", Json::array({"kafe"})}},
         "", true,
         [](aa::ResultCard& card, Applied&) {
             // An unknown district adds a remark saying the whole city will be searched.
             ASSERT_FALSE(card.remark_labels.empty());
             EXPECT_TRUE(card.remark_labels.back()->text().endsWith("— şehrin tüm ilçeleri taranacak."))
                 << card.remark_labels.back()->text().toStdString();
         }},
        {"two cities", Json{{"country", "Türkiye"}, {"city", Json::array({"Ankara", "İzmir"})},
                            {"keywords", Json::array({"kafe"})}},
         "", true,
         [](aa::ResultCard& card, Applied& applied) {
             // A list of cities is shown joined by ", " and handed over as the same JSON array.
             EXPECT_TRUE(card.location_label->text().contains("Şehir: Ankara, İzmir"));
             card.apply_btn->click();
             EXPECT_EQ(applied.city, Json::array({"Ankara", "İzmir"}));
         }},
    };
    // Each case gets its own card and its own Applied. SCOPED_TRACE names the failing case. The
    // callback reads the criteria from the handed data, passing keywords through card_keywords.
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.name);
        Applied applied;
        aa::ResultCard card(c.data, c.live, c.last_message, [&applied](bool start, const Json& data) {
            applied.auto_start = start;
            applied.country = data.value("country", Json());
            applied.city = data.value("city", Json());
            applied.district = data.value("district", Json());
            applied.keywords = aa::card_keywords(data.value("keywords", Json()));
            ++applied.calls;
        });
        c.check(card, applied);
    }
}

// A report yields one note for changed and dropped keywords, counting 2 here, with one changed and
// one dropped keyword. Each unknown country and city gets its own note, and unknown districts
// share one joined note. An empty report with a null second argument yields no notes.
TEST(ResultCard, RemarksFollowTheReport) {
    const Json report{{"changed_keywords", Json::array({Json::array({"kafe ankara", "kafe"})})},
                      {"dropped_keywords", Json::array({"ankara"})},
                      {"unknown_countries", Json::array({"X"})},
                      {"unknown_cities", Json::array({"Y"})},
                      {"unknown_districts", Json::array({"A", "B"})}};
    EXPECT_EQ(aa::sanitize_notes(report, "Çankaya"),
              (std::vector<std::string>{
                  "Anahtar kelimelerden konum adları çıkarıldı (2); konum ayrıca seçildiği için aramaya otomatik eklenir.",
                  "'X' ülkesi listede bulunamadı, lütfen ülkeyi seçin.",
                  "'Y' konumu listede bulunamadı, lütfen şehri seçin.", "Listede olmayan ilçe yok sayıldı: A, B"}));
    EXPECT_TRUE(aa::sanitize_notes(Json::object(), nullptr).empty());
}

}  // namespace

namespace {

// Without a library, open returns null and shows one notice. The hook is cleared before the
// asserts so a failed ASSERT cannot leave it installed.
TEST(AssistantOff, WithoutTheLibraryItDoesNotOpen) {
    std::vector<qv::ui_kit::MessageRequest> boxes;
    qv::ui_kit::set_message_hook([&](const qv::ui_kit::MessageRequest& r) {
        boxes.push_back(r);
        return true;
    });
    EXPECT_EQ(aa::AIAssistantModal::open(nullptr, {}, {}), nullptr);
    qv::ui_kit::set_message_hook({});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "AI özellikleri kapalı: AI bileşeni yüklenemedi.");
}

}  // namespace

namespace {

// The data directory is a regular file, so the chat database cannot be created there. The library
// falls back to history kept in memory, the window shows its temporary note, and sending still
// works and re-enables the button.
TEST(AssistantHistory, AHistoryInMemoryIsSaidAndSendingGoesOn) {
    qv::ui_kit::init_bridge();
    qv::fakes::FakeVendorAi fake;
    fake.script({{.body = R"({"success": true, "result": {"keywords": ["kafe"]}})"}});
    const qv::test::TempDir dir;
    qv::test::write_file(dir / "not_a_folder", "x");  // ai_chats.db cannot live under a file
    loader::Settings settings;
    settings.vendor_host = fake.host();
    settings.signing_key = qv::fakes::FakeVendorAi::TEST_KEY;
    settings.data_dir = dir / "not_a_folder";
    const auto library = loader::load(settings, QV_TESSAVO_LIBRARY);
    ASSERT_NE(library, nullptr);
    // Built without an apply callback. The QPointer lets the final delete skip a window already
    // destroyed.
    auto* window = new aa::AIAssistantModal(nullptr, {library.get(), [] { return loader::Credentials{"L", "M"}; }});
    QPointer<aa::AIAssistantModal> alive(window);
    EXPECT_TRUE(library->history_is_temporary());  // found out when the archive was read
    EXPECT_TRUE(window->temporary_note->isVisibleTo(window));
    window->input->setPlainText("kafe lazım");
    window->send_message();
    ASSERT_TRUE(qv::test::wait_until([&] { return !window->sending(); }));
    EXPECT_EQ(window->message_count(), 1);
    EXPECT_TRUE(window->send_btn->isEnabled());
    delete alive.data();
}

}  // namespace
