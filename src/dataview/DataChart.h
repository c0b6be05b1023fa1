#pragma once
// The data view's chart: one line per data group of a record store, the bottom axis counting
// records or showing their time, lines broken where a recording ends, the zoom and move commands,
// the mouse (wheel zoom, drag, hover read-out, click), the mark of one record and shaded spans
// (events). It reads the store and never changes it; the owner tells it when records arrive or go.
//
// GUI thread only. Pixel positions are in this widget's coordinates (the plot fills it). The
// placement arithmetic lives in ChartPlacement, the range arithmetic in ChartZoom. The one
// translation unit of the chart that includes qcustomplot.h (besides the chart's printing).

#include "dataview/ChartZoom.h"

#include <QPointF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

class QCustomPlot;
class RecordStore;
struct PlacedPoint;
struct RecordingPlacement;
struct TimeSpan;

class TDataChart : public QWidget
{
    Q_OBJECT
public:
    // store must outlive the chart. colours: line colours, 0x00BBGGRR, line k takes k mod size.
    TDataChart(const RecordStore *store, std::vector<uint32_t> colours, QWidget *parent = nullptr);
    ~TDataChart() override;

    // The plot, for printing and for tests that look at what is drawn.
    QCustomPlot *Plot() const { return m_plot; }

    // Texts: the title above the plot and the value axis title.
    void SetTitle(const QString &title);
    void SetValueAxisTitle(const QString &title);
    // The name of a group whose legend entry names no file (the window the view is part of).
    void SetDefaultGroupName(std::function<QString()> name);

    // --- Lines: the owner calls these after changing the store.
    // Puts every record the lines do not hold yet on them: a new group's line placed whole (an
    // opened file), or with appended, the last group's records point by point (a batch exactly
    // as single appends). Then the bottom axis follows, unless zoomed or moved by hand.
    void SyncWithStore(bool appended);
    // Places every line again from the store (after records went: clear, undo).
    void PlaceAllLines();
    // Removes the lines of groups from `groups` on (the store has fewer groups now); 0 for all.
    void RemoveLinesFrom(int groups);
    int LineCount() const;
    // Room for count more points on the line the next records go to (a download of known size).
    void ReservePointsAhead(std::size_t count);
    // Names group's legend entry after the file it was opened from (empty: the default name).
    void NameGroup(int group, const QString &fileName);
    QStringList LegendNames() const;
    // Names the groups that name no file again (the default name changed: a new language).
    void RefreshGroupNames();
    // Number of breaks in the line of a group.
    int LineBreaks(int group) const;
    // X of a record's point on the bottom axis (NaN for a row without a point).
    double PointKey(int row) const;
    // Rows whose points lie in the visible bottom-axis range, ascending.
    std::vector<uint32_t> RowsInView() const;

    // --- Axes
    bool TimeAxis() const { return m_timeAxis; }
    // Switches the bottom axis (index or time); zoom is reset. Remembered by the owner.
    void SetTimeAxis(bool value);
    bool LegendVisible() const { return m_legend; }
    void SetLegendVisible(bool value);
    // The value axis shows every level between min and max.
    void FitValueAxis(double min, double max);
    // The bottom axis shows every point, unless it was zoomed or moved by hand.
    void FitKeyAxis();

    // --- Zoom and move (button bar and mouse)
    void ZoomIn();
    void ZoomOut();
    void ResetZoom();
    void MoveLeft();
    void MoveRight();
    void MoveUp();
    void MoveDown();
    // Mouse wheel: zooms the bottom axis (the value axis with valueAxis) about the pixel, by
    // 15 % per step, positive steps zooming in; Reset Zoom returns to the range before it.
    void WheelZoom(QPointF pixel, double steps, bool valueAxis = false);
    // Drag: moves both axes so that the point under `from` at the press lies under `to`.
    void DragPan(QPointF from, QPointF to);
    // Shows the span of keys [from, to] with a margin.
    void ShowKeySpan(double from, double to);

    // --- Mouse and marks
    // The record whose point is nearest to pixel within a few pixels, or -1.
    int RowAtPixel(QPointF pixel) const;
    // Hover read-out of that record: level, weighting, date, time and its group; empty when no
    // point is near.
    QString ReadOut(QPointF pixel) const;
    // Marks the point of a record (-1: none). The mark is not printed. The owner redraws (false:
    // nothing changed that shows).
    bool MarkRow(int row);
    // Shades the keys of each span [first row's key, last row's key + its duration] behind the
    // lines; spans of rows without a point are left out. Empty: no shading.
    struct RowSpan
    {
        uint32_t firstRow = 0;
        uint32_t lastRow = 0;
        double lastDuration = 0.0; // seconds (time axis) the last reading lasts
        bool operator==(const RowSpan &) const = default;
    };
    // The shading is painted from the spans in view when the chart is drawn: its cost follows
    // the visible pixel columns, not the number of spans.
    void SetShadedSpans(std::vector<RowSpan> spans);
    // Spans shaded (those whose rows have points).
    std::size_t ShadedSpanCount() const;
    // Shows the readings of a span with a margin (an event chosen in a list).
    void ShowRows(const RowSpan &rows);

    // Redraws at the next event-loop turn, or at the next display frame when the chart was
    // drawn less than a frame ago: at most one redraw per frame, however often it is asked for.
    void Replot();

signals:
    // A click (not a drag) on or near the point of a record.
    void PointClicked(int row);
    // The visible bottom-axis range changed.
    void KeyRangeChanged();
    // The lines were placed again (time axis switched, records gone, a reading before the end of
    // a line, the time axis laid out anew): the keys of rows already drawn may have changed.
    void LinesPlacedAgain();

private:
    struct Lines;
    struct Mouse;
    void appendGroupPoints(int group, bool wholeGroup);
    double fallbackStart(int group) const;
    double axisKey(double key) const;
    RecordingPlacement placeLine(int group);
    void makeRoomAhead(int group);
    void appendPoints(int group, std::span<const PlacedPoint> placed);
    void fillLine(int group, const RecordingPlacement &placed);
    void placeWholeLine(int group);
    std::vector<TimeSpan> allSpans() const;
    std::vector<std::pair<double, double>> breakSpans() const;
    // Lays the time axis out from every line's recordings and moves what is drawn to it.
    void layOutTimeAxis();
    // The same when appends have left the layout out of shape (called before each redraw).
    void layOutTimeAxisIfDrifted();
    void addLine();
    AxisRange fullKeyRange() const;
    void rememberAxesBeforeZoom();
    void updateKeyTickLabels();
    std::pair<double, double> keySpanOf(const RowSpan &rows) const;
    void applyShading();
    void refreshLegend();

    const RecordStore *m_store;
    std::vector<uint32_t> m_colours;
    QCustomPlot *m_plot = nullptr;
    std::unique_ptr<Lines> m_lines;
    std::unique_ptr<Mouse> m_mouse;
    std::function<QString()> m_defaultName;
    bool m_timeAxis = false;
    bool m_legend = false; // no legend until the user asks for it
    bool m_keyAxisAuto = true;
};
