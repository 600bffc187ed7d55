#pragma once

// The table of spoken symbol names (speech_names.cpp, generated).

namespace ivra::latex::speechdata {

struct NameEntry {
    const char16_t *key;
    const char *name;
};

extern const NameEntry kUnicodeNames[];
extern const int kUnicodeNamesCount;

} // namespace ivra::latex::speechdata
