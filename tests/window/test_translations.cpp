// Qt's own texts in Simplified Chinese once the program has installed Qt's
// translations, while the window's two message boxes keep their "OK".
#include "window/errorreport.h"
#include "window/filedialog.h"
#include "window/qttranslations.h"
#include "window/tform1.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// The translator stays for the whole run, as in the program.
class QtTexts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(tav::installQtTranslations(*qApp)); }
};

QStringList texts(const QList<QAction*>& actions)
{
    QStringList out;
    for (const QAction* a : actions)
        if (!a->isSeparator())
            out << a->text().section(QLatin1Char('\t'), 0, 0); // without the shortcut
    return out;
}

QStringList buttonTexts(const QWidget* w)
{
    QStringList out;
    for (const QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (!b->text().isEmpty())
            out << b->text();
    return out;
}

// Runs `inspect` on the modal box or dialog that `open` shows, then closes it.
void whileModal(const std::function<void()>& open, const std::function<void(QWidget*)>& inspect)
{
    bool seen = false;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        seen = true;
        inspect(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    });
    open();
    EXPECT_TRUE(seen);
}

TEST_F(QtTexts, EditFieldContextMenuIsChinese)
{
    QLineEdit edit(QStringLiteral("25.0"));
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    EXPECT_EQ(texts(menu->actions()),
        (QStringList { QStringLiteral("撤消(&U)"), QStringLiteral("重做(&R)"), QStringLiteral("剪切(&T)"),
            QStringLiteral("复制(&C)"), QStringLiteral("粘贴(&P)"), QStringLiteral("删除"), QStringLiteral("全选") }));
}

TEST_F(QtTexts, FileDialogsAreChinese)
{
    for (const auto kind : { tav::FileDialog::Kind::Save, tav::FileDialog::Kind::Open }) {
        tav::FileDialog dialog(kind);
        dialog.FileName = QStringLiteral("*.csv");
        whileModal([&] { dialog.Execute(nullptr); },
            [&](QWidget* modal) {
                ASSERT_NE(qobject_cast<QFileDialog*>(modal), nullptr);
                const QStringList buttons = buttonTexts(modal->findChild<QDialogButtonBox*>());
                EXPECT_TRUE(buttons.contains(
                    kind == tav::FileDialog::Kind::Save ? QStringLiteral("保存(&S)") : QStringLiteral("打开(&O)")))
                    << buttons.join(QLatin1Char('|')).toStdString();
                EXPECT_TRUE(buttons.contains(QStringLiteral("取消"))) << buttons.join(QLatin1Char('|')).toStdString();
            });
    }
}

TEST_F(QtTexts, StandardButtonsAreChineseButTheWindowsBoxesSayOK)
{
    QMessageBox plain(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Ok);
    EXPECT_EQ(plain.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));

    tav::Unit1 = {};
    tav::TForm1 form;
    const auto okOf = [](QWidget* modal, const char* name) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->objectName(), QLatin1String(name));
        EXPECT_EQ(buttonTexts(box), QStringList { QStringLiteral("OK") });
    };

    // The open button's box for a port that cannot be opened.
    form.Edit1->setText(QStringLiteral("/nonexistent/ttyUSB9"));
    whileModal([&] { form.Button2Click(); }, [&](QWidget* m) { okOf(m, "OpenFailedMessage"); });

    // The default error report for an error that escapes a handler.
    whileModal([&] { tav::runHandler(&form, [] { throw std::runtime_error("Device not opened."); }); },
        [&](QWidget* m) { okOf(m, "ErrorReport"); });
}

} // namespace
