#pragma once
// libgit2 1.5 built with PCRE2 drops, without freeing it, the match data of every regular-
// expression test that finds no match. Since PCRE2 10.41 that block also holds the match's
// frame vector (20 KiB), and every remote lookup tests each configuration entry against the
// "insteadOf" patterns: each fetch, push or status with an upstream lost hundreds of KiB.
//
// The process defines PCRE2's pcre2_match_data_create_8 and pcre2_match_data_free_8 itself,
// which the dynamic linker prefers to the library's. A call from inside libgit2 for a one-pair
// match block gets the calling thread's own block, which libgit2's free leaves alone and the
// next test reuses; every other call (GLib's regular expressions, PCRE2 itself) goes straight
// to PCRE2. Where libgit2 is linked into the program, the build renames libgit2's calls to
// these two functions, so that they reach the program's versions by other names.

namespace vantrel::lg2 {

// Finds PCRE2's own functions and libgit2's place in memory. Until it has run, and when either
// cannot be found, every call goes straight to PCRE2. Called by ensure_initialized().
void reuse_regex_match_data();

}  // namespace vantrel::lg2
