// Runs the window tests inside one QApplication, headless by default.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "shell/application_setup.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  formdig::SetUpApplication();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
