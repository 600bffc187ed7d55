#pragma once

// The American English hyphenation patterns in TeX notation, separated by
// single spaces, a space also ending the text (generated into
// hyphenation_data.cpp by tools/hyphenation_gen, which carries the
// patterns' notice).

namespace ivra::latex::hyphenationdata {

extern const char kPatterns[];

} // namespace ivra::latex::hyphenationdata
