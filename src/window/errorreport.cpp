#include "window/errorreport.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace tav {
namespace {
bool g_showing = false;
} // namespace

bool errorReportShowing() { return g_showing; }

void showErrorReport(QWidget* parent, const QString& message)
{
    if (g_showing)
        return;
    g_showing = true;
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                    QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("ErrorReport"));
    // The report says "OK" whatever the language, not Qt's translation of it.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
    g_showing = false;
}

} // namespace tav
