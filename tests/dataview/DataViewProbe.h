#pragma once
// The parts of a data view that tests (and benchmarks) look at, found by their object names:
// the production class keeps no accessors for them.
#include "dataview/AnalysisPanel.h"
#include "dataview/DataChart.h"
#include "dataview/RecordTableModel.h"
#include "dataview/ufrmDataView.h"

#include <QLabel>
#include <QProgressBar>
#include <QTableView>

#include <qcustomplot.h>

inline QCustomPlot *Chart(const TfrmDataView *view)
{
    return view->ChartView()->Plot();
}

inline QTableView *dbgData(const TfrmDataView *view)
{
    return view->findChild<QTableView *>(QStringLiteral("dbgData"));
}

inline RecordTableModel *Model(const TfrmDataView *view)
{
    return qobject_cast<RecordTableModel *>(dbgData(view)->model());
}

inline QProgressBar *ProgressBar(const TfrmDataView *view)
{
    return view->findChild<QProgressBar *>(QStringLiteral("ProgressBar"));
}

inline QWidget *pnlBottom(const TfrmDataView *view)
{
    return view->findChild<QWidget *>(QStringLiteral("pnlBottom"));
}

inline QWidget *pnlLeft(const TfrmDataView *view)
{
    return view->findChild<QWidget *>(QStringLiteral("pnlLeft"));
}

inline AnalysisPanel *Panel(const TfrmDataView *view)
{
    return view->findChild<AnalysisPanel *>();
}

// A table of the analysis panel: "grdWeightings", "grdEvents", "grdIntervals".
inline QTableView *PanelTable(const TfrmDataView *view, const char *name)
{
    return Panel(view)->findChild<QTableView *>(QLatin1String(name));
}

// The text of a cell of a table, or of the label of that name in the panel.
inline QString CellText(const QTableView *table, int row, int column)
{
    return table->model()->index(row, column).data().toString();
}

inline QString PanelLabel(const TfrmDataView *view, const char *name)
{
    const auto *label = Panel(view)->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QString();
}

// The chart line of a group (each group also has a graph of dots for the points no line reaches).
inline QCPGraph *Line(const TfrmDataView *view, int group)
{
    const QCustomPlot *plot = Chart(view);
    for (int g = 0; g < plot->graphCount(); ++g)
        if (plot->graph(g)->objectName() == QLatin1String("Line") &&
            plot->graph(g)->property("group").toInt() == group)
            return plot->graph(g);
    return nullptr;
}

inline QCPGraph *Dots(const TfrmDataView *view, int group)
{
    const QCustomPlot *plot = Chart(view);
    for (int g = 0; g < plot->graphCount(); ++g)
        if (plot->graph(g)->objectName() == QLatin1String("Dots") &&
            plot->graph(g)->property("group").toInt() == group)
            return plot->graph(g);
    return nullptr;
}
