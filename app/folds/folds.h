#pragma once
// The text folds of the exports: each turns a name into the key it is compared by. They differ on
// purpose (what they keep, whether case folding follows), so each is its own function.
#include <string>
#include <string_view>

namespace qv::folds {

// Turkish-aware fold: I and İ become i, the text is lower-cased by Unicode rules, then ı ş ğ ü ö ç â î û
// become i s g u o c a i u. "KUAFÖR" and "kuaför" both give "kuafor".
std::string tr_fold(std::string_view text);

// Letters a-z only: tr_fold, compatibility decomposition, combining marks dropped, then everything but a-z
// dropped ("Kadıköy" -> "kadikoy"; letters of other scripts vanish).
std::string ascii_az(std::string_view text);

// Country names: tr_fold, full case folding, blanks . , - and en dashes stripped from both ends, every run
// of white space made one blank.
std::string country_fold(std::string_view text);

// District names: tr_fold, then everything but a-z and 0-9 dropped.
std::string district_fold(std::string_view text);

// Column headers of business-key files: tr_fold, full case folding, then everything but a-z and 0-9
// dropped ("Place ID", "place_id" and "placeid" are one header).
std::string header_fold(std::string_view text);

}  // namespace qv::folds
