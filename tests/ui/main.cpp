#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // A test that closes its window may leave a job running on its thread (a
  // preview render, a save), as a user who closes the program does. The program
  // then ends without running static destructors, which such a job may still
  // be using (the startup's finish), and so does this test program; the leak
  // check that exit would have run is run here.
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
