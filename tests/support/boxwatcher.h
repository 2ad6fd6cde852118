#pragma once
// Modal message boxes as the operator meets them: each one recorded (its
// texts, icon, buttons, the window's caption at the time) and closed with
// its OK button after a while.
#include "window/tform1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tavtest {

// Watches for modal message boxes, also inside the nested loop of a box
// shown by a handler, records each one and closes it with its OK button once
// it has been on screen for `hold`.
class BoxWatcher {
public:
    struct Seen {
        QString objectName, title, text, buttonText, caption;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        QPoint centre, screenCentre;
    };

    BoxWatcher(const tav::TForm1& form, std::chrono::milliseconds hold = std::chrono::milliseconds(0))
        : m_form(form), m_hold(hold)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(5);
    }

    std::vector<Seen> seen;
    int mostOnScreen = 0;

private:
    void poll()
    {
        int onScreen = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) && w->isVisible())
                ++onScreen;
        mostOnScreen = std::max(mostOnScreen, onScreen);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (!box->property("watched").toBool()) {
            box->setProperty("watched", true);
            m_since.start();
            Seen s;
            s.objectName = box->objectName();
            s.title = box->windowTitle();
            s.text = box->text();
            s.icon = box->icon();
            s.buttons = static_cast<int>(box->buttons().size());
            s.buttonText = box->buttons().value(0) ? box->buttons().value(0)->text() : QString();
            s.caption = m_form.Button2->text();
            s.centre = box->frameGeometry().center();
            s.screenCentre = box->screen()->availableGeometry().center();
            seen.push_back(s);
        }
        if (m_since.elapsed() >= m_hold.count())
            box->button(QMessageBox::Ok)->click();
    }

    const tav::TForm1& m_form;
    std::chrono::milliseconds m_hold;
    QTimer m_timer;
    QElapsedTimer m_since;
};

} // namespace tavtest
