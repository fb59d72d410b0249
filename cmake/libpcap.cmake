# libpcap, as the target pcap: on the PC Debian's libpcap-dev; for the board
# the same version built from Debian's source package into this build's
# libpcap/ folder when the build is configured (scripts/board-libpcap; a
# second configure reuses it).
if(CMAKE_CROSSCOMPILING)
  set(board_libpcap ${CMAKE_BINARY_DIR}/libpcap)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/board-libpcap ${board_libpcap}
                  RESULT_VARIABLE board_libpcap_result)
  if(NOT board_libpcap_result EQUAL 0)
    message(FATAL_ERROR "The board's libpcap was not built (scripts/board-libpcap ${board_libpcap})")
  endif()
  add_library(pcap STATIC IMPORTED GLOBAL)
  set_target_properties(pcap PROPERTIES
    IMPORTED_LOCATION ${board_libpcap}/lib/libpcap.a
    INTERFACE_INCLUDE_DIRECTORIES ${board_libpcap}/include)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PCAP REQUIRED IMPORTED_TARGET GLOBAL libpcap)
  add_library(pcap ALIAS PkgConfig::PCAP)
endif()
