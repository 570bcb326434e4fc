#include "file_saving.h"

#include "commands/command_codes.h"
#include "files/file_writer.h"
#include "link/link.h"
#include "replay/log_header.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <ctime>
#include <utility>

namespace veskor {

namespace {

ReplaceQuestion &replaceQuestion()
{
    static ReplaceQuestion handler;
    return handler;
}

} // namespace

std::string savedLogHeader(const LinkState &state, const Link &link)
{
    const bool open = link.IsOpen() && !link.IsConnecting();
    return replay::logHeaderLine({VESKOR_VERSION, replay::savedAtText(std::time(nullptr)),
                                  cmd::modelName(cmd::modelOf(state.Hardware)),
                                  open ? link.PortPath() : "none",
                                  open ? replay::lineText(state.Dcb) : "none"});
}

bool confirmHiddenReplace(QWidget *parent, const QString &path)
{
    if (!files::hiddenFromExistenceCheck(QFile::encodeName(path).toStdString()))
        return true;
    if (replaceQuestion())
        return replaceQuestion()(path);
    const QMessageBox::StandardButton answer = QMessageBox::question(
        parent, "Save",
        QString("%1 already exists (a link that cannot be followed). Do you want to replace it?")
            .arg(QFileInfo(path).fileName()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

ReplaceQuestion setReplaceQuestion(ReplaceQuestion handler)
{
    return std::exchange(replaceQuestion(), std::move(handler));
}

QString saveFailedLine(const QString &path, const std::string &reason)
{
    return "Save failed: " + path + ": " + QString::fromStdString(reason);
}

} // namespace veskor
