# One bounded fuzz run for ctest: starts from the seeds in a fresh folder of what it finds, so that
# neither the seeds change nor finds from earlier runs pile up and slow the next run's start.
#   cmake -DFUZZER=exe -DFOUND=dir -DSEEDS=dir -P RunFuzz.cmake
file(REMOVE_RECURSE "${FOUND}")
file(MAKE_DIRECTORY "${FOUND}")
execute_process(COMMAND "${FUZZER}" -runs=200000 -max_total_time=15 -timeout=10 -rss_limit_mb=2048 "${FOUND}"
                        "${SEEDS}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed: ${result}")
endif()
