// The monitor: one window, shown until it is closed.
#include "window/qttranslations.h"
#include "window/tform1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    tav::installQtTranslations(app);
    tav::TForm1 form;
    form.show();
    return app.exec();
}
