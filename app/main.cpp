#include "app/program.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    app::InstallUiFont();
    // Start-up order: the state and its release at program end, then the window, then the
    // message loop until the window closes.
    app::Program program;
    program.Show();
    return application.exec();
}
