// Spreadsheet export of 1,000,000 records x 6 cells, each writer beside a baseline measured in
// the same run:
//   cell texts   producing the same cell texts through the same row callback, written nowhere
//   xlsx         writeXlsx (constant-memory streaming, atomic replace, read-back check)
//                vs a bare libxlsxwriter constant_memory writer of the same cells and formats
//   xls          writeBiff8Xls (16 sheets of at most 65,535 records each)
// Each case runs in its own child process, so its peak resident memory (ru_maxrss of that child)
// is its own; the children start from the same small parent. The xlsx pair runs twice, in
// alternating order, and the better run of each counts.
#include "BenchCommon.h"
#include "core/SpreadsheetExport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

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

// The least an .xlsx export of the table can do: libxlsxwriter in constant-memory mode, the same
// header and body formats, the same cell texts from the same callback, into one sheet (the
// table fits), its parts in the same temporary folder. No atomic replace, no read-back.
int bareXlsx(const std::string &Path)
{
    const SpreadsheetTable T = table();
    std::string TmpDir = std::filesystem::path(Path).parent_path().string();
    lxw_workbook_options Options{};
    Options.constant_memory = LXW_TRUE;
    Options.tmpdir = TmpDir.data();
    lxw_workbook *Book = workbook_new_opt(Path.c_str(), &Options);
    if (!Book)
        return int(SpreadsheetStatus::WriteFailed);
    lxw_format *Header = workbook_add_format(Book);
    format_set_bold(Header);
    format_set_border(Header, LXW_BORDER_THIN);
    format_set_pattern(Header, LXW_PATTERN_SOLID);
    format_set_bg_color(Header, 0xC0C0C0);
    lxw_format *Body = workbook_add_format(Book);
    format_set_border(Body, LXW_BORDER_THIN);
    lxw_worksheet *Sheet = workbook_add_worksheet(Book, "Sheet1");
    for (std::size_t C = 0; C < T.Titles.size(); ++C)
        worksheet_write_string(Sheet, 0, lxw_col_t(C), T.Titles[C].c_str(), Header);
    std::vector<std::string> Cells(T.Titles.size());
    for (std::size_t R = 0; R < T.RowCount; ++R) {
        T.CellsOf(R, Cells);
        for (std::size_t C = 0; C < Cells.size(); ++C)
            worksheet_write_string(Sheet, lxw_row_t(R + 1), lxw_col_t(C), Cells[C].c_str(), Body);
    }
    return workbook_close(Book) == LXW_NO_ERROR ? int(SpreadsheetStatus::Ok)
                                                : int(SpreadsheetStatus::WriteFailed);
}

struct CaseRun
{
    Timing Time;
    int Status = -1;
    double PeakMb = 0;
    bool Ran = false;
};

template <typename Fn> CaseRun runCase(const char *Name, Fn &&Body, const std::string &File)
{
    std::fflush(stdout);
    CaseRun O;
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        return O;
    pid_t Child = ::fork();
    if (Child == 0) {
        ::close(Pipe[0]);
        Stopwatch Watch;
        CaseRun Result;
        Result.Status = Body();
        Result.Time = Timing::of(Watch);
        (void)!::write(Pipe[1], &Result, sizeof Result);
        ::_exit(0);
    }
    ::close(Pipe[1]);
    const bool Got = ::read(Pipe[0], &O, sizeof O) == ssize_t(sizeof O);
    ::close(Pipe[0]);
    int WaitStatus = 0;
    rusage Ru{};
    ::wait4(Child, &WaitStatus, 0, &Ru);
    if (!Got) {
        std::printf("%-9s failed (child ended without a result)\n", Name);
        return O;
    }
    O.Ran = true;
    O.PeakMb = double(Ru.ru_maxrss) / 1024.0;
    std::error_code Ec;
    const auto Size = File.empty() ? 0 : std::filesystem::file_size(File, Ec);
    std::printf("%-9s %9.1f ms (cpu %9.1f)   peak RSS %7.1f MB   file %7.1f MB   %s\n", Name, O.Time.wallMs,
                O.Time.cpuMs, O.PeakMb, Ec ? 0.0 : double(Size) / 1e6,
                O.Status >= 0 ? spreadsheetStatusText(SpreadsheetStatus(O.Status)) : "");
    return O;
}

} // namespace

// With "--keep" the workbooks stay in the temporary folder for inspection.
int main(int argc, char **argv)
{
    const bool Keep = argc > 1 && std::string(argv[1]) == "--keep";
    const std::string Dir = std::filesystem::temp_directory_path().string();
    const std::string Xlsx = Dir + "/kelvara-bench-export.xlsx";
    const std::string Bare = Dir + "/kelvara-bench-export-bare.xlsx";
    const std::string Xls = Dir + "/kelvara-bench-export.xls";
    std::printf("export of %zu records x 6 cells\n", kRecords);

    const CaseRun Texts = runCase(
        "texts",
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
            if (Bytes == 0)
                std::abort();
            return int(SpreadsheetStatus::Ok);
        },
        std::string());

    Timing BestBare{1e300, 1e300}, BestXlsx{1e300, 1e300};
    auto keepBest = [](Timing &Best, const CaseRun &O) {
        if (O.Ran && O.Status == int(SpreadsheetStatus::Ok) && O.Time.wallMs < Best.wallMs)
            Best = O.Time;
    };
    for (int Round = 0; Round < 2; ++Round) {
        if (Round == 0) {
            keepBest(BestBare, runCase(
                                   "bare", [&] { return bareXlsx(Bare); }, Bare));
            keepBest(BestXlsx, runCase(
                                   "xlsx", [&] { return int(writeXlsx(Xlsx, table()).status); }, Xlsx));
        } else {
            keepBest(BestXlsx, runCase(
                                   "xlsx", [&] { return int(writeXlsx(Xlsx, table()).status); }, Xlsx));
            keepBest(BestBare, runCase(
                                   "bare", [&] { return bareXlsx(Bare); }, Bare));
        }
    }
    const CaseRun BiffRun = runCase(
        "xls", [&] { return int(writeBiff8Xls(Xls, table()).status); }, Xls);

    printTimingRatio("xlsx export, writeXlsx", BestXlsx, "bare libxlsxwriter constant_memory", BestBare,
                     "aim: at most 1.2");
    printTimingRatio("bare libxlsxwriter constant_memory", BestBare, "the same cell texts, written nowhere",
                     Texts.Time, "the library's own cost");
    if (BiffRun.Ran)
        printTimingRatio("xls export, writeBiff8Xls", BiffRun.Time, "the same cell texts, written nowhere",
                         Texts.Time, "no bare writer of this format to compare with");

    if (!Keep) {
        std::remove(Xlsx.c_str());
        std::remove(Bare.c_str());
        std::remove(Xls.c_str());
    }
    return 0;
}
