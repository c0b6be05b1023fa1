// Spreadsheet export of 1,000,000 records x 6 cells, each writer beside a baseline measured in
// the same run:
//   baseline   producing the same cell texts through the same row callback, written nowhere
//   xlsx       writeXlsx (constant-memory streaming)
//   xls        writeBiff8Xls (16 sheets of at most 65,535 records each)
// Each case runs in its own child process, so its peak resident memory (ru_maxrss of that child)
// is its own; the children start from the same small parent.
#include "core/SpreadsheetExport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kRecords = 1'000'000;

// The texts the data view gives a record: RecNo, MeaValue with a comma decimal separator,
// Weight, Time, Date, DataGroupIndex.
void recordTexts(std::size_t Row, std::vector<std::string> &Cells)
{
    char Buf[32];
    Cells[0] = std::to_string(Row + 1);
    const unsigned Tenths = 300 + unsigned(Row * 7919 % 1000);
    std::snprintf(Buf, sizeof Buf, "%u,%u", Tenths / 10, Tenths % 10);
    Cells[1] = Buf;
    Cells[2] = "A";
    const unsigned S = unsigned(Row % 86400);
    std::snprintf(Buf, sizeof Buf, "%02u:%02u:%02u", S / 3600, S / 60 % 60, S % 60);
    Cells[3] = Buf;
    Cells[4] = "2026-12-14";
    Cells[5] = std::to_string(Row / 100000);
}

SpreadsheetTable table()
{
    SpreadsheetTable T;
    T.Titles = {"RecNo", "MeaValue", "Weight", "Time", "Date", "DataGroupIndex"};
    T.RowCount = kRecords;
    T.CellsOf = recordTexts;
    return T;
}

struct Outcome
{
    double Seconds = 0;
    int Status = 0;
};

template <typename Fn> void runCase(const char *Name, Fn &&Body, const std::string &File)
{
    std::fflush(stdout);
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        return;
    pid_t Child = ::fork();
    if (Child == 0) {
        ::close(Pipe[0]);
        const auto T0 = std::chrono::steady_clock::now();
        Outcome O;
        O.Status = Body();
        O.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
        (void)!::write(Pipe[1], &O, sizeof O);
        ::_exit(0);
    }
    ::close(Pipe[1]);
    Outcome O;
    const bool Got = ::read(Pipe[0], &O, sizeof O) == ssize_t(sizeof O);
    ::close(Pipe[0]);
    int WaitStatus = 0;
    rusage Ru{};
    ::wait4(Child, &WaitStatus, 0, &Ru);
    if (!Got) {
        std::printf("%-9s failed (child ended without a result)\n", Name);
        return;
    }
    std::error_code Ec;
    const auto Size = File.empty() ? 0 : std::filesystem::file_size(File, Ec);
    std::printf("%-9s %8.2f s   peak RSS %7.1f MB   file %7.1f MB   %s\n", Name, O.Seconds,
                double(Ru.ru_maxrss) / 1024.0, Ec ? 0.0 : double(Size) / 1e6,
                spreadsheetStatusText(SpreadsheetStatus(O.Status)));
}

} // namespace

// With "--keep" the two workbooks stay in the temporary folder for inspection.
int main(int argc, char **argv)
{
    const bool Keep = argc > 1 && std::string(argv[1]) == "--keep";
    const std::string Dir = std::filesystem::temp_directory_path().string();
    const std::string Xlsx = Dir + "/kelvara-bench-export.xlsx";
    const std::string Xls = Dir + "/kelvara-bench-export.xls";
    std::printf("export of %zu records x 6 cells\n", kRecords);

    runCase(
        "baseline",
        [] {
            SpreadsheetTable T = table();
            std::vector<std::string> Cells;
            std::size_t Bytes = 0;
            for (std::size_t R = 0; R < T.RowCount; ++R) {
                Cells.assign(T.Titles.size(), std::string());
                T.CellsOf(R, Cells);
                for (const auto &C : Cells)
                    Bytes += C.size();
            }
            std::printf("baseline  %zu bytes of cell text\n", Bytes);
            std::fflush(stdout);
            return int(SpreadsheetStatus::Ok);
        },
        std::string());
    runCase(
        "xlsx", [&] { return int(writeXlsx(Xlsx, table())); }, Xlsx);
    runCase(
        "xls", [&] { return int(writeBiff8Xls(Xls, table())); }, Xls);

    if (!Keep) {
        std::remove(Xlsx.c_str());
        std::remove(Xls.c_str());
    }
    return 0;
}
