#include "main_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <exception>

namespace {

// The connection data live as long as the program; the window is built on them.
veskor::LinkState TheLinkState;

// The program ends right after this box, so unlike every other box it waits for the user.
void showException(const QString &message)
{
    QMessageBox::critical(nullptr, QStringLiteral("Error"), message);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    try {
        veskor::TForm1 form(TheLinkState);
        const QRect screen = form.screen()->availableGeometry();
        form.move(screen.center() - form.rect().center());
        form.show();
        QApplication::exec();
    } catch (const std::exception &e) {
        showException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showException(QString());
    }
    return 0;
}
