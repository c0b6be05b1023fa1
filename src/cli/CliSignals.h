// SIGINT and SIGTERM for the long-running commands (monitor, record): while an object of
// CliStopSignals lives, either signal calls its callback from the event loop (never from the
// signal handler), so the command ends cleanly: what it holds is written or sent, then it
// returns. The default handlers are back once the object is gone. One object at a time.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

class CliStopSignals
{
public:
    explicit CliStopSignals(std::function<void()> onStop);
    ~CliStopSignals();
    CliStopSignals(const CliStopSignals &) = delete;
    CliStopSignals &operator=(const CliStopSignals &) = delete;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};
