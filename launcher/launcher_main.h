// The launcher's whole life: the launch sequence, and the one place where a
// failure becomes the fatal-error report.
#pragma once

// Runs the launch sequence; answers the exit code: 0 when the installer was
// started, 1 when the user declined its elevation prompt (no report) or
// after the fatal-error report, which is shown for every failure, memory
// running out included, without allocating.
int LauncherMain();
