#pragma once
// The data view's analysis panel: what core/Analysis.h computes for a chosen set of records,
// shown as it is (the panel computes nothing of its own). Three pages: the figures per weighting
// with the exposure, dose and day/evening/night levels; the events above the threshold; the
// clock-interval table. Above them the set of records (scope) and the options: the event
// threshold, the hours at which day, evening and night begin, and the interval width.
// The window picks the records, runs analyse() and hands the result over; GUI thread only.

#include "core/Analysis.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTableView;

enum class StatisticsScope {
    WholeView,      // every record of the view
    SelectedGroup,  // the data group of the table's current record
    VisibleRange,   // the records whose points lie in the chart's visible bottom-axis range
    TableSelection, // the rows selected in the table
};

class AnalysisTableModel;

class AnalysisPanel : public QWidget
{
    Q_OBJECT
public:
    explicit AnalysisPanel(QWidget *parent = nullptr);
    ~AnalysisPanel() override;

    // Texts by language key with their English defaults (the window's GetLanguages).
    using Lookup = std::function<QString(const QString &key, const QString &defaultText)>;
    void applyLanguage(const Lookup &lookup);

    StatisticsScope scope() const;
    void setScope(StatisticsScope scope);

    // The threshold, periods and interval width chosen (intervalS always one of kIntervalWidths).
    AnalysisOptions options() const;
    // Sets the threshold and the periods without emitting optionsChanged (invalid periods and a
    // threshold that is not finite are ignored).
    void setOptions(double threshold, const DayPeriods &periods);
    // The periods as the user types them: "7,19,23".
    static QString periodsText(const DayPeriods &periods);

    // Shows an analysis computed with options().
    void setAnalysis(const Analysis &analysis);
    // The gaps the recorder listed for the opened day files (kelvara-cli record), one line each;
    // the page shows only when there are any.
    void setRecorderGaps(const QStringList &lines);

    // The events shown, in list order (what eventChosen's index refers to).
    const std::vector<Event> &events() const;

signals:
    void scopeChanged();
    // The user changed the threshold, the periods or the interval width.
    void optionsChanged();
    // The user clicked an event of the list (index into events()).
    void eventChosen(int index);

private:
    void periodsEdited();
    void showFigures();

    Lookup FLookup;
    Analysis FAnalysis;
    DayPeriods FPeriods;
    QComboBox *FcboScope = nullptr;
    QLabel *FlblScope = nullptr;
    QLabel *FlblThreshold = nullptr;
    QDoubleSpinBox *FedtThreshold = nullptr;
    QLabel *FlblPeriods = nullptr;
    QLineEdit *FedtPeriods = nullptr;
    QTabWidget *FTabs = nullptr;
    // Figures page
    QTableView *FgrdWeightings = nullptr;
    AnalysisTableModel *FWeightings = nullptr;
    QLabel *FlblTotal = nullptr;
    QLabel *FlblLex = nullptr;
    QLabel *FlblActionValues = nullptr;
    QLabel *FlblDose = nullptr;
    QLabel *FlblDayNight = nullptr;
    // Events page
    QLabel *FlblEvents = nullptr;
    QTableView *FgrdEvents = nullptr;
    AnalysisTableModel *FEvents = nullptr;
    // Intervals page
    QLabel *FlblInterval = nullptr;
    QComboBox *FcboInterval = nullptr;
    QTableView *FgrdIntervals = nullptr;
    AnalysisTableModel *FIntervals = nullptr;
    // Recorder gaps page
    QPlainTextEdit *FmemGaps = nullptr;
};
