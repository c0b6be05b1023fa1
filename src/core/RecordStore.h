#pragma once
// The in-memory table of measurement records behind every data view, with its running statistics.
//
// Storage is a structure of arrays: values, groups and the three texts in fixed small buffers, so
// a record costs about 31 bytes plus 4 bytes in its group's row list, and append is amortised O(1).
// Records are numbered by position: RecNo of row r (0-based) is r + 1, because records are only
// ever appended after the last one or all deleted at once.
//
// Texts are UTF-8. A text longer than its field is cut to the field's size in characters (a
// Chinese date "2018年3月10日" keeps all ten); a NUL byte ends a text (the fields are C texts).
// ASCII texts live in the fixed fields; the few texts that need more bytes than the field has
// live in a side list, so the common case keeps its size.
//
// Not thread-safe: one owner, one thread (the GUI thread of the data view that owns it).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Field sizes of the record table, in characters.
inline constexpr std::size_t kWeightFieldSize = 1;
inline constexpr std::size_t kTimeFieldSize = 8;
inline constexpr std::size_t kDateFieldSize = 10;

// One record as a value, for callers that want all six fields at once.
struct MeasurementRecord
{
    int32_t RecNo = 0;
    double MeaValue = 0.0;
    std::string Weight; // "A" or "C" for the system's own readings; what the file said otherwise
    std::string Time;
    std::string Date;
    int32_t DataGroupIndex = 0;

    bool operator==(const MeasurementRecord &) const = default;
};

// The fields a caller hands to the store for one new record. Texts are views that must stay
// valid for the duration of the call only. Callers name the fields (designated initialisers,
// `{.meaValue = v, .weightA = true, .date = d, .time = t}`), so a date and a time cannot trade
// places unnoticed: designators out of declaration order do not compile.
struct RecordReading
{
    double meaValue = 0.0;
    bool weightA = true; // true "A", false "C"
    std::string_view date;
    std::string_view time;
};

// The same for a record whose weighting is a text (what a measurement file said).
struct RecordFields
{
    double meaValue = 0.0;
    std::string_view weight;
    std::string_view date;
    std::string_view time;
};

// Allocator of the store's columns. Arrays of 1 MiB and more are placed on 2 MiB boundaries and,
// on Linux, offered to the kernel for transparent huge pages: a download or file of a million
// records then touches its fresh memory in a few large page faults instead of thousands of small
// ones, which on virtual machines cost more than the appends themselves. Smaller arrays come
// from operator new as usual. Throws std::bad_alloc like std::allocator.
void *allocateColumn(std::size_t bytes);
void freeColumn(void *p, std::size_t bytes) noexcept;

template <typename T> struct ColumnAllocator
{
    using value_type = T;
    ColumnAllocator() noexcept = default;
    template <typename U> ColumnAllocator(const ColumnAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return static_cast<T *>(allocateColumn(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) noexcept { freeColumn(p, n * sizeof(T)); }
    friend bool operator==(const ColumnAllocator &, const ColumnAllocator &) noexcept { return true; }
};

// Cuts text at the first NUL and then to at most maxChars characters (never inside a character).
std::string_view cutFieldText(std::string_view text, std::size_t maxChars);

class RecordStore
{
public:
    RecordStore();

    // Appends a record to the last data group, creating group 0 when there is none (the append of a
    // live or downloaded reading). Returns the new RecNo, 0 when the store has reached the largest.
    int32_t append(const RecordReading &reading);

    // Appends the readings in order exactly as that many append() calls would (same RecNo, group,
    // texts and statistics, the total summed in the same order), with storage grown once for the
    // whole batch. Returns the RecNo of the last record appended, 0 when nothing was (an empty
    // batch, or a store that reached the largest RecNo; a batch that reaches it stops there).
    int32_t appendReadings(std::span<const RecordReading> readings);

    // Appends a record to an existing group (0 <= group < groupCount(); anything else is a caller
    // error and appends nothing, returning 0). Texts are cut to their field sizes. Returns the RecNo.
    int32_t appendToGroup(int32_t group, const RecordFields &fields);

    // Opens a new, empty data group and returns its index (the number of groups before the call).
    int32_t addGroup();
    int32_t groupCount() const { return static_cast<int32_t>(m_groupRows.size()); }

    // A point to roll back to: the sizes and statistics of the store at that moment.
    struct Mark
    {
        std::size_t records = 0;
        std::size_t groups = 0;
        double min = 0.0;
        double max = 0.0;
        double total = 0.0;
        std::size_t longTexts = 0;
    };
    Mark mark() const
    {
        return {m_values.size(), m_groupRows.size(), m_min, m_max, m_total, m_longTexts.size()};
    }
    // Drops every record and group added since the mark was taken, statistics included (an
    // operation that failed half-way, e.g. out of memory, leaves the store as it found it).
    // Only shrinks, so it cannot fail. A store cleared since the mark stays empty.
    void rollback(const Mark &m) noexcept;

    // Deletes every record and every group. Min, Max and Total keep their values until the next
    // record restarts them; Avg reads 0 from now on.
    void clear();

    // Makes room for n records in total (and for the new ones in the last group's row list), so a
    // known number of appends does not reallocate. Grows geometrically (at least doubling), so a
    // run of reserves for small batches stays amortised O(1) per record.
    void reserve(std::size_t n);

    int32_t recordCount() const { return static_cast<int32_t>(m_values.size()); }
    bool isEmpty() const { return m_values.empty(); }

    // Statistics over exactly the records appended since the store was last emptied (see clear()).
    double minValue() const { return m_min; }
    double maxValue() const { return m_max; }
    double total() const { return m_total; }
    // Total / recordCount(), the plain mean; 0 when the store is empty.
    double avg() const;

    // Field access by row, 0 <= row < recordCount(). The views stay valid until the next append,
    // reserve or clear.
    int32_t recNo(std::size_t row) const { return static_cast<int32_t>(row + 1); }
    double meaValue(std::size_t row) const { return m_values[row]; }
    std::string_view weight(std::size_t row) const;
    std::string_view time(std::size_t row) const;
    std::string_view date(std::size_t row) const;
    int32_t dataGroupIndex(std::size_t row) const { return m_groups[row]; }
    MeasurementRecord record(std::size_t row) const;

    // All values in row order (for charts and bulk statistics).
    std::span<const double> values() const { return m_values; }

    // Rows of one group in ascending order: the traversal restricted to one DataGroupIndex, and the
    // X order of the group's chart line (point i of line g is row groupRows(g)[i]).
    // Empty for a group that does not exist.
    std::span<const uint32_t> groupRows(int32_t group) const;

    // Row of the record with that RecNo, or -1 when there is none.
    int64_t findRecNo(int32_t recNo) const;

private:
    template <std::size_t N> struct FixedText
    {
        char bytes[N];
    };

    template <typename T> using Column = std::vector<T, ColumnAllocator<T>>;

    void updateStatistics(double v);
    // Capacity for `more` further records, grown geometrically so that batches of any size keep
    // appends amortised O(1).
    void growFor(std::size_t more);
    void storeText(int32_t group, uint32_t row, double meaValue, std::string_view weight,
                   std::string_view date, std::string_view time);
    // A field holding the text cut to N characters (in place, or a reference to m_longTexts).
    template <std::size_t N> FixedText<N> fieldText(std::string_view text);
    template <std::size_t N> std::string_view fieldView(const FixedText<N> &f) const;
    int32_t store(int32_t group, const RecordFields &fields);

    Column<double> m_values;
    Column<int32_t> m_groups;
    Column<char> m_weights; // 0 when empty; 0xFF: the text is in m_longWeights
    Column<FixedText<kTimeFieldSize>> m_times;
    Column<FixedText<kDateFieldSize>> m_dates;
    std::vector<Column<uint32_t>> m_groupRows;
    // Texts too long in bytes for their field; weights of that kind as (row, index) by row.
    std::vector<std::string> m_longTexts;
    std::vector<std::pair<uint32_t, uint32_t>> m_longWeights;
    double m_min = 0.0;
    double m_max = 0.0;
    double m_total = 0.0;
};
