# The call log's cost to the colour bars: the tester's frame loop on the real
# library with the log closed and open, against the tester without it.
# Built with everything, run by hand (prints figures):
#   QT_QPA_PLATFORM=offscreen SDL_VIDEODRIVER=offscreen build/<dir>/bench/calllog_bench
#   testkit/with-xvfb.sh build/<dir>/bench/calllog_bench
# It measures the tester itself, so it is built with the tester.
if(NVL_BUILD_TESTER)
  add_executable(calllog_bench_plain ${CMAKE_CURRENT_LIST_DIR}/calllog_bench.cpp)
  target_link_libraries(calllog_bench_plain PRIVATE tester_form nvl)
  add_executable(calllog_bench ${CMAKE_CURRENT_LIST_DIR}/calllog_bench.cpp)
  target_link_libraries(calllog_bench PRIVATE tester_calllog tester_form nvl)
  target_compile_definitions(calllog_bench PRIVATE CALLLOG_BENCH_WRAPPED
                             CALLLOG_BENCH_PLAIN="$<TARGET_FILE:calllog_bench_plain>")
  add_dependencies(calllog_bench calllog_bench_plain)
endif()
