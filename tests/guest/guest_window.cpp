// The real window on a port of the guest: types the port into the selector, presses "Connect"
// for the model given, and prints the boxes it raised and its log, as "box: ..." and
// "log: ..." lines for the check script.
//
//   guest_window PORT VT-5120|VT-5340
#include "app/log_view.h"
#include "app/main_window.h"
#include "fields/error_box.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 3
        || (std::strcmp(argv[2], "VT-5120") != 0 && std::strcmp(argv[2], "VT-5340") != 0)) {
        std::fprintf(stderr, "usage: guest_window PORT VT-5120|VT-5340\n");
        return 2;
    }
    QApplication app(argc, argv);
    QStringList boxes;
    veskor::fields::setErrorBoxHandler([&](const QString &text) { boxes << text; });
    veskor::LinkState state;
    veskor::TForm1 form(state);
    if (std::strcmp(argv[2], "VT-5120") == 0)
        form.SelectHardware(1);
    form.ComboBox1->setEditText(QString::fromLocal8Bit(argv[1]));
    form.Button1->click();
    // What a connect does next (the log, a box) reaches the window through its event loop.
    QEventLoop loop;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("button: %s\n", form.Button1->text().toUtf8().constData());
    for (const QString &box : boxes)
        std::printf("box: %s\n", box.toUtf8().constData());
    for (const QString &line : form.Memo1->toPlainText().split('\n'))
        std::printf("log: %s\n", line.toUtf8().constData());
    veskor::fields::setErrorBoxHandler({});
    return 0;
}
