#pragma once
// Every constant of the website e-mail finder in one place: what is fetched, under which limits, and the
// tables that decide which addresses are kept.
#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace qv::email_enricher {

using Seconds = std::chrono::duration<double>;

// Per-site time budget; a caller's budget is never taken below kMinBudget.
inline constexpr Seconds SITE_BUDGET_SEC{20.0};
inline constexpr Seconds kMinBudget{0.5};
// Per-request time-out for the connection and for each wait for data.
inline constexpr Seconds kRequestTimeout{6.0};
inline constexpr int kMaxPages = 3;
inline constexpr int kMaxRedirects = 5;

inline constexpr std::size_t kMaxChars = 700'000;              // searched per page
inline constexpr std::size_t kMaxBodyBytes = 4 * kMaxChars;    // decoded body read per page
inline constexpr std::size_t kMaxAddresses = 3;                // joined into one e-mail value
inline constexpr std::string_view kJoin = "; ";

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/121.0 Safari/537.36";

// The site's own address first, then where businesses usually publish contact details.
inline constexpr std::array<std::string_view, 7> kContactPaths = {
    "", "/iletisim", "/contact", "/iletisim/", "/contact-us", "/hakkimizda", "/iletisim.html",
};

// Sites where a business has a profile page rather than a site of its own.
inline constexpr std::array<std::string_view, 56> PLATFORM_DOMAINS = {
    // marketplaces, classified ads, delivery, travel, booking, real estate, appointments
    "trendyol.com", "hepsiburada.com", "n11.com", "amazon.com.tr", "amazon.com", "ciceksepeti.com",
    "sahibinden.com", "letgo.com", "yemeksepeti.com", "getir.com", "booking.com", "tripadvisor.com",
    "tripadvisor.com.tr", "airbnb.com", "expedia.com", "etstur.com", "tatilsepeti.com", "hepsiemlak.com",
    "emlakjet.com", "zingat.com", "armut.com", "etsy.com", "fresha.com", "booksy.com",
    // social networks, messengers, link pages
    "facebook.com", "instagram.com", "twitter.com", "x.com", "linkedin.com", "youtube.com", "tiktok.com",
    "pinterest.com", "wa.me", "whatsapp.com", "t.me", "linktr.ee",
    // search, short links, business pages and sites
    "google.com", "google.com.tr", "goo.gl", "g.page", "business.site",
    // site builders, blog hosts, shop platforms
    "wixsite.com", "wix.com", "blogspot.com", "wordpress.com", "tumblr.com", "medium.com", "squarespace.com",
    "weebly.com", "jimdosite.com", "webflow.io", "godaddysites.com", "myshopify.com", "shopier.com",
    "ticimax.com", "ideasoft.com.tr",
};

// Addresses at these domains (or below them) are never kept.
inline constexpr std::array<std::string_view, 19> kJunkDomains = {
    // example and placeholder domains
    "example.com", "example.org", "example.net", "domain.com", "site.com", "website.com", "test.com",
    "company.com", "email.com", "alanadi.com", "siteadi.com", "websitesi.com", "sirket.com", "firma.com",
    "eposta.com",
    // technical domains of an error-reporting service and a site builder
    "sentry.io", "wixpress.com", "parastorage.com",
    // schema and namespace host
    "w3.org",
};

// An address whose whole local part is one of these is dropped.
inline constexpr std::array<std::string_view, 9> kJunkLocalParts = {
    "needhelp", "ornek", "example", "sample", "yourname", "adiniz", "isim", "kullanici", "username",
};

// An address containing one of these (compared in lower case) is dropped.
inline constexpr std::array<std::string_view, 55> kJunkSubstrings = {
    // image names
    ".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg", "@2x", "@3x", "@gmail.png",
    // escape residue
    "u003",
    // no-reply words
    "noreply", "no-reply", "donotreply",
    // placeholder words
    "your-email", "youremail", "yourdomain", "lorem", "ipsum", "eticaretsitesi",
    // placeholder local parts
    "email@", "name@", "user@", "sample@", "xxx@", "abc@", "aaa@", "ornek@",
    // placeholder domains
    "@email", "@xxx", "@domain",
    // placeholder addresses
    "test@test", "info@example", "mail@mail", "mail@site", "ad@soyad",
    // example, placeholder, shop-platform, site-builder, search, error-reporting and test domains
    "example.com", "example.org", "@yoursite.com", "@ikas.com", "@wix.com", "@google.com", "@sentry.io",
    "@a.com", "@123.com", "@test.com",
    // service names
    "sentry", "wixpress", "godaddy", "@shopify", "@squarespace", "@cloudflare", "@facebook", "@instagram",
    "@whatsapp",
    // one specific site
    "hizliresim",
};

// The registered e-mail service: never a business's public address on a profile page.
inline constexpr std::string_view kRegisteredMailDomain = "kep.tr";

// Case-sensitive marks of a page that hides its addresses; without one the slower passes are skipped.
inline constexpr std::array<std::string_view, 10> kObfuscationHints = {
    "cfemail", "email-protection#", "&#64;", "&#064;", "&commat;", "[at]", "(at)", "[AT]", "(AT)", " @ ",
};

}  // namespace qv::email_enricher
