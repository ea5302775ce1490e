# Tests of the handle-level library: handles, errors, formats, surfaces,
# consoles and modes through the public operations, plus the install test.
# (Sanitizer options come from scripts/test.)

# core_<name>_test.cpp -> core_<name>_test on the tests' build of the library
# (or, with OBJECTS, on its objects: white-box tests of its internals), one
# CTest case per GoogleTest case.
function(nvl_core_test name)
  cmake_parse_arguments(arg "OBJECTS" "" "" ${ARGN})
  add_executable(core_${name}_test core_${name}_test.cpp)
  if(arg_OBJECTS)
    target_link_libraries(core_${name}_test PRIVATE nvl_objects)
  else()
    target_link_libraries(core_${name}_test PRIVATE nvl_internal)
  endif()
  target_link_libraries(core_${name}_test PRIVATE GTest::gtest_main Threads::Threads)
  target_include_directories(core_${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/testkit)  # text.hpp
  nvl_add_test(core_${name} GTEST core_${name}_test LABELS core)
endfunction()

nvl_core_test(misuse)
nvl_core_test(objects)
nvl_core_test(errors)
nvl_core_test(handles)
nvl_core_test(copy)
nvl_core_test(convert OBJECTS)
nvl_core_test(trace)
nvl_core_test(oom)
nvl_core_test(latency)
# nvl.h's promises; its key codes are checked against SDL's header, its
# version against the project's.
nvl_core_test(header)
target_link_libraries(core_header_test PRIVATE SDL2::SDL2)
target_compile_definitions(core_header_test PRIVATE NVL_PROJECT_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  NVL_PROJECT_VERSION_MINOR=${PROJECT_VERSION_MINOR} NVL_PROJECT_VERSION_PATCH=${PROJECT_VERSION_PATCH})

# Install into a temporary prefix, check its exports and build a C program
# against it. In the
# sanitizer build the program gets the same sanitizer flags, since the
# library then needs their runtime first in the process.
set(NVL_INSTALL_TEST_FLAGS "")
if(NVL_SANITIZE)
  set(NVL_INSTALL_TEST_FLAGS "-fsanitize=address,undefined -fno-omit-frame-pointer")
endif()
nvl_add_test(core_install.PkgConfigAndFindPackage
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-test
          -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/install -DC_COMPILER=${CMAKE_C_COMPILER}
          -DOPERATIONS=${PROJECT_SOURCE_DIR}/nvl/src/core/operations.def -DNM=${CMAKE_NM}
          "-DEXTRA_FLAGS=${NVL_INSTALL_TEST_FLAGS}" -P ${CMAKE_CURRENT_SOURCE_DIR}/install/install_test.cmake
  LABELS core TIMEOUT 300)

# The library alone, with only SDL2 (in the normal build: the sanitizers
# change nothing in what is configured).
if(NOT NVL_SANITIZE)
  nvl_add_test(core_install.LibraryAlone
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/library-alone
            -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/install/library_alone.cmake
    LABELS core TIMEOUT 600)
endif()
