// SPDX-License-Identifier: MIT
#include "gui/program.h"

#include <QApplication>

#include <gtest/gtest.h>

// One QApplication on the offscreen platform: a test puts the window beside a command-line run
// on the same folder.
int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    gui::InstallUiFont();
    return RUN_ALL_TESTS();
}
