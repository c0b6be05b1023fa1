#include "meter/ufrmRemoteMeter.h"

#include "forms/uPublic.h"
#include "meter/ufrmRealTimeMeasure.h"
#include "remote/MqttLevelSource.h"
#include "remote/MqttMessages.h"
#include "settings/uOption.h"

#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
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
    setFixedSize(420, 178);

    makeLabel(this, "lblBroker", QStringLiteral("MQTT broker (host:port)"), 16, 20);
    FedtBroker = makeEdit(this, "edtBroker", 190, 16, 210);
    FedtBroker->setPlaceholderText(QStringLiteral("broker.local:1883"));
    makeLabel(this, "lblTopic", QStringLiteral("Topic prefix"), 16, 56);
    FedtTopic = makeEdit(this, "edtTopic", 190, 52, 210);
    makeLabel(this, "lblName", QStringLiteral("Meter name"), 16, 92);
    FedtName = makeEdit(this, "edtName", 190, 88, 210);

    FbtnOk = new QPushButton(QStringLiteral("&Ok"), this);
    FbtnOk->setObjectName(QStringLiteral("btnOk"));
    FbtnOk->setGeometry(240, 136, 75, 25);
    FbtnOk->setDefault(true);
    FbtnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    FbtnCancel->setObjectName(QStringLiteral("btnCancel"));
    FbtnCancel->setGeometry(325, 136, 75, 25);
    connect(FbtnOk, &QPushButton::clicked, this, &TfrmRemoteMeter::btnOkClick);
    connect(FbtnCancel, &QPushButton::clicked, this, &TfrmRemoteMeter::btnCancelClick);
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

bool TfrmRemoteMeter::CheckInput()
{
    QString host;
    int port = 0;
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
                      "The topic prefix may not be empty and may not hold \"+\", \"#\" or an empty level.");
    if (!isMqttTopicSafeName(FedtName->text().trimmed()))
        return refuse(FedtName, "Message.RemoteNameInvalid",
                      "The meter name may hold only letters, digits, \"-\" and \"_\".");
    return true;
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
    setModalResult(mrOk);
}

void TfrmRemoteMeter::btnCancelClick()
{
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
    options.name = option->RemoteName();
    option->Free();

    // Connect first: a broker out of reach leaves the window as it was.
    auto source = std::make_unique<MqttLevelSource>(options);
    if (source->start() != MeterAccess::Ok) {
        TPublicHelper::MessageBox(
            live->GetLanguages(QStringLiteral("Message.RemoteBrokerUnreachable"),
                               QStringLiteral("Cannot reach the MQTT broker at %1:%2 (%3)."))
                .arg(options.broker.host)
                .arg(options.broker.port)
                .arg(source->lastError()),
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
