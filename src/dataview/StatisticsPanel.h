#pragma once
// The data view's statistics panel: the acoustic figures (core/AcousticStats.h) of a chosen set
// of records, with the weightings they are in. The window picks the records; the panel shows
// them and lets the user choose which set.

#include "core/AcousticStats.h"

#include <QString>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;

enum class StatisticsScope {
    WholeView,      // every record of the view
    SelectedGroup,  // the data group of the table's current record
    VisibleRange,   // the records whose points lie in the chart's visible bottom-axis range
    TableSelection, // the rows selected in the table
};

class StatisticsPanel : public QWidget
{
    Q_OBJECT
public:
    explicit StatisticsPanel(QWidget *parent = nullptr);

    // Texts by language key with their English defaults (the window's GetLanguages).
    using Lookup = std::function<QString(const QString &key, const QString &defaultText)>;
    void applyLanguage(const Lookup &lookup);

    StatisticsScope scope() const;
    void setScope(StatisticsScope scope);

    void setStatistics(const AcousticStats &stats);
    // The value text shown for a figure: "Readings", "Duration", "Leq", "Lmin", "Lmax", "L10",
    // "L50", "L90", "SEL", "NioshDose", "NioshTwa", "OshaDose", "OshaTwa".
    QString valueText(const QString &figure) const;

signals:
    void scopeChanged();

private:
    QComboBox *FcboScope = nullptr;
    QLabel *FlblScope = nullptr;
    struct Figure
    {
        QString name;
        QString key;
        QString defaultCaption;
        QLabel *caption = nullptr;
        QLabel *value = nullptr;
    };
    std::vector<Figure> FFigures;
};

// Level unit after the weightings of the records: "dB(A)", "dB(C)", "dB(A+C)" or "dB".
QString levelUnitText(const AcousticStats &stats);
// "h:mm:ss", with "N d " before it from one day on.
QString durationText(double seconds);
