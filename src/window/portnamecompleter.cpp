/*
 * Offers names from a source function as a case-sensitive contains-match popup on a line edit. An
 * event filter installed on the edit reloads the list from the source when the edit takes focus,
 * and the constructor loads it once at the start.
 */
#include "window/portnamecompleter.h"

#include <QEvent>
#include <QLineEdit>
#include <QStringListModel>

namespace tav {

PortNameCompleter::PortNameCompleter(QLineEdit* edit, Source source)
    : QCompleter(edit), m_edit(edit), m_model(new QStringListModel(this)), m_source(std::move(source))
{
    setModel(m_model);
    setCaseSensitivity(Qt::CaseSensitive); // device names are
    setFilterMode(Qt::MatchContains);      // "USB" finds ttyUSB0 and by-id names
    setCompletionMode(QCompleter::PopupCompletion);
    refresh();
    edit->setCompleter(this);
    edit->installEventFilter(this);
}

void PortNameCompleter::refresh()
{
    // Without a source the list is empty.
    m_model->setStringList(m_source ? m_source() : QStringList());
}

QStringList PortNameCompleter::names() const
{
    return m_model->stringList();
}

bool PortNameCompleter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::FocusIn)
        refresh();
    // Passing the event on keeps QCompleter's own popup handling.
    return QCompleter::eventFilter(watched, event);
}

} // namespace tav
