#pragma once
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class RecordStore;

// Alarm limits and text colours the grid colours its rows by; read again at every drawing so a
// change of the options shows at the next repaint. Limits in dB, colours 0x00BBGGRR.
struct GridAlarmColours
{
    double lowdBAlarm = 30;
    double highdBAlarm = 45;
    uint32_t lowdBColor = 0x008000;
    uint32_t highdBColor = 0x0000FF;
};

// Thin table model over a RecordStore: one row per record, the five grid columns RecNo,
// MeaValue, Weight, Time, Date (DataGroupIndex has no column). It keeps no copy of the records;
// the owner announces changes through the notify* functions (or a reset around bulk work).
//
// Roles: DisplayRole gives the column's text (MeaValue as the shortest general decimal text
// with the user's decimal separator); BackgroundRole the group's GridColors entry when the
// record's group is below the number of chart lines; ForegroundRole the alarm colours.
class RecordTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ColRecNo, ColMeaValue, ColWeight, ColTime, ColDate, ColumnCount };

    // store must outlive the model. lineCount gives the number of chart lines; gridColors the
    // row background list; alarms the current limits and colours.
    RecordTableModel(const RecordStore *store, std::function<int()> lineCount,
                     std::function<const std::vector<uint32_t> &()> gridColors,
                     std::function<GridAlarmColours()> alarms, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Field names of the five columns, the default titles.
    static QStringList fieldNames();
    void setColumnTitles(const QStringList &titles);

    // The store gained records at its end since the views last heard of it (live appends).
    void notifyAppended();
    // Bulk work: between beginBulk and endBulk the views see the old row count and nothing
    // else; endBulk resets them once.
    void beginBulk();
    void endBulk();
    bool inBulk() const { return m_bulk; }

    // 0x00BBGGRR to a Qt colour.
    static QColor toColor(uint32_t bgr);

private:
    const RecordStore *m_store;
    std::function<int()> m_lineCount;
    std::function<const std::vector<uint32_t> &()> m_gridColors;
    std::function<GridAlarmColours()> m_alarms;
    QStringList m_titles;
    int m_rows = 0; // rows the views know of
    bool m_bulk = false;
};

// The grid's row indicator: a narrow column left of the rows that marks the current record with a
// triangle, as the record grids of desktop database programs do. It draws no row numbers (RecNo
// is a column of its own) and its width does not depend on the number of rows, so a grid of a
// million records sizes it without looking at them.
class RecordRowIndicator : public QHeaderView
{
    Q_OBJECT
public:
    static constexpr int kWidth = 12;

    explicit RecordRowIndicator(QWidget *parent = nullptr);
    void setSelectionModel(QItemSelectionModel *selectionModel) override;
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    QMetaObject::Connection m_currentChanged;
};
