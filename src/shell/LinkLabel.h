#pragma once
// A label that acts as a link: a pointing-hand cursor, blue and underlined while the pointer
// is over it, and a clicked signal.
#include <QLabel>

class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LinkLabel(QWidget *parent = nullptr);
    bool isHot() const { return FHot; }

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setHot(bool hot);
    bool FHot = false;
};
