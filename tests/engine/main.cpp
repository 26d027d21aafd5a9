/*
 * Runs the engine's tests, then has LibreOffice open the native results.
 */
#include "engine_fixture.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new docmill::testing::TLibreOfficeCheck);
  return RUN_ALL_TESTS();
}
