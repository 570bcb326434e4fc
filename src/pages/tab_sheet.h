#pragma once

#include <QWidget>

namespace veskor {

// A page of a page set. Hiding a sheet hides what it holds while its tab stays where it is
// (the model pages keep both tabs so the user can always click the other one); hiding the
// tab itself is the page set's business (QTabWidget::setTabVisible).
class TabSheet : public QWidget
{
    Q_OBJECT

public:
    TabSheet(const QString &name, QWidget *parent = nullptr);

    // The pages put their controls here.
    QWidget *content() const { return m_content; }
    void setSheetVisible(bool visible);
    bool isSheetVisible() const { return m_sheetVisible; }

private:
    QWidget *m_content;
    bool m_sheetVisible = true;
};

} // namespace veskor
