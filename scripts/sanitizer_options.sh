# The sanitizers' run-time options for the asan and tsan builds' tests;
# sourced by scripts/sanitize.sh and scripts/test.sh, not run.
# allocator_may_return_null lets the tests that make malloc fail on purpose
# (an 8 TiB file buffer) see a null pointer instead of a sanitizer stop.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:strict_string_checks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=report_objects=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1
