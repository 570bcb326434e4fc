#include "about_box.h"

#include "about_links.h"
#include "fields/child.h"
#include "pages/page_widgets.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace veskor {

using pages::named;

namespace {

void openPage(const char *address)
{
    // Whether a browser could be started is not reported: the box has nothing to offer then.
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(address)));
}

} // namespace

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent)
{
    setObjectName("AboutBox");
    setWindowTitle("About Veskor");
    setModal(false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // A raised panel set into a lowered frame; Panel1 is the outer one.
    Panel1 = named(child<QFrame>(this), "Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto *inner = child<QFrame>(Panel1);
    inner->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto *panelLayout = child<QVBoxLayout>(Panel1);
    panelLayout->setContentsMargins(1, 1, 1, 1);
    panelLayout->addWidget(inner);

    Label1
        = named(child<QLabel>(QStringLiteral("Бесплатная программа, демонстрирующая общие"), inner),
                "Label1");
    Label2 = named(child<QLabel>(QStringLiteral("возможности шлюзов"), inner), "Label2");
    Label3 = makeLink(QStringLiteral("VT-5120"), "Label3");
    Label7 = named(child<QLabel>(QStringLiteral("и"), inner), "Label7");
    Label8 = makeLink(QStringLiteral("VT-5340"), "Label8");
    Label5 = makeLink(QString::fromLatin1(about::kHomePageText), "Label5");
    // "v.2.1.Duo": the project's version (CMakeLists.txt, the one place it is kept) in the box's
    // own form.
    Label6 = named(child<QLabel>(QStringLiteral("v." VESKOR_VERSION ".Duo"), inner), "Label6");
    for (QLabel *link : {Label3, Label8, Label5})
        link->setParent(inner);

    auto *sentence = child<QHBoxLayout>();
    sentence->setSpacing(inner->fontMetrics().horizontalAdvance(u' '));
    sentence->addWidget(Label2);
    sentence->addWidget(Label3);
    sentence->addWidget(Label7);
    sentence->addWidget(Label8);
    sentence->addStretch();

    auto *text = child<QVBoxLayout>(inner);
    text->setSpacing(2);
    text->addWidget(Label1);
    text->addLayout(sentence);
    text->addSpacing(12);
    text->addWidget(Label5, 0, Qt::AlignHCenter);
    text->addSpacing(12);
    text->addWidget(Label6, 0, Qt::AlignLeft);

    OKButton = named(child<QPushButton>(QStringLiteral("OK"), this), "OKButton");
    OKButton->setDefault(true);

    auto *box = child<QVBoxLayout>(this);
    box->addWidget(Panel1);
    box->addWidget(OKButton, 0, Qt::AlignHCenter);
    // A dialog frame that cannot be resized.
    box->setSizeConstraint(QLayout::SetFixedSize);

    pages::connectEach(this, &QAbstractButton::clicked, {{OKButton, &TAboutBox::OKButtonClick}});
}

QLabel *TAboutBox::makeLink(const QString &text, const char *name)
{
    auto *label = named(child<QLabel>(text, this), name);
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    label->setPalette(palette);
    // The hand shows while the mouse is over a link.
    label->setCursor(Qt::PointingHandCursor);
    label->installEventFilter(this);
    return label;
}

bool TAboutBox::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        auto *label = qobject_cast<QLabel *>(watched);
        // A click is a release over the link that was pressed there.
        if (label && mouse->button() == Qt::LeftButton
            && label->rect().contains(mouse->position().toPoint())) {
            if (label == Label3)
                Label3Click();
            else if (label == Label8)
                Label8Click();
            else if (label == Label5)
                Label5Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutBox::showEvent(QShowEvent *event)
{
    // Centred on the screen when first shown; afterwards it stays where the user put it.
    if (!m_placed) {
        if (const QScreen *s = screen())
            move(s->availableGeometry().center() - rect().center());
        m_placed = true;
    }
    QDialog::showEvent(event);
}

void TAboutBox::OKButtonClick()
{
    // Hidden, not destroyed: the Help menu shows the same box again.
    close();
}

void TAboutBox::Label3Click()
{
    openPage(about::kVt5120PageUrl);
}

void TAboutBox::Label8Click()
{
    openPage(about::kVt5340PageUrl);
}

void TAboutBox::Label5Click()
{
    openPage(about::kHomePageUrl);
}

} // namespace veskor
