#include "forms/LongOperation.h"

#include <QCoreApplication>

#include <climits>

namespace {

LongOperation::PumpHook &pumpHook()
{
    static LongOperation::PumpHook hook;
    return hook;
}

// The bar counts in int: a total beyond that range is scaled down.
int barValue(std::uint64_t value, std::uint64_t total)
{
    if (total <= std::uint64_t(INT_MAX))
        return int(value);
    return int(double(value) / double(total) * double(INT_MAX));
}

} // namespace

LongOperation::LongOperation(QWidget *window, bool &busy, QProgressBar *progress, QWidget *disabled)
    : m_window(window), m_disabled(disabled), m_progress(progress), m_busy(&busy),
      m_wasEnabled(m_disabled && !m_disabled->testAttribute(Qt::WA_ForceDisabled))
{
    busy = true;
    if (m_disabled)
        m_disabled->setEnabled(false);
}

LongOperation::~LongOperation()
{
    Finish();
}

void LongOperation::Finish()
{
    if (m_finished || !m_window)
        return; // done already, or destroyed in a pump: flag, part and bar went with it
    m_finished = true;
    if (m_progress && m_total > 0)
        m_progress->hide();
    if (m_disabled)
        m_disabled->setEnabled(m_wasEnabled);
    *m_busy = false;
}

void LongOperation::Start(std::uint64_t total)
{
    m_total = total == 0 ? 1 : total;
    if (!m_window || !m_progress)
        return;
    m_progress->setRange(0, barValue(m_total, m_total));
    m_progress->setValue(0);
    m_progress->show();
}

bool LongOperation::Due() const
{
    return !m_sincePump.isValid() || m_sincePump.elapsed() >= kPumpIntervalMs;
}

bool LongOperation::Progress(std::uint64_t done, bool force)
{
    if (!m_window)
        return false;
    if (!force && !Due())
        return true;
    if (m_progress && m_total > 0)
        m_progress->setValue(barValue(std::min(done, m_total), m_total));
    return Pump();
}

bool LongOperation::Pump()
{
    if (!m_window)
        return false;
    if (pumpHook())
        pumpHook()(m_window);
    QCoreApplication::processEvents();
    if (!m_window)
        return false; // destroyed meanwhile: touch nothing of it
    m_sincePump.start();
    return true;
}

bool LongOperation::Run(const std::function<void()> &body) noexcept
{
    try {
        body();
        return true;
    } catch (const std::bad_alloc &) {
        m_what = QStringLiteral("out of memory"); // a literal: allocates nothing
    } catch (const std::exception &e) {
        try {
            m_what = QString::fromLocal8Bit(e.what());
        } catch (...) {
            m_what = QStringLiteral("out of memory");
        }
    } catch (...) {
        m_what = QStringLiteral("unexpected error");
    }
    m_threw = true;
    return false;
}

LongOperation::PumpHook LongOperation::SetPumpHook(PumpHook hook)
{
    return std::exchange(pumpHook(), std::move(hook));
}
