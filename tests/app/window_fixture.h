#pragma once

// A fresh main window for each test function, its error boxes collected instead of shown.

#include "app/main_window.h"
#include "fields/error_box.h"

#include <QStringList>
#include <memory>

struct WindowFixture
{
    void start()
    {
        boxes.clear();
        veskor::fields::setErrorBoxHandler([this](const QString &text) { boxes << text; });
        state = std::make_unique<veskor::LinkState>();
        form = std::make_unique<veskor::TForm1>(*state);
    }
    void stop()
    {
        form.reset();
        veskor::fields::setErrorBoxHandler({});
    }

    std::unique_ptr<veskor::LinkState> state;
    std::unique_ptr<veskor::TForm1> form;
    QStringList boxes;
};
