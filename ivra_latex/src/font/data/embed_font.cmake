# Writes a C++ source holding the bytes of one file as a character array.
#   -DINPUT=<file> -DOUTPUT=<source> -DSYMBOL=<name>
file(READ "${INPUT}" hex HEX)
file(SIZE "${INPUT}" size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
# 64 bytes (256 characters of escapes) per line.
string(REGEX REPLACE "(................................................................................................................................................................................................................................................................)" "\\1\"\n\"" escaped "${escaped}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n\nnamespace ivra::latex::embedded {\n\nextern const std::size_t ${SYMBOL}Size;\nextern const char ${SYMBOL}Data[];\n\nconst std::size_t ${SYMBOL}Size = ${size};\nalignas(16) const char ${SYMBOL}Data[] =\n\"${escaped}\";\n\n} // namespace ivra::latex::embedded\n")
