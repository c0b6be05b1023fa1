#include "dataview/RecordTableModel.h"

#include "core/NumberText.h"
#include "core/RecordStore.h"
#include "forms/uPublic.h"

#include <QBrush>
#include <QColor>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

namespace {

QString fromField(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

RecordTableModel::RecordTableModel(const RecordStore *store, std::function<int()> lineCount,
                                   std::function<const std::vector<uint32_t> &()> gridColors,
                                   std::function<GridAlarmColours()> alarms, QObject *parent)
    : QAbstractTableModel(parent), m_store(store), m_lineCount(std::move(lineCount)),
      m_gridColors(std::move(gridColors)), m_alarms(std::move(alarms)), m_titles(fieldNames()),
      m_rows(store->recordCount())
{
}

QStringList RecordTableModel::fieldNames()
{
    return {QStringLiteral("RecNo"), QStringLiteral("MeaValue"), QStringLiteral("Weight"),
            QStringLiteral("Time"), QStringLiteral("Date")};
}

void RecordTableModel::setColumnTitles(const QStringList &titles)
{
    for (int i = 0; i < ColumnCount && i < titles.size(); ++i)
        m_titles[i] = titles[i];
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

int RecordTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int RecordTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QColor RecordTableModel::toColor(uint32_t bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

QVariant RecordTableModel::data(const QModelIndex &index, int role) const
{
    // Rows the views know of but the store no longer holds (during a bulk operation that
    // emptied it) read as nothing rather than out of range.
    if (!index.isValid() || index.row() >= m_store->recordCount())
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case ColRecNo:
            return m_store->recNo(row);
        case ColMeaValue: {
            char text[kStandardNumberMaxChars];
            const std::size_t n = formatStandardNumber(m_store->meaValue(row), text);
            return TPublicHelper::ConvertNumberLocal(QString::fromLatin1(text, qsizetype(n)));
        }
        case ColWeight:
            return fromField(m_store->weight(row));
        case ColTime:
            return fromField(m_store->time(row));
        case ColDate:
            return fromField(m_store->date(row));
        }
        return {};
    case Qt::BackgroundRole: {
        const int lines = m_lineCount();
        const int g = m_store->dataGroupIndex(row);
        if (lines <= 0 || g < 0 || g >= lines)
            return {};
        const auto &colours = m_gridColors();
        if (colours.empty())
            return {};
        return QBrush(toColor(colours[std::size_t(g) % colours.size()]));
    }
    case Qt::ForegroundRole: {
        if (m_lineCount() <= 0)
            return {};
        const GridAlarmColours a = m_alarms();
        const double v = m_store->meaValue(row);
        QVariant colour;
        if (v < a.lowdBAlarm)
            colour = QBrush(toColor(a.lowdBColor));
        if (v > a.highdBAlarm)
            colour = QBrush(toColor(a.highdBColor));
        return colour;
    }
    case Qt::TextAlignmentRole:
        if (index.column() == ColRecNo || index.column() == ColMeaValue)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < ColumnCount ? QVariant(m_titles[section]) : QVariant();
    return {};
}

void RecordTableModel::notifyAppended()
{
    if (m_bulk)
        return;
    const int count = m_store->recordCount();
    if (count <= m_rows) {
        // The store shrank behind our back (cleared and refilled): resynchronise.
        beginResetModel();
        m_rows = count;
        endResetModel();
        return;
    }
    beginInsertRows({}, m_rows, count - 1);
    m_rows = count;
    endInsertRows();
}

void RecordTableModel::beginBulk()
{
    m_bulk = true;
}

void RecordTableModel::endBulk()
{
    m_bulk = false;
    beginResetModel();
    m_rows = m_store->recordCount();
    endResetModel();
}

// ---------------------------------------------------------------------------------------------
// Row indicator

RecordRowIndicator::RecordRowIndicator(QWidget *parent) : QHeaderView(Qt::Vertical, parent)
{
    setObjectName(QStringLiteral("dbgDataIndicator"));
    setSectionsClickable(false);
    setHighlightSections(false);
}

void RecordRowIndicator::setSelectionModel(QItemSelectionModel *selectionModel)
{
    QObject::disconnect(m_currentChanged);
    QHeaderView::setSelectionModel(selectionModel);
    if (selectionModel)
        m_currentChanged = connect(selectionModel, &QItemSelectionModel::currentRowChanged, this,
                                   [this] { viewport()->update(); });
}

QSize RecordRowIndicator::sizeHint() const
{
    return QSize(kWidth, defaultSectionSize());
}

QSize RecordRowIndicator::sectionSizeFromContents(int) const
{
    return QSize(kWidth, defaultSectionSize());
}

void RecordRowIndicator::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    // The plain section (background and frame) without a text.
    painter->save();
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logicalIndex;
    option.text.clear();
    style()->drawControl(QStyle::CE_Header, &option, painter, this);
    painter->restore();

    const QItemSelectionModel *selection = selectionModel();
    if (!selection || selection->currentIndex().row() != logicalIndex)
        return;
    // A triangle pointing at the record, 5 pixels wide, centred in the section.
    const QPointF centre = QRectF(rect).center();
    QPainterPath triangle;
    triangle.moveTo(centre.x() - 2.5, centre.y() - 4.5);
    triangle.lineTo(centre.x() + 2.5, centre.y());
    triangle.lineTo(centre.x() - 2.5, centre.y() + 4.5);
    triangle.closeSubpath();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(triangle, palette().color(QPalette::WindowText));
    painter->restore();
}
