#include "window/qttranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace tav {

bool installQtTranslations(QCoreApplication& app)
{
    // Qt's own folder where Qt is installed (Debian's qt6-translations-l10n);
    // the copy built into the program otherwise (the Windows build, whose Qt
    // is linked in and has no folder on the user's machine).
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        && !translator->load(QStringLiteral("qtbase_zh_CN"), QStringLiteral(":/translations"))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace tav
