/*
 * Shows error texts through a replaceable handler, falling back to a message box while none is
 * set; setErrorBoxHandler hands back the previous handler so that a caller can reinstall it.
 */
#include "error_box.h"

#include <QMessageBox>
#include <utility>

namespace veskor::fields {

namespace {

ErrorBoxHandler &installedHandler()
{
    static ErrorBoxHandler handler;
    return handler;
}

void showMessageBox(const QString &text)
{
    auto *box
        = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Error"), text, QMessageBox::Ok);
    // Nothing else keeps the box: show() returns at once and closing it deletes it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

} // namespace

void ShowErrorBox(const QString &text)
{
    if (const ErrorBoxHandler &handler = installedHandler())
        handler(text);
    else
        showMessageBox(text);
}

ErrorBoxHandler setErrorBoxHandler(ErrorBoxHandler handler)
{
    return std::exchange(installedHandler(), std::move(handler));
}

void ShowConversionError(const QString &text)
{
    ShowErrorBox(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

} // namespace veskor::fields
