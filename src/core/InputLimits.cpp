#include "core/InputLimits.h"

#include "core/FileUtils.h"
#include "core/TextEncoding.h"
#include "core/platform/SystemInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kMeterStreamLimit = 16 * kMiB;
constexpr std::uint64_t kIniFileLimit = 1 * kMiB;
// Without any memory figure (a system that reports none): a size no measurement file of a
// hand-held meter reaches, and that any machine running the program holds.
constexpr std::uint64_t kMeasurementFileFallback = 512 * kMiB;

std::string errnoText(int code)
{
    return code ? std::string(std::strerror(code)) : std::string("an input/output error occurred");
}

} // namespace

std::uint64_t physicalMemory()
{
    return platform::physicalMemoryBytes();
}

std::uint64_t addressSpaceLimit()
{
    return platform::addressSpaceLimitBytes();
}

std::uint64_t inputSizeLimit(InputKind kind)
{
    switch (kind) {
    case InputKind::MeterStream:
        return kMeterStreamLimit;
    case InputKind::IniFile:
        return kIniFileLimit;
    case InputKind::MeasurementFile: {
        std::uint64_t memory = physicalMemory();
        const std::uint64_t space = addressSpaceLimit();
        if (space != 0)
            memory = memory == 0 ? space : std::min(memory, space);
        return memory == 0 ? kMeasurementFileFallback : memory / 4;
    }
    }
    return 0;
}

bool inputTooLarge(InputKind kind, std::uint64_t size)
{
    return size > inputSizeLimit(kind);
}

std::string byteSizeText(std::uint64_t bytes)
{
    static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (value == static_cast<double>(static_cast<std::uint64_t>(value)))
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(value), units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string inputTooLargeText(InputKind kind)
{
    const std::string limit = byteSizeText(inputSizeLimit(kind));
    switch (kind) {
    case InputKind::MeterStream:
        return "it is larger than " + limit + ", more than any meter log can be";
    case InputKind::MeasurementFile:
        return "it is larger than " + limit + ", more than this computer can open";
    case InputKind::IniFile:
        return "it is larger than " + limit + ", more than any settings or language file can be";
    }
    return "it is too large";
}

Outcome<InputReadStatus> readInput(const std::string &Path, InputKind Kind, InputSource Source,
                                   std::string &Bytes)
{
    Bytes.clear();
    const auto fail = [&](InputReadStatus status, std::string reason) {
        std::string().swap(Bytes);
        return Outcome<InputReadStatus>::failure(status, std::move(reason));
    };
    const std::uint64_t limit = inputSizeLimit(Kind);
    const fs::path path = utf8ToPath(Path);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found)
        return fail(InputReadStatus::NotFound, "there is no such file");
    if (ec || !fs::status_known(status) || status.type() == fs::file_type::none)
        return fail(InputReadStatus::ReadError, ec ? ec.message() : std::string("its type cannot be learnt"));
    if (fs::is_directory(status))
        return fail(InputReadStatus::Folder, "it is a folder");
    const bool regular = fs::is_regular_file(status);
    if (!regular && Source == InputSource::RegularFileOnly)
        return fail(InputReadStatus::NotARegularFile, "it is not a regular file");
    if (regular) {
        const std::uintmax_t size = fs::file_size(path, ec);
        if (!ec && size > limit)
            return fail(InputReadStatus::TooLarge, inputTooLargeText(Kind));
    }

    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(InputReadStatus::ReadError, errnoText(errno));
    try {
        // The size a regular file reports is only a hint: it may grow while it is read, and
        // a device or pipe reports none. The limit is enforced on what actually arrives.
        static constexpr std::size_t kChunk = 1 << 16;
        char chunk[kChunk];
        for (;;) {
            in.read(chunk, kChunk);
            const std::streamsize n = in.gcount();
            if (n > 0) {
                if (Bytes.size() + static_cast<std::uint64_t>(n) > limit)
                    return fail(InputReadStatus::TooLarge, inputTooLargeText(Kind));
                Bytes.append(chunk, static_cast<std::size_t>(n));
                if (!regular && Kind == InputKind::MeasurementFile && Bytes.size() == std::size_t(n) &&
                    holdsNulCharacter(Bytes))
                    return fail(InputReadStatus::NotText, "it is not a text file (it holds NUL characters)");
            }
            if (!in) {
                if (in.bad() || !in.eof())
                    return fail(InputReadStatus::ReadError, errnoText(errno));
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        return fail(InputReadStatus::TooLarge, inputTooLargeText(Kind));
    } catch (...) {
        return fail(InputReadStatus::ReadError, errnoText(errno));
    }
    return {};
}
