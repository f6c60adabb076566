#pragma once
// Where the test programs find their fixtures and the programs they start.
// The values come from one source file that CMake writes into the build folder
// (test_paths.cpp), not from compiler flags, so every other test source
// compiles to the same object in any checkout and the compiler cache can share
// it between them.

namespace vtrv::test::paths {

const char* data();            // tests/data
const char* helper();          // vitrova_test_helper
const char* executable();      // the vitrova program
const char* history_writer();  // vitrova_history_writer
const char* batch_runner();    // vitrova_batch_runner
const char* catalogue_writer();  // vitrova_catalogue_writer

}  // namespace vtrv::test::paths

#define VITROVA_TEST_DATA (::vtrv::test::paths::data())
#define VITROVA_TEST_HELPER (::vtrv::test::paths::helper())
#define VITROVA_EXECUTABLE (::vtrv::test::paths::executable())
#define VITROVA_HISTORY_WRITER (::vtrv::test::paths::history_writer())
#define VITROVA_BATCH_RUNNER (::vtrv::test::paths::batch_runner())
#define VITROVA_CATALOGUE_WRITER (::vtrv::test::paths::catalogue_writer())
