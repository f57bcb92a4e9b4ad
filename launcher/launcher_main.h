// The launcher's whole life: the launch sequence, and the one place where a
// failure becomes the fatal-error report.
#pragma once

// Runs the launch sequence; answers the exit code:
//   0  the installer was started, by this launcher or, when this one waited
//      for another launcher of the same kit and found it all staged, by that
//      one (this one then starts nothing and shows nothing);
//   1  the user declined the installer's elevation prompt (no report), or
//      after the fatal-error report, which is shown for every failure,
//      memory running out included, without allocating.
int LauncherMain();
