// SPDX-License-Identifier: MIT
#include "gui/program.h"

#include <QApplication>

#include <gtest/gtest.h>

// One QApplication for the whole test program, on the offscreen platform: the tests drive
// real widgets without a display.
int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    gui::InstallUiFont();
    return RUN_ALL_TESTS();
}
