#include "launcher_main.h"

#include <new>

#include "exception.h"
#include "host.h"
#include "launch_sequence.h"

int LauncherMain() {
  // Nothing here allocates after a failure: the report of an allocation
  // that failed must not fail the same way and end in std::terminate.
  try {
    return RunLaunchSequence() == LaunchOutcome::Declined ? 1 : 0;
  } catch (const Exception& error) {
    HostServices.ShowFatalReport(error.ClassName(), error.Message().c_str(), error.Address());
  } catch (const std::bad_alloc&) {
    HostServices.ShowFatalReport("Exception", nullptr, nullptr);
  } catch (...) {
    HostServices.ShowFatalReport("Exception", "", nullptr);
  }
  return 1;
}
