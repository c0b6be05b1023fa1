#pragma once
// A private mosquitto broker for a benchmark, on a thread of its own.
#include "../tests/common/MqttTestBroker.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

// The broker's QProcess watches its child (pidfd, output pipe) from the event loop of the
// thread it was made on, and every turn of that loop polls those descriptors. kelvara-cli
// has no child process: the broker lives on a thread of its own, so that the measured loop
// polls what it would poll in kelvara-cli.
class BrokerThread
{
public:
    BrokerThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        run([this] { m_broker = std::make_unique<MqttTestBroker>(); });
    }
    ~BrokerThread()
    {
        run([this] { m_broker.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    // extraConfig: lines added to the broker's configuration.
    bool start(const QByteArray &extraConfig = {})
    {
        bool ok = false;
        run([&] {
            m_broker->setExtraConfig(extraConfig);
            ok = m_broker->start();
        });
        return ok;
    }
    int port() const { return m_broker->port(); }
    QString error() const { return m_broker->error(); }

private:
    void run(const std::function<void()> &f)
    {
        QMetaObject::invokeMethod(&m_context, f, Qt::BlockingQueuedConnection);
    }
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<MqttTestBroker> m_broker;
};
