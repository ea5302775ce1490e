# Tests of the handle-level library: handles, errors, formats, surfaces,
# consoles and modes through the public operations, plus the install test.
# (Sanitizer options come from scripts/test.)

# core_<name>_test.cpp -> core_<name>_test, one CTest case per GoogleTest case.
function(nvl_core_test name)
  cmake_parse_arguments(arg "" "" "SOURCES" ${ARGN})
  add_executable(core_${name}_test core_${name}_test.cpp ${arg_SOURCES})
  target_link_libraries(core_${name}_test PRIVATE nvl_internal GTest::gtest_main Threads::Threads)
  gtest_discover_tests(core_${name}_test
    TEST_PREFIX core_${name}.
    PROPERTIES ENVIRONMENT SDL_VIDEODRIVER=offscreen LABELS core
    DISCOVERY_TIMEOUT 60)
endfunction()

nvl_core_test(misuse)
nvl_core_test(objects)
nvl_core_test(errors)
nvl_core_test(handles)
nvl_core_test(copy)
# The converter is internal to the library, so its test compiles it in.
nvl_core_test(convert SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/../src/convert.cpp)
nvl_core_test(trace)
nvl_core_test(oom)
nvl_core_test(latency)

# Install into a temporary prefix and build a C program against it. In the
# sanitizer build the program gets the same sanitizer flags, since the
# library then needs their runtime first in the process.
set(NVL_INSTALL_TEST_FLAGS "")
if(NVL_SANITIZE)
  set(NVL_INSTALL_TEST_FLAGS "-fsanitize=address,undefined -fno-omit-frame-pointer")
endif()
add_test(NAME core_install.PkgConfigAndFindPackage
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-test
          -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/install -DC_COMPILER=${CMAKE_C_COMPILER}
          "-DEXTRA_FLAGS=${NVL_INSTALL_TEST_FLAGS}" -P ${CMAKE_CURRENT_SOURCE_DIR}/install/install_test.cmake)
set_tests_properties(core_install.PkgConfigAndFindPackage PROPERTIES
  ENVIRONMENT SDL_VIDEODRIVER=offscreen LABELS core TIMEOUT 300)
