#include "cli/CliSignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
int g_signalPipe[2] = {-1, -1};

// Async-signal-safe: one byte into the pipe that the event loop watches.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}
#endif

} // namespace

CliStopSignals::CliStopSignals(std::function<void()> onStop)
{
#ifdef Q_OS_UNIX
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [onStop = std::move(onStop)] {
                         char c;
                         while (::read(g_signalPipe[0], &c, 1) > 0) {
                         }
                         onStop();
                     });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#else
    (void)onStop;
#endif
}

CliStopSignals::~CliStopSignals()
{
#ifdef Q_OS_UNIX
    if (!m_notifier)
        return;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    m_notifier.reset();
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
#endif
}
