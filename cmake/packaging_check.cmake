# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE): Debian
# packages install under /usr, with the library in the multiarch directory
# that GNUInstallDirs chooses only for that prefix, and hold no sanitizer
# builds.
if(NOT CPACK_NVL_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "cpack: this tree is configured for ${CPACK_NVL_INSTALL_PREFIX}; packages are made from "
                      "a tree configured with -DCMAKE_INSTALL_PREFIX=/usr (scripts/package does that)")
endif()
if(CPACK_NVL_SANITIZE)
  message(FATAL_ERROR "cpack: this tree is built with sanitizers (NVL_SANITIZE); packages are not")
endif()
