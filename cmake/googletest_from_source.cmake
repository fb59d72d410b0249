# The cross build compiles GoogleTest from Debian's sources (package
# googletest) with the board's compiler. Its targets carry the names that
# find_package(GTest) gives the PC build: GTest::gtest, GTest::gtest_main,
# GTest::gmock, GTest::gmock_main.
set(KORVA_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
if(NOT EXISTS ${KORVA_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${KORVA_GOOGLETEST_SOURCE_DIR}: install googletest")
endif()
set(INSTALL_GTEST OFF)
add_subdirectory(${KORVA_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
