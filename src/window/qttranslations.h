#pragma once
// Qt's own texts (the edit fields' context menus, the file and print dialogs,
// standard dialog buttons) in Simplified Chinese, like all of the window's.
class QCoreApplication;

namespace tav {

// Installs Qt's Simplified Chinese translations (qtbase_zh_CN, from Qt's
// translations folder, or the copy built into the Windows program) on `app`,
// whatever the system language; the number
// format stays the user's. Returns false, and changes nothing, where they are
// not installed: Qt's texts then stay English.
bool installQtTranslations(QCoreApplication& app);

} // namespace tav
