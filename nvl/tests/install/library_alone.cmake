# Configures and builds the library alone, in a scratch build, with the
# tests, the tester and the benchmarks off, and with every package but SDL2
# (and Threads, and X11: Debian's SDL2 development package depends on Xlib's,
# and the library places its windows with it; CMake's FindX11 uses
# pkg-config) out of reach: a find_package() of any other fails the
# configure. Then checks what the build holds.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=... -DCXX_COMPILER=... -P library_alone.cmake
foreach(var SOURCE_DIR WORK_DIR C_COMPILER CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "library_alone: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

set(script library_alone)
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

set(unreachable)
foreach(package GTest Qt6 benchmark)
  list(APPEND unreachable -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON)
endforeach()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNVL_WERROR=ON
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DBUILD_TESTING=OFF -DNVL_BUILD_TESTER=OFF -DNVL_BUILD_BENCH=OFF ${unreachable})
run(${CMAKE_COMMAND} --build ${WORK_DIR} -j 2)

file(GLOB_RECURSE libraries RELATIVE ${WORK_DIR} ${WORK_DIR}/*.so*)
message(STATUS "libraries: ${libraries}")
if(NOT libraries MATCHES "nvl/libnvl\\.so\\.1")
  message(FATAL_ERROR "library_alone: no libnvl.so.1 in the build")
endif()
list(FILTER libraries EXCLUDE REGEX "^nvl/libnvl\\.so")
if(libraries)
  message(FATAL_ERROR "library_alone: libraries beside libnvl: ${libraries}")
endif()
foreach(dir tester bench nvl/tests)
  if(EXISTS ${WORK_DIR}/${dir})
    message(FATAL_ERROR "library_alone: ${dir} was configured")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
