#include "core/SpreadsheetExport.h"

#include "core/AtomicFile.h"
#include "core/NumberText.h"
#include "core/TextEncoding.h"
#include "core/XlsxCheck.h"
#include "core/platform/NativeFile.h"
#include "core/platform/SystemInfo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <xlsxwriter.h>

namespace {

// Splits RowCount data rows into sheets of at most RowsPerSheet rows (header included); an
// empty table still gets one sheet with its header.
std::size_t sheetCount(std::size_t RowCount, std::size_t RowsPerSheet)
{
    const std::size_t DataRows = RowsPerSheet - 1;
    return RowCount == 0 ? 1 : (RowCount + DataRows - 1) / DataRows;
}

// The system's reason for a write that a library reported only as failed (neither library
// passes errno on): the errno its failing call left, when it is one that a disk or a file limit
// gives; otherwise ENOSPC when the file's folder has no space left, EFBIG when the process has a
// file-size limit; 0 when no reason is known.
int libraryWriteError(int Captured, const std::string &Path)
{
    switch (Captured) {
    case ENOSPC:
    case EFBIG:
    case EIO:
    case EROFS:
#if defined(EDQUOT)
    case EDQUOT:
#endif
        return Captured;
    default:
        break;
    }
    std::error_code Error;
    const std::filesystem::space_info Space =
        std::filesystem::space(std::filesystem::path(Path).parent_path(), Error);
    if (!Error && Space.available == 0)
        return ENOSPC;
    // The libraries write their parts to unlinked temporary files, so a part cut short at a
    // file-size limit leaves nothing to measure afterwards: with a limit set, it is the cause.
    return platform::fileSizeLimited() ? EFBIG : 0;
}

// Marks a write that failed inside a library with the reason libraryWriteError finds, unless
// the file already holds a reason of its own.
void failWithLibraryError(AtomicFile &Out, int Captured)
{
    if (Out.status() == AtomicFileStatus::Ok)
        Out.fail(AtomicFileStatus::WriteFailed, libraryWriteError(Captured, Out.tempPath()));
}

// Name of the sheet numbered Index in the workbook (from 0) that is Part (from 0) of its table.
std::string sheetName(const SpreadsheetTable &Table, std::size_t Index, std::size_t Part)
{
    if (Table.SheetName.empty())
        return "Sheet" + std::to_string(Index + 1);
    return Part == 0 ? Table.SheetName : Table.SheetName + " (" + std::to_string(Part + 1) + ")";
}

// ---------------------------------------------------------------------------------------------
// Office Open XML

SpreadsheetStatus writeXlsxTo(AtomicFile &Out, const std::vector<SpreadsheetTable> &Tables)
{
    // The library keeps its parts in temporary files until the workbook is closed: they go to
    // a private folder beside the target (same disk, removed with the temporary workbook), not
    // to the system's temporary folder, which may be small or another disk.
    std::string Scratch = Out.scratchFolder();
    if (Scratch.empty())
        return SpreadsheetStatus::CannotCreate;
    lxw_workbook_options Options{};
    Options.constant_memory = LXW_TRUE;
    Options.tmpdir = Scratch.data();
    errno = 0;
    lxw_workbook *Book = workbook_new_opt(Out.tempPath().c_str(), &Options);
    if (!Book) {
        failWithLibraryError(Out, errno);
        return SpreadsheetStatus::WriteFailed;
    }
    int LibraryErrno = 0; // errno as the first failing library call left it
    // An exception from the table's cells (out of memory) must not leave the library's parts
    // open: the workbook is closed on the way out, and the unfinished file is discarded.
    struct CloseOnUnwind
    {
        lxw_workbook *&book;
        ~CloseOnUnwind()
        {
            if (book)
                workbook_close(book);
        }
    } closeOnUnwind{Book};

    lxw_format *Header = workbook_add_format(Book);
    format_set_bold(Header);
    format_set_border(Header, LXW_BORDER_THIN);
    format_set_pattern(Header, LXW_PATTERN_SOLID);
    format_set_bg_color(Header, 0xC0C0C0);
    lxw_format *Body = workbook_add_format(Book);
    format_set_border(Body, LXW_BORDER_THIN);

    const std::size_t DataRowsPerSheet = kXlsxRowsPerSheet - 1;
    SpreadsheetStatus Status = SpreadsheetStatus::Ok;
    std::vector<std::string> Cells;
    std::vector<std::size_t> SheetRows; // rows of each sheet, header included
    auto put = [&](lxw_worksheet *Sheet, lxw_row_t Row, lxw_col_t Col, const std::string &Text,
                   lxw_format *Format) {
        lxw_error E = worksheet_write_string(Sheet, Row, Col, toValidUtf8(Text).c_str(), Format);
        if (E == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) {
            Status = SpreadsheetStatus::CellTextTooLong;
        } else if (E != LXW_NO_ERROR) {
            LibraryErrno = errno;
            Status = SpreadsheetStatus::WriteFailed;
        }
    };

    for (const SpreadsheetTable &Table : Tables) {
        const std::size_t Columns = Table.Titles.size();
        const std::size_t Sheets = sheetCount(Table.RowCount, kXlsxRowsPerSheet);
        std::size_t Next = 0;
        for (std::size_t S = 0; S < Sheets && Status == SpreadsheetStatus::Ok; ++S) {
            // With constant_memory every sheet must be complete before the next one is added.
            lxw_worksheet *Sheet =
                workbook_add_worksheet(Book, sheetName(Table, SheetRows.size(), S).c_str());
            if (!Sheet) {
                LibraryErrno = errno;
                Status = SpreadsheetStatus::WriteFailed;
                break;
            }
            for (std::size_t C = 0; C < Columns && Status == SpreadsheetStatus::Ok; ++C)
                put(Sheet, 0, lxw_col_t(C), Table.Titles[C], Header);
            const std::size_t End = std::min(Table.RowCount, Next + DataRowsPerSheet);
            SheetRows.push_back(1 + End - Next);
            for (lxw_row_t Row = 1; Next < End && Status == SpreadsheetStatus::Ok; ++Next, ++Row) {
                Cells.assign(Columns, std::string());
                if (Table.CellsOf)
                    Table.CellsOf(Next, Cells);
                for (std::size_t C = 0; C < Columns && Status == SpreadsheetStatus::Ok; ++C) {
                    double Number = 0;
                    if (C < Table.NumberColumns.size() && Table.NumberColumns[C] &&
                        parseStandardNumber(Cells[C], Number)) {
                        if (worksheet_write_number(Sheet, Row, lxw_col_t(C), Number, Body) != LXW_NO_ERROR) {
                            LibraryErrno = errno;
                            Status = SpreadsheetStatus::WriteFailed;
                        }
                    } else {
                        put(Sheet, Row, lxw_col_t(C), Cells[C], Body);
                    }
                }
            }
        }
    }
    // workbook_close also releases the workbook when something failed before.
    if (Status == SpreadsheetStatus::Ok)
        errno = 0;
    lxw_error Closed = workbook_close(std::exchange(Book, nullptr));
    // A write the library let fail unchecked leaves its errno behind (no later call clears it).
    const int AfterClose = errno;
    if (Status == SpreadsheetStatus::Ok && Closed != LXW_NO_ERROR) {
        LibraryErrno = AfterClose;
        Status = SpreadsheetStatus::WriteFailed;
    }
    // The library does not check the writes to its own temporary parts: a full disk or a
    // file-size limit there gives a complete-looking package with parts cut short, and still
    // "no error". The finished package is read back and every part checked before it may
    // replace anything.
    if (Status == SpreadsheetStatus::Ok && !checkXlsxPackage(Out.tempPath(), SheetRows)) {
        LibraryErrno = AfterClose;
        Status = SpreadsheetStatus::WriteFailed;
    }
    if (Status == SpreadsheetStatus::WriteFailed)
        failWithLibraryError(Out, LibraryErrno);
    return Status;
}

// ---------------------------------------------------------------------------------------------
// BIFF8

constexpr std::size_t kMaxRecordData = 8224;
constexpr std::size_t kBiff8MaxColumns = 256;
// XF indexes: 0-14 style XFs, 15 the default cell XF, then ours.
constexpr uint16_t kXfBody = 16;
constexpr uint16_t kXfHeader = 17;
// Font indexes skip 4 (a historic gap every reader reproduces): the bold font is the fifth
// FONT record and has index 5.
constexpr uint16_t kFontBold = 5;
constexpr uint16_t kSilver = 22; // 0xC0C0C0 in the default palette
constexpr uint16_t kBlack = 8;

// Little-endian byte buffer for records.
struct Bytes
{
    std::string B;
    void u8(unsigned V) { B += char(V & 0xFF); }
    void u16(unsigned V)
    {
        u8(V);
        u8(V >> 8);
    }
    void u32(uint32_t V)
    {
        u16(V & 0xFFFF);
        u16(V >> 16);
    }
};

void record(std::string &Out, uint16_t Id, const std::string &Data)
{
    Bytes H;
    H.u16(Id);
    H.u16(unsigned(Data.size()));
    Out += H.B;
    Out += Data;
}

// A text as BIFF8 characters: "compressed" (one byte each) when every UTF-16 unit is below 256,
// else UTF-16LE.
struct BiffText
{
    std::string Chars;
    std::size_t Count = 0;
    bool Wide = false;
};

BiffText biffText(const std::string &Utf8)
{
    std::u16string Units;
    forEachCodePoint(Utf8, [&](char32_t Cp) {
        if (Cp >= 0x10000) {
            Cp -= 0x10000;
            Units += char16_t(0xD800 + (Cp >> 10));
            Units += char16_t(0xDC00 + (Cp & 0x3FF));
        } else {
            Units += char16_t(Cp);
        }
    });
    BiffText T;
    T.Count = Units.size();
    for (char16_t U : Units)
        if (U > 0xFF)
            T.Wide = true;
    T.Chars.reserve(Units.size() * (T.Wide ? 2 : 1));
    for (char16_t U : Units) {
        T.Chars += char(U & 0xFF);
        if (T.Wide)
            T.Chars += char(U >> 8);
    }
    return T;
}

// ShortXLUnicodeString (font and sheet names): 8-bit count.
void shortString(Bytes &Out, const std::string &Utf8)
{
    BiffText T = biffText(Utf8);
    Out.u8(unsigned(T.Count));
    Out.u8(T.Wide ? 1 : 0);
    Out.B += T.Chars;
}

std::string fontRecord(bool Bold)
{
    Bytes F;
    F.u16(200);              // height in twips: 10 pt
    F.u16(Bold ? 1 : 0);     // the old bold flag, kept in step with the weight as readers use either
    F.u16(0x7FFF);           // automatic colour
    F.u16(Bold ? 700 : 400); // weight
    F.u16(0);                // no super/subscript
    F.u8(0);                 // no underline
    F.u8(0);                 // family
    F.u8(0);                 // character set
    F.u8(0);
    shortString(F, "Arial");
    return F.B;
}

std::string xfRecord(uint16_t Font, bool Style, uint8_t UsedAttributes, bool Borders, bool Silver)
{
    Bytes X;
    X.u16(Font);
    X.u16(0);                       // number format "General"
    X.u16(Style ? 0xFFF5 : 0x0001); // locked; style XFs have parent 0xFFF, cells parent 0
    X.u8(0x20);                     // general, bottom-aligned
    X.u8(0);                        // no rotation
    X.u8(0);                        // no indent
    X.u8(UsedAttributes);
    uint32_t Lines = 0, Colours = 0;
    if (Borders) {
        Lines = 1u | 1u << 4 | 1u << 8 | 1u << 12 | uint32_t(kBlack) << 16 | uint32_t(kBlack) << 23;
        Colours = uint32_t(kBlack) | uint32_t(kBlack) << 7;
    }
    if (Silver)
        Colours |= 1u << 26; // solid pattern
    X.u32(Lines);
    X.u32(Colours);
    // Pattern colours: foreground silver for the header, else the system defaults.
    X.u16(Silver ? unsigned(kSilver) | 64u << 7 : 64u | 65u << 7);
    return X.B;
}

std::string bof(uint16_t Type)
{
    Bytes B;
    B.u16(0x0600); // BIFF8
    B.u16(Type);
    B.u16(0x0DBB); // build
    B.u16(0x07CC); // year
    B.u32(0);      // file history
    B.u32(0x06);   // lowest BIFF version
    return B.B;
}

// Writes the sheets to Out (a scratch file) and collects their lengths.
SpreadsheetStatus writeBiffSheets(std::FILE *Out, const std::vector<SpreadsheetTable> &Tables,
                                  std::vector<uint64_t> &SheetLengths, std::vector<std::string> &SheetNames)
{
    const std::size_t DataRowsPerSheet = kBiff8RowsPerSheet - 1;
    std::vector<std::string> Cells;
    std::string Buf;
    uint64_t SheetBytes = 0;
    auto flush = [&]() {
        if (!Buf.empty() && std::fwrite(Buf.data(), 1, Buf.size(), Out) != Buf.size())
            return false;
        SheetBytes += Buf.size();
        Buf.clear();
        return true;
    };
    auto label = [&](unsigned Row, unsigned Col, uint16_t Xf, const std::string &Text) {
        BiffText T = biffText(Text);
        if (9 + T.Chars.size() > kMaxRecordData)
            return false;
        Bytes L;
        L.u16(Row);
        L.u16(Col);
        L.u16(Xf);
        L.u16(unsigned(T.Count));
        L.u8(T.Wide ? 1 : 0);
        L.B += T.Chars;
        record(Buf, 0x0204, L.B);
        return true;
    };
    // NUMBER record: row, column, XF, then the IEEE 754 double, little-endian.
    auto number = [&](unsigned Row, unsigned Col, uint16_t Xf, double Value) {
        uint64_t Bits = 0;
        std::memcpy(&Bits, &Value, sizeof Bits);
        Bytes N;
        N.u16(Row);
        N.u16(Col);
        N.u16(Xf);
        N.u32(uint32_t(Bits & 0xFFFFFFFFu));
        N.u32(uint32_t(Bits >> 32));
        record(Buf, 0x0203, N.B);
    };

    for (const SpreadsheetTable &Table : Tables) {
        const std::size_t Columns = Table.Titles.size();
        const std::size_t Sheets = sheetCount(Table.RowCount, kBiff8RowsPerSheet);
        std::size_t Next = 0;
        for (std::size_t S = 0; S < Sheets; ++S) {
            SheetNames.push_back(sheetName(Table, SheetNames.size(), S));
            SheetBytes = 0;
            const std::size_t End = std::min(Table.RowCount, Next + DataRowsPerSheet);
            record(Buf, 0x0809, bof(0x0010));
            Bytes D; // DIMENSIONS: first row, last row + 1, first column, last column + 1
            D.u32(0);
            D.u32(uint32_t(1 + End - Next));
            D.u16(0);
            D.u16(unsigned(Columns));
            D.u16(0);
            record(Buf, 0x0200, D.B);
            for (std::size_t C = 0; C < Columns; ++C)
                if (!label(0, unsigned(C), kXfHeader, Table.Titles[C]))
                    return SpreadsheetStatus::CellTextTooLong;
            for (unsigned Row = 1; Next < End; ++Next, ++Row) {
                Cells.assign(Columns, std::string());
                if (Table.CellsOf)
                    Table.CellsOf(Next, Cells);
                for (std::size_t C = 0; C < Columns; ++C) {
                    double Number = 0;
                    if (C < Table.NumberColumns.size() && Table.NumberColumns[C] &&
                        parseStandardNumber(Cells[C], Number))
                        number(Row, unsigned(C), kXfBody, Number);
                    else if (!label(Row, unsigned(C), kXfBody, Cells[C]))
                        return SpreadsheetStatus::CellTextTooLong;
                }
                if (Buf.size() > 1 << 16 && !flush())
                    return SpreadsheetStatus::WriteFailed;
            }
            Bytes W; // WINDOW2: grid, headers, zeros, outline symbols; the first sheet selected
            W.u16(SheetLengths.empty() ? 0x06B6 : 0x00B6);
            W.u16(0);
            W.u16(0);
            W.u16(0x40);
            W.u16(0);
            W.u16(0);
            W.u16(0);
            W.u32(0);
            record(Buf, 0x023E, W.B);
            record(Buf, 0x000A, std::string());
            if (!flush())
                return SpreadsheetStatus::WriteFailed;
            SheetLengths.push_back(SheetBytes);
        }
    }
    return SpreadsheetStatus::Ok;
}

// The workbook globals, with each BOUNDSHEET pointing at its sheet's BOF in the stream.
std::string biffGlobals(const std::vector<std::string> &SheetNames, std::vector<std::size_t> &OffsetSlots)
{
    std::string G;
    record(G, 0x0809, bof(0x0005));
    Bytes Cp;
    Cp.u16(1200); // CODEPAGE: UTF-16
    record(G, 0x0042, Cp.B);
    Bytes W; // WINDOW1
    W.u16(0);
    W.u16(0);
    W.u16(0x3A5C);
    W.u16(0x23BE);
    W.u16(0x0038); // horizontal and vertical scroll bars, sheet tabs
    W.u16(0);      // active sheet
    W.u16(0);      // first visible tab
    W.u16(1);      // selected sheets
    W.u16(0x0258); // tab bar width
    record(G, 0x003D, W.B);
    Bytes Dm;
    Dm.u16(0); // DATEMODE: 1900 dates
    record(G, 0x0022, Dm.B);
    for (int I = 0; I < 4; ++I)
        record(G, 0x0031, fontRecord(false));
    record(G, 0x0031, fontRecord(true));
    record(G, 0x00E0, xfRecord(0, true, 0x00, false, false));
    for (int I = 1; I < 15; ++I)
        record(G, 0x00E0, xfRecord(0, true, 0xF4, false, false));
    record(G, 0x00E0, xfRecord(0, false, 0x00, false, false));
    record(G, 0x00E0, xfRecord(0, false, 0x20, true, false));        // body: borders
    record(G, 0x00E0, xfRecord(kFontBold, false, 0x68, true, true)); // header: font, borders, fill
    Bytes St;                                                        // STYLE "Normal" on XF 0
    St.u16(0x8000);
    St.u8(0);
    St.u8(0xFF);
    record(G, 0x0293, St.B);
    for (const std::string &Name : SheetNames) {
        Bytes B;
        B.u32(0); // patched below
        B.u8(0);  // visible
        B.u8(0);  // worksheet
        shortString(B, Name);
        OffsetSlots.push_back(G.size() + 4);
        record(G, 0x0085, B.B);
    }
    record(G, 0x000A, std::string());
    return G;
}

struct GsfDeleter
{
    void operator()(void *P) const
    {
        if (P)
            g_object_unref(P);
    }
};
template <typename T> using GsfPtr = std::unique_ptr<T, GsfDeleter>;

SpreadsheetStatus writeBiff8To(AtomicFile &Out, const std::vector<SpreadsheetTable> &Tables)
{
    // The sheets are written first (their offsets go into the globals before them), to a
    // scratch file beside the target rather than in the system's temporary folder.
    const std::string Folder = Out.scratchFolder();
    if (Folder.empty())
        return SpreadsheetStatus::CannotCreate;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> Scratch(platform::openScratchFile(Folder), &std::fclose);
    if (!Scratch)
        return SpreadsheetStatus::CannotCreate;
    std::vector<uint64_t> SheetLengths;
    std::vector<std::string> SheetNames;
    errno = 0;
    SpreadsheetStatus Status = writeBiffSheets(Scratch.get(), Tables, SheetLengths, SheetNames);
    if (Status == SpreadsheetStatus::WriteFailed)
        failWithLibraryError(Out, errno);
    if (Status != SpreadsheetStatus::Ok)
        return Status;
    // A failed write may sit in the buffer until this flush; rewinding would forget it.
    if (std::fflush(Scratch.get()) != 0 || std::ferror(Scratch.get())) {
        Out.fail(AtomicFileStatus::WriteFailed, errno);
        return SpreadsheetStatus::WriteFailed;
    }

    std::vector<std::size_t> Slots;
    std::string Globals = biffGlobals(SheetNames, Slots);
    uint64_t Offset = Globals.size();
    for (std::size_t S = 0; S < SheetLengths.size(); ++S) {
        if (Offset > 0xFFFFFFFFu)
            return SpreadsheetStatus::TooLarge;
        for (int K = 0; K < 4; ++K)
            Globals[Slots[S] + K] = char((Offset >> (8 * K)) & 0xFF);
        Offset += SheetLengths[S];
    }

    static std::once_flag GsfReady;
    std::call_once(GsfReady, [] { gsf_init(); });
    // The library writes through a handle of ours on the temporary file (given by name it
    // would make a temporary file and rename of its own), so every error stays visible here.
    std::FILE *File = std::fopen(Out.tempPath().c_str(), "wb");
    if (!File) {
        Out.fail(AtomicFileStatus::WriteFailed, errno);
        return SpreadsheetStatus::WriteFailed;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> FileOwner(File, &std::fclose);
    errno = 0;
    GsfPtr<GsfOutput> Sink(gsf_output_stdio_new_FILE(Out.tempPath().c_str(), File, TRUE));
    GsfPtr<GsfOutfile> Ole(Sink ? gsf_outfile_msole_new(Sink.get()) : nullptr);
    GsfPtr<GsfOutput> Stream(Ole ? gsf_outfile_new_child(Ole.get(), "Workbook", FALSE) : nullptr);
    if (!Stream) {
        failWithLibraryError(Out, errno);
        return SpreadsheetStatus::WriteFailed;
    }

    bool Ok =
        gsf_output_write(Stream.get(), Globals.size(), reinterpret_cast<const guint8 *>(Globals.data()));
    std::rewind(Scratch.get());
    std::vector<char> Chunk(1 << 16);
    std::size_t Got;
    while (Ok && (Got = std::fread(Chunk.data(), 1, Chunk.size(), Scratch.get())) > 0)
        Ok = gsf_output_write(Stream.get(), Got, reinterpret_cast<const guint8 *>(Chunk.data()));
    if (Ok && std::ferror(Scratch.get()))
        Ok = false;
    // Readers expect the workbook stream in regular sectors, i.e. at least 4,096 bytes; zeros
    // after the last EOF are ignored.
    if (Ok && Offset < 4096) {
        std::string Pad(4096 - Offset, '\0');
        Ok = gsf_output_write(Stream.get(), Pad.size(), reinterpret_cast<const guint8 *>(Pad.data()));
    }
    int LibraryErrno = Ok ? 0 : errno;
    Ok = gsf_output_close(Stream.get()) && Ok;
    Ok = gsf_output_close(GSF_OUTPUT(Ole.get())) && Ok;
    // The compound document closes its sink itself.
    if (!gsf_output_is_closed(Sink.get()))
        Ok = gsf_output_close(Sink.get()) && Ok;
    if (!Ok && LibraryErrno == 0)
        LibraryErrno = errno;
    Stream.reset();
    Ole.reset();
    Sink.reset();
    const bool Flushed = std::fflush(File) == 0 && !std::ferror(File);
    const int FlushError = errno;
    const bool Closed = std::fclose(FileOwner.release()) == 0;
    if (!Flushed || !Closed) {
        Out.fail(AtomicFileStatus::WriteFailed, FlushError);
        Ok = false;
    }
    if (!Ok)
        failWithLibraryError(Out, LibraryErrno);
    return Ok ? SpreadsheetStatus::Ok : SpreadsheetStatus::WriteFailed;
}

// ---------------------------------------------------------------------------------------------
// CSV

// True when a spreadsheet opening the file would run the field as a formula: it starts with one
// of OWASP's formula characters (= + - @, TAB, CR) and is not simply a number ("-2.5" stays a
// number).
bool csvFormulaLike(const std::string &Text)
{
    if (Text.empty() || std::string_view("=+-@\t\r").find(Text[0]) == std::string_view::npos)
        return false;
    double Number = 0.0;
    return !parseStandardNumber(Text, Number);
}

// RFC 4180: a field with a comma, a quotation mark, CR or LF is quoted, quotes doubled. A field
// that would run as a formula gets a leading apostrophe and is quoted, so it stays text.
void appendCsvField(std::string &Out, const std::string &Field)
{
    std::string Text = toValidUtf8(Field);
    const bool Formula = csvFormulaLike(Text);
    if (Formula)
        Text.insert(0, 1, '\'');
    if (!Formula && Text.find_first_of(",\"\r\n") == std::string::npos) {
        Out += Text;
        return;
    }
    Out += '"';
    for (char C : Text) {
        if (C == '"')
            Out += '"';
        Out += C;
    }
    Out += '"';
}

void appendCsvLine(std::string &Out, const std::vector<std::string> &Fields)
{
    for (std::size_t I = 0; I < Fields.size(); ++I) {
        if (I)
            Out += ',';
        appendCsvField(Out, Fields[I]);
    }
    Out += "\r\n";
}

SpreadsheetStatus writeCsvTo(AtomicFile &Out, const std::vector<SpreadsheetTable> &Tables)
{
    const SpreadsheetTable &Table = Tables.front(); // one table: CSV has no sheets
    std::string Chunk;
    for (const std::vector<std::string> &Line : Table.Preamble)
        appendCsvLine(Chunk, Line);
    appendCsvLine(Chunk, Table.Titles);
    std::vector<std::string> Cells;
    for (std::size_t Row = 0; Row < Table.RowCount; ++Row) {
        Cells.assign(Table.Titles.size(), std::string());
        if (Table.CellsOf)
            Table.CellsOf(Row, Cells);
        Cells.resize(Table.Titles.size());
        appendCsvLine(Chunk, Cells);
        if (Chunk.size() >= (1u << 16)) {
            if (!Out.write(Chunk))
                return SpreadsheetStatus::WriteFailed;
            Chunk.clear();
        }
    }
    return Out.write(Chunk) ? SpreadsheetStatus::Ok : SpreadsheetStatus::WriteFailed;
}

// Common checks and the atomic-file frame around a format writer.
Outcome<SpreadsheetStatus>
writeFramed(const std::string &Path, const std::vector<SpreadsheetTable> &Tables, std::size_t MaxColumns,
            SpreadsheetStatus (*Writer)(AtomicFile &, const std::vector<SpreadsheetTable> &))
{
    if (Tables.empty())
        return {SpreadsheetStatus::NoColumns, spreadsheetStatusText(SpreadsheetStatus::NoColumns)};
    for (const SpreadsheetTable &Table : Tables) {
        if (Table.Titles.empty())
            return {SpreadsheetStatus::NoColumns, spreadsheetStatusText(SpreadsheetStatus::NoColumns)};
        if (Table.Titles.size() > MaxColumns)
            return {SpreadsheetStatus::TooManyColumns,
                    spreadsheetStatusText(SpreadsheetStatus::TooManyColumns)};
    }
    AtomicFile Out(Path);
    SpreadsheetStatus Status = SpreadsheetStatus::Ok;
    if (!Out.open())
        Status = Out.status() == AtomicFileStatus::ReadOnlyTarget ? SpreadsheetStatus::ReadOnlyTarget
                                                                  : SpreadsheetStatus::CannotCreate;
    else
        Status = Writer(Out, Tables);
    if (Status == SpreadsheetStatus::Ok && !Out.commit())
        Status = Out.status() == AtomicFileStatus::ReplaceFailed ? SpreadsheetStatus::ReplaceFailed
                                                                 : SpreadsheetStatus::WriteFailed;
    if (Status == SpreadsheetStatus::Ok)
        return {};
    std::string Reason =
        Out.status() != AtomicFileStatus::Ok ? Out.errorText() : spreadsheetStatusText(Status);
    Out.discard();
    return {Status, std::move(Reason)};
}

} // namespace

const char *spreadsheetStatusText(SpreadsheetStatus Status)
{
    switch (Status) {
    case SpreadsheetStatus::Ok:
        return "The workbook was written.";
    case SpreadsheetStatus::NoColumns:
        return "There are no columns to export.";
    case SpreadsheetStatus::TooManyColumns:
        return "The table has more columns than a worksheet holds.";
    case SpreadsheetStatus::CellTextTooLong:
        return "A cell text is longer than a worksheet cell holds.";
    case SpreadsheetStatus::TooLarge:
        return "The table is too large for this workbook format.";
    case SpreadsheetStatus::CannotCreate:
        return "The file cannot be created in this folder.";
    case SpreadsheetStatus::ReadOnlyTarget:
        return "The file is read-only.";
    case SpreadsheetStatus::WriteFailed:
        return "The workbook could not be written.";
    case SpreadsheetStatus::ReplaceFailed:
        return "The workbook could not be saved under the chosen name.";
    }
    return "Unknown export status.";
}

SpreadsheetTable spreadsheetTableFromRows(std::vector<std::string> Titles,
                                          std::vector<std::vector<std::string>> Rows)
{
    auto Held = std::make_shared<std::vector<std::vector<std::string>>>(std::move(Rows));
    SpreadsheetTable T;
    T.Titles = std::move(Titles);
    T.RowCount = Held->size();
    T.CellsOf = [Held](std::size_t Row, std::vector<std::string> &Cells) {
        const auto &Source = (*Held)[Row];
        for (std::size_t C = 0; C < Cells.size() && C < Source.size(); ++C)
            Cells[C] = Source[C];
    };
    return T;
}

Outcome<SpreadsheetStatus> writeXlsx(const std::string &Path, const SpreadsheetTable &Table)
{
    return writeXlsx(Path, std::vector<SpreadsheetTable>{Table});
}

Outcome<SpreadsheetStatus> writeBiff8Xls(const std::string &Path, const SpreadsheetTable &Table)
{
    return writeBiff8Xls(Path, std::vector<SpreadsheetTable>{Table});
}

Outcome<SpreadsheetStatus> writeXlsx(const std::string &Path, const std::vector<SpreadsheetTable> &Tables)
{
    return writeFramed(Path, Tables, LXW_COL_MAX, &writeXlsxTo);
}

Outcome<SpreadsheetStatus> writeBiff8Xls(const std::string &Path, const std::vector<SpreadsheetTable> &Tables)
{
    return writeFramed(Path, Tables, kBiff8MaxColumns, &writeBiff8To);
}

Outcome<SpreadsheetStatus> writeCsv(const std::string &Path, const SpreadsheetTable &Table)
{
    return writeFramed(Path, std::vector<SpreadsheetTable>{Table}, std::numeric_limits<std::size_t>::max(),
                       &writeCsvTo);
}
