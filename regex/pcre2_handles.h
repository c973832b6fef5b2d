// SPDX-License-Identifier: MIT
#pragma once

// Move-only owners of the PCRE2 handles the matcher creates. Include only where
// PCRE2_CODE_UNIT_WIDTH is 16.

#include <pcre2.h>

#include <memory>

namespace regex {

struct Pcre2CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct Pcre2MatchDataFree {
    void operator()(pcre2_match_data* matchData) const { pcre2_match_data_free(matchData); }
};
struct Pcre2CompileContextFree {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct Pcre2MatchContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

/// Owns a compiled pattern; frees it with pcre2_code_free.
using Pcre2Code = std::unique_ptr<pcre2_code, Pcre2CodeFree>;
/// Owns a match data block; frees it with pcre2_match_data_free.
using Pcre2MatchData = std::unique_ptr<pcre2_match_data, Pcre2MatchDataFree>;
/// Owns a compile context; frees it with pcre2_compile_context_free.
using Pcre2CompileContext = std::unique_ptr<pcre2_compile_context, Pcre2CompileContextFree>;
/// Owns a match context; frees it with pcre2_match_context_free.
using Pcre2MatchContext = std::unique_ptr<pcre2_match_context, Pcre2MatchContextFree>;

} // namespace regex
