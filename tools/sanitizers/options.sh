# The sanitizers' settings for every program of a sanitized build (the test
# programs, the journeys' program, the demo server and every child process
# they start), sourced by scripts/test --sanitize and by run-journey.
# Undefined behaviour ends the program like a memory fault; LeakSanitizer
# runs at each exit and skips what lsan.supp names.
sanitizers_folder="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$sanitizers_folder/lsan.supp:print_suppressions=0"
unset sanitizers_folder
