# korvel_add_test(NAME <name> SOURCES <files...> LIBS <libs...> [TIMEOUT <s>] [GUI])
#
# One test executable per module. Every test case becomes its own CTest test
# with a timeout, Qt's offscreen platform, and the paths the tests need. They
# carry the label "local": they need no network beyond loopback, no root and
# no display, so the package build runs them (ctest -L local).
find_package(GTest REQUIRED)
include(GoogleTest)

set(KORVEL_SHARED_TESTDATA "${CMAKE_SOURCE_DIR}/../shared/testdata" CACHE PATH
    "Access files made elsewhere, read in place by the db tests")

function(korvel_add_test)
  cmake_parse_arguments(T "GUI" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_GUI)
    set(main testmain_gui)
  else()
    set(main testmain)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ${main} testsupport GTest::gtest GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
      KORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KORVEL_BINARY_DIR="${CMAKE_BINARY_DIR}"
      KORVEL_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
      KORVEL_SHARED_TESTDATA="${KORVEL_SHARED_TESTDATA}")
  gtest_discover_tests(${T_NAME}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 30
      PROPERTIES TIMEOUT ${T_TIMEOUT}
                 LABELS local
                 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
