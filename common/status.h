// The exit statuses every command of the system ends with.
#pragma once

constexpr int statusclean = 0; // the work was done and nothing went wrong
constexpr int statusreported = 1; // the work was done, but something was reported
constexpr int statusended = 2; // the run ended early, or its output was lost
