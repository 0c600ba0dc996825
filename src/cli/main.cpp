// The tailseek executable: hands the command line to the driver.
#include "driver.hpp"
#include "platform.hpp"

int main(int argc, char** argv) {
  tailseek::Platform& platform = tailseek::native_platform();
  const auto arguments = tailseek::native_arguments(argc, argv);
  tailseek::run_tailseek(platform, arguments);
  return 0;
}
