/*
 * Centres a message box on its screen's available area when it is shown, after the base class has
 * fixed its size.
 */
#include "window/centredmessagebox.h"

#include <QScreen>

namespace tav {

void CentredMessageBox::showEvent(QShowEvent* event)
{
    QMessageBox::showEvent(event); // fixes the box's size
    if (const QScreen* s = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}

} // namespace tav
