#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace veskor {

// "About Veskor": what the program is for, its version, and links to the gateways' pages and
// the home page. One instance lives as long as the main window; it is shown without being
// modal, and "OK" (or Enter, or the frame's close button) hides it again.
class TAboutBox : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutBox(QWidget *parent = nullptr);

    QFrame *Panel1;
    QLabel *Label1, *Label2, *Label3, *Label7, *Label8, *Label5, *Label6;
    QPushButton *OKButton;

public slots:
    void OKButtonClick();
    void Label3Click();
    void Label8Click();
    void Label5Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QLabel *makeLink(const QString &text, const char *name);

    bool m_placed = false;
};

} // namespace veskor
