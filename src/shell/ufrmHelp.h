#pragma once
// The Help window: where to report problems, and a link to the manual "help.pdf" beside the
// program when it is installed.
#include "forms/ufrmBusiness.h"

class QLabel;
class QPushButton;
class LinkLabel;

class TfrmHelp : public TfrmBusiness
{
    Q_OBJECT
public:
    explicit TfrmHelp(QWidget *AOwner = nullptr, QWidget *ADockParent = nullptr);

    // What a click on the labels does: mail the support address; open "help.pdf" if it
    // exists at that moment.
    void lblEMailClick();
    void lblHelpClick();

protected:
    void FormCreate() override;

private:
    QLabel *imgHelp;
    QLabel *lblPrompt;
    LinkLabel *lblEMail;
    LinkLabel *lblHelp;
    QPushButton *btnClose;
};
