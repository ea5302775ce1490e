# Installs the built library into a fresh prefix and builds a C program
# against the installed tree only, twice: with pkg-config and with
# find_package(nvl). Both are run.
# The installed library must export the operations of the list and nothing
# else.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DC_COMPILER=...
#         -DOPERATIONS=.../operations.def -DNM=... -DEXTRA_FLAGS="..." -P install_test.cmake
foreach(var BUILD_DIR WORK_DIR SOURCE_DIR C_COMPILER OPERATIONS NM)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_test: ${var} is not set")
  endif()
endforeach()
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

set(script install_test)
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

# The library and its development files (the libnvl1 and libnvl-dev packages).
foreach(component nvl nvl-dev)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component ${component})
endforeach()

# What is installed, and what is not.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
message(STATUS "installed: ${installed}")
foreach(pattern "include/nvl.h$" "libnvl.so$" "libnvl.so.1$" "pkgconfig/nvl.pc$" "cmake/nvl/nvlConfig.cmake$"
                "cmake/nvl/nvlTargets.cmake$")
  set(found ${installed})
  list(FILTER found INCLUDE REGEX "${pattern}")
  if(NOT found)
    message(FATAL_ERROR "install_test: nothing installed matches ${pattern}")
  endif()
endforeach()
if(installed MATCHES "nvl_internal")
  message(FATAL_ERROR "install_test: the test hooks' header was installed")
endif()

# Its exports: the defined dynamic symbols of libnvl.so.1, against the list.
file(GLOB_RECURSE so_file ${prefix}/*/libnvl.so.1)
run(${NM} -D --defined-only --format=just-symbols ${so_file})
string(REGEX MATCHALL "[^\n]+" exported "${out}")
list(SORT exported)
file(STRINGS ${OPERATIONS} lines REGEX "^NVL_OPERATION\\(")
set(listed)
foreach(line ${lines})
  string(REGEX REPLACE "^NVL_OPERATION\\(([A-Za-z0-9_]+),.*" "\\1" name "${line}")
  list(APPEND listed ${name})
endforeach()
list(SORT listed)
list(LENGTH listed count)
if(count EQUAL 0 OR NOT exported STREQUAL listed)
  message(FATAL_ERROR "install_test: libnvl.so.1 exports\n  ${exported}\nnot the ${count} operations\n  ${listed}")
endif()
message(STATUS "exports: the ${count} operations")

# pkg-config, as an outside Makefile would use it.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB_RECURSE pc_file ${prefix}/*/nvl.pc)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(${PKG_CONFIG} --cflags --libs nvl)
separate_arguments(pc_flags UNIX_COMMAND "${out}")
run(${PKG_CONFIG} --variable=libdir nvl)
string(STRIP "${out}" libdir)
run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror -pedantic ${extra} ${SOURCE_DIR}/consumer.c -o ${WORK_DIR}/consumer
    ${pc_flags} -Wl,-rpath,${libdir})
run(${WORK_DIR}/consumer)
message(STATUS "pkg-config build: ${out}")

# find_package(nvl) from a CMake project.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/cmake-build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${EXTRA_FLAGS} -Wall -Wextra -Werror"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer)
message(STATUS "find_package build: ${out}")
file(REMOVE_RECURSE ${WORK_DIR})
