// libFuzzer target: a math font built from arbitrary bytes.

#include "tools/fuzz_font/exercise_font.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    ivra::latex::fuzz::exerciseMathFont(bytes);
    return 0;
}
