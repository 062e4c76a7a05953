/*
 * Holds the fixed icon table and answers lookups by name. glyphs exposes the whole table, and
 * find_glyph scans it in order for a row whose name matches exactly. e builds on find_glyph and
 * returns that row's emoji, or "?" when no row matches. The table is a constexpr array with static
 * storage, so the returned span and pointers stay valid for the whole program.
 */
#include "app/icons/icons.h"

#include <array>

namespace qv::icons {

namespace {

// The declared size 41 must be at least the row count, or the initializer fails to compile. A
// larger size adds rows with empty names, which an empty lookup would then match.
constexpr std::array<Glyph, 41> kGlyphs{{
    {"play", 0xF5B0, 0xE768, "\u25B6"},
    {"pause", 0xF8AE, 0xE769, "\u23F8"},
    {"stop", 0xF71A, 0xE71A, "\u23F9"},
    {"resume", 0xE72C, 0xE72C, "\u21BB"},
    {"cancel", 0xE711, 0xE711, "\u2715"},
    {"search", 0xF78B, 0xE721, "\U0001F50D"},
    {"settings", 0xF6B1, 0xE713, "\u2699"},
    {"location", 0xE81D, 0xE707, "\U0001F4CD"},
    {"chat", 0xE8F2, 0xE8BD, "\U0001F4AC"},
    {"key", 0xF78D, 0xE7C8, "\U0001F511"},
    {"download", 0xEBD3, 0xE896, "\u2B07"},
    {"upload", 0xEBD4, 0xE898, "\u2B06"},
    {"save", 0xE74E, 0xE74E, "\U0001F4BE"},
    {"delete", 0xE74D, 0xE74D, "\U0001F5D1"},
    {"add", 0xE710, 0xE710, "+"},
    {"folder", 0xE8B7, 0xE8B7, "\U0001F4C1"},
    {"export", 0xEDE1, 0xEDE1, "\U0001F4E4"},
    {"database", 0xF234, 0xF234, "\U0001F5C4"},
    {"check", 0xE73E, 0xE73E, "\u2713"},
    {"person", 0xE77B, 0xE77B, "\U0001F464"},
    {"mail", 0xE715, 0xE715, "\u2709"},
    {"info", 0xE946, 0xE946, "\u2139"},
    {"edit", 0xE70F, 0xE70F, "\u270F"},
    {"select_all", 0xE8B3, 0xE8B3, "\u2611"},
    {"send", 0xE724, 0xE724, "\u27A4"},
    {"link", 0xE71B, 0xE71B, "\U0001F517"},
    {"globe", 0xE774, 0xE774, "\U0001F310"},
    {"back", 0xE72B, 0xE72B, "\u2190"},
    {"close", 0xE8BB, 0xE8BB, "\u2715"},
    {"filter", 0xE71C, 0xE71C, "\u25BF"},
    {"refresh", 0xE72C, 0xE72C, "\u21BB"},
    {"excel", 0xF16A, 0xE8F1, "\U0001F4CA"},
    {"pdf", 0xEA90, 0xEA90, "\U0001F4C4"},
    {"copy", 0xE8C8, 0xE8C8, "\u29C9"},
    {"view", 0xE890, 0xE890, "\U0001F441"},
    {"list", 0xE8FD, 0xE8FD, "\u2630"},
    {"warning", 0xE7BA, 0xE7BA, "\u26A0"},
    {"error", 0xEA39, 0xEA39, "\u2717"},
    {"home", 0xE80F, 0xE80F, "\u2302"},
    {"attach", 0xE723, 0xE723, "\U0001F4CE"},
    {"clear", 0xE894, 0xE894, "\u2297"},
}};

}  // namespace

std::span<const Glyph> glyphs() { return kGlyphs; }

const Glyph* find_glyph(std::string_view name) {
    // The comparison is exact and case-sensitive, and a duplicated name resolves only to its first
    // row.
    for (const Glyph& g : kGlyphs)
        if (g.name == name) return &g;
    return nullptr;
}

std::string_view e(std::string_view name) {
    const Glyph* g = find_glyph(name);
    // A missing name gives "?" rather than an empty view.
    return g ? g->emoji : std::string_view("?");
}

}  // namespace qv::icons
