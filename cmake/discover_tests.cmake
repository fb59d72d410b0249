# One ctest test for each test of a googletest program, in the PC build and
# in the board's build alike (there the program runs under qemu-user, through
# the target's CROSSCOMPILING_EMULATOR). The list is taken when ctest runs,
# not at build time. A test's name is the one googletest gives it, without
# the printed value of its parameter: the table rows name themselves, and a
# printed value may hold addresses that change from run to run, which would
# give the same test another name each time.
function(korva_discover_tests target)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES ${ARGN})
endfunction()
