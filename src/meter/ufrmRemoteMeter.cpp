#include "meter/ufrmRemoteMeter.h"

#include "forms/uPublic.h"
#include "meter/ufrmRealTimeMeasure.h"
#include "remote/MqttMessages.h"
#include "remote/MqttMeterFinder.h"
#include "settings/uOption.h"
#include "sources/MqttLevelSource.h"

#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>

namespace {

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->move(x, y);
    l->adjustSize();
    return l;
}

QLineEdit *makeEdit(QWidget *parent, const char *name, int x, int y, int w)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(x, y, w, 23);
    return e;
}

} // namespace

TfrmRemoteMeter::TfrmRemoteMeter(QWidget *AOwner, QWidget *ADockParent) : TfrmBusiness(AOwner, ADockParent)
{
    buildWindow();
}

TfrmRemoteMeter::~TfrmRemoteMeter()
{
    FFinder.reset();
    if (FOption) {
        TOption *option = FOption;
        FOption = nullptr;
        option->Free();
    }
}

void TfrmRemoteMeter::buildWindow()
{
    setObjectName(QStringLiteral("frmRemoteMeter"));
    setWindowTitle(QStringLiteral("Remote meter"));
    setFixedSize(420, 300);

    makeLabel(this, "lblBroker", QStringLiteral("MQTT broker (host:port)"), 16, 20);
    FedtBroker = makeEdit(this, "edtBroker", 190, 16, 210);
    FedtBroker->setPlaceholderText(QStringLiteral("broker.local:1883"));
    makeLabel(this, "lblTopic", QStringLiteral("Topic prefix"), 16, 56);
    FedtTopic = makeEdit(this, "edtTopic", 190, 52, 210);
    makeLabel(this, "lblName", QStringLiteral("Meter (name or site/name)"), 16, 92);
    FedtName = makeEdit(this, "edtName", 190, 88, 130);
    FbtnFind = new QPushButton(QStringLiteral("&Find"), this);
    FbtnFind->setObjectName(QStringLiteral("btnFind"));
    FbtnFind->setGeometry(325, 87, 75, 25);
    FbtnFind->setToolTip(QStringLiteral("List the meters the broker knows under the topic prefix"));
    FlstMeters = new QListWidget(this);
    FlstMeters->setObjectName(QStringLiteral("lstMeters"));
    FlstMeters->setGeometry(16, 124, 384, 110);
    FlblFindState = new QLabel(this);
    FlblFindState->setObjectName(QStringLiteral("lblFindState"));
    FlblFindState->setGeometry(16, 238, 384, 20);

    FbtnOk = new QPushButton(QStringLiteral("&Ok"), this);
    FbtnOk->setObjectName(QStringLiteral("btnOk"));
    FbtnOk->setGeometry(240, 264, 75, 25);
    FbtnOk->setDefault(true);
    FbtnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    FbtnCancel->setObjectName(QStringLiteral("btnCancel"));
    FbtnCancel->setGeometry(325, 264, 75, 25);
    connect(FbtnOk, &QPushButton::clicked, this, &TfrmRemoteMeter::btnOkClick);
    connect(FbtnCancel, &QPushButton::clicked, this, &TfrmRemoteMeter::btnCancelClick);
    connect(FbtnFind, &QPushButton::clicked, this, &TfrmRemoteMeter::btnFindClick);
    connect(FlstMeters, &QListWidget::itemClicked, this, &TfrmRemoteMeter::lstMetersClick);
    connect(FlstMeters, &QListWidget::currentRowChanged, this, &TfrmRemoteMeter::lstMetersClick);
    for (QKeySequence key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        connect(new QShortcut(key, this), &QShortcut::activated, FbtnOk, &QPushButton::click);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, FbtnCancel,
            &QPushButton::click);
}

void TfrmRemoteMeter::FormCreate()
{
    TfrmBusiness::FormCreate();
    TOption *option = Option();
    FedtBroker->setText(option->RemoteBroker());
    FedtTopic->setText(option->RemoteTopic().isEmpty() ? QString::fromLatin1(Mqtt::DefaultPrefix)
                                                       : option->RemoteTopic());
    FedtName->setText(option->RemoteName());
}

TOption *TfrmRemoteMeter::Option()
{
    if (!FOption)
        FOption = TOption::Create();
    return FOption;
}

bool SplitRemoteMeterPath(const QString &path, QString &site, QString &name)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() == 1 && isMqttUsableName(parts[0])) {
        site.clear();
        name = parts[0];
        return true;
    }
    if (parts.size() == 2 && isMqttUsableName(parts[0]) && isMqttUsableName(parts[1])) {
        site = parts[0];
        name = parts[1];
        return true;
    }
    return false;
}

bool TfrmRemoteMeter::CheckInput()
{
    QString host;
    int port = 0;
    QString site;
    QString name;
    auto refuse = [this](QLineEdit *edit, const char *key, const char *text) {
        TPublicHelper::MessageBox(GetLanguages(QString::fromLatin1(key), QString::fromUtf8(text)),
                                  MB_ICONWARNING);
        edit->setFocus();
        return false;
    };
    if (!parseMqttBrokerAddress(FedtBroker->text().trimmed(), Mqtt::DefaultPort, host, port))
        return refuse(FedtBroker, "Message.RemoteBrokerInvalid",
                      "Enter the MQTT broker as a host name or address, optionally with \":port\".");
    if (!isMqttTopicPrefix(FedtTopic->text().trimmed()))
        return refuse(FedtTopic, "Message.RemoteTopicInvalid",
                      "The topic prefix may not be empty, start with \"$\" or hold \"+\", \"#\", a control "
                      "character or an empty level.");
    if (!SplitRemoteMeterPath(FedtName->text().trimmed(), site, name))
        return refuse(FedtName, "Message.RemoteNameInvalid",
                      "The meter is its name, or its site and name as \"site/name\"; each may hold only "
                      "letters, digits, \"-\" and \"_\" (at most 100).");
    return true;
}

void TfrmRemoteMeter::btnFindClick()
{
    QString host;
    int port = 0;
    if (!parseMqttBrokerAddress(FedtBroker->text().trimmed(), Mqtt::DefaultPort, host, port)) {
        TPublicHelper::MessageBox(
            GetLanguages(QStringLiteral("Message.RemoteBrokerInvalid"),
                         QStringLiteral("Enter the MQTT broker as a host name or address, "
                                        "optionally with \":port\".")),
            MB_ICONWARNING);
        FedtBroker->setFocus();
        return;
    }
    const QString prefix = FedtTopic->text().trimmed();
    if (!isMqttTopicPrefix(prefix)) {
        TPublicHelper::MessageBox(
            GetLanguages(
                QStringLiteral("Message.RemoteTopicInvalid"),
                QStringLiteral("The topic prefix may not be empty, start with \"$\" or hold \"+\", \"#\", "
                               "a control character or an empty level.")),
            MB_ICONWARNING);
        FedtTopic->setFocus();
        return;
    }
    FlstMeters->clear();
    FFinder = std::make_unique<MqttMeterFinder>();
    connect(FFinder.get(), &MqttMeterFinder::meterFound, this, &TfrmRemoteMeter::ShowFoundMeter);
    connect(FFinder.get(), &MqttMeterFinder::meterChanged, this, &TfrmRemoteMeter::ShowFoundMeter);
    const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
    connect(FFinder.get(), &MqttMeterFinder::connectFailed, this, [this, where](const QString &reason) {
        FlblFindState->setText(GetLanguages(QStringLiteral("String.RemoteFindFailed"),
                                            QStringLiteral("The broker %1 refused the connection: %2"))
                                   .arg(where, reason));
    });
    MqttConnectOptions broker;
    broker.host = host;
    broker.port = port;
    const Outcome<MqttStartStatus, QString> started = FFinder->start(broker, prefix);
    if (started.status == MqttStartStatus::BadOptions || started.status == MqttStartStatus::LibraryFailed) {
        FlblFindState->setText(GetLanguages(QStringLiteral("String.RemoteFindFailed"),
                                            QStringLiteral("The broker %1 refused the connection: %2"))
                                   .arg(where, started.reason));
        FFinder.reset();
        return;
    }
    // Unreachable at first: libmosquitto keeps trying, and meters come in once it gets through.
    if (started.status == MqttStartStatus::Unreachable)
        FlblFindState->setText(GetLanguages(QStringLiteral("String.RemoteFindUnreachable"),
                                            QStringLiteral("Cannot reach the broker %1 (%2); still trying"))
                                   .arg(where, started.reason));
    else
        FlblFindState->setText(GetLanguages(QStringLiteral("String.RemoteFinding"),
                                            QStringLiteral("Looking for meters on %1 under \"%2\"..."))
                                   .arg(where, prefix));
}

void TfrmRemoteMeter::ShowFoundMeter(const MqttFoundMeter &meter)
{
    const QString state =
        meter.online ? GetLanguages(QStringLiteral("String.RemoteFoundOnline"), QStringLiteral("online"))
                     : GetLanguages(QStringLiteral("String.RemoteFoundOffline"), QStringLiteral("offline"));
    const QString text = meter.path() + QStringLiteral(" (") + state + QLatin1Char(')');
    for (int i = 0; i < FlstMeters->count(); ++i) {
        QListWidgetItem *item = FlstMeters->item(i);
        if (item->data(Qt::UserRole).toString() == meter.path()) {
            item->setText(text);
            return;
        }
    }
    auto *item = new QListWidgetItem(text);
    item->setData(Qt::UserRole, meter.path());
    FlstMeters->addItem(item);
}

void TfrmRemoteMeter::lstMetersClick()
{
    if (QListWidgetItem *item = FlstMeters->currentItem())
        FedtName->setText(item->data(Qt::UserRole).toString());
}

void TfrmRemoteMeter::btnOkClick()
{
    if (!CheckInput())
        return;
    TOption *option = Option();
    option->SetRemoteBroker(FedtBroker->text().trimmed());
    option->SetRemoteTopic(FedtTopic->text().trimmed());
    option->SetRemoteName(FedtName->text().trimmed());
    if (!option->Save()) {
        TPublicHelper::MessageBox(option->LastError(), MB_ICONERROR);
        return;
    }
    FFinder.reset();
    setModalResult(mrOk);
}

void TfrmRemoteMeter::btnCancelClick()
{
    FFinder.reset();
    setModalResult(mrCancel);
}

// ---------------------------------------------------------------------------------------

bool WatchRemoteMeter(TfrmBusiness *liveWindow, QWidget *owner)
{
    auto *live = qobject_cast<TfrmRealTimeMeasure *>(liveWindow);
    if (!live)
        return false;
    {
        std::unique_ptr<TfrmRemoteMeter> dialog(TfrmBase::New<TfrmRemoteMeter>(owner));
        if (dialog->ShowModal() != TfrmRemoteMeter::mrOk)
            return false;
    }
    TOption *option = TOption::Create();
    MqttLevelSourceOptions options;
    parseMqttBrokerAddress(option->RemoteBroker(), Mqtt::DefaultPort, options.broker.host,
                           options.broker.port);
    options.prefix = option->RemoteTopic();
    SplitRemoteMeterPath(option->RemoteName(), options.site, options.name);
    option->Free();

    // Connect first: a broker out of reach leaves the window as it was.
    auto source = std::make_unique<MqttLevelSource>(options);
    const Outcome<MeterAccess, QString> started = source->startRemote();
    if (!started) {
        TPublicHelper::MessageBox(
            live->GetLanguages(QStringLiteral("Message.RemoteBrokerUnreachable"),
                               QStringLiteral("Cannot reach the MQTT broker at %1:%2 (%3)."))
                .arg(options.broker.host)
                .arg(options.broker.port)
                .arg(started.reason),
            MB_ICONERROR);
        return false;
    }
    live->Stop();
    live->SetLevelSource(std::move(source));
    return live->Start(); // the source runs already: the window only takes it up
}

bool ShowsRemoteMeter(TfrmBusiness *form)
{
    auto *live = qobject_cast<TfrmRealTimeMeasure *>(form);
    return live && qobject_cast<MqttLevelSource *>(live->Source()) != nullptr;
}

void UseLocalMeter(TfrmBusiness *form)
{
    auto *live = qobject_cast<TfrmRealTimeMeasure *>(form);
    if (live && !live->Measuring() && ShowsRemoteMeter(form))
        live->SetLevelSource(nullptr);
}
