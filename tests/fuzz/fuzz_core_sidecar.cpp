// Fuzz target for the reader of measurement records (NAME.kvd.json). Besides "no crash, no
// hang" (deep nesting, long texts, escapes) it checks what saving relies on: a text that reads
// as a record prints to a text that reads back as the same record and prints the same again.
#include "core/MeasurementSidecar.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "sidecar property violated: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const SidecarReadResult read = parseSidecar(input);
    check(read.ok() || !read.reason.empty(), "a refusal says why");
    if (!read.ok())
        return 0;
    const std::string text = sidecarText(read.sidecar);
    const SidecarReadResult again = parseSidecar(text);
    check(again.ok(), "a printed record reads back");
    check(again.sidecar == read.sidecar, "a printed record reads back the same");
    check(sidecarText(again.sidecar) == text, "printing is stable");
    return 0;
}
