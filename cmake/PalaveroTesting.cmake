# One test program per unit; each registers with one line:
#   palavero_add_test(NAME pool_test SOURCES pool_test.cpp LIBS palavero_protocol LABELS protocol)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

function(palavero_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # Chosen once the folder has said everything it links (the name is put in
  # now: a deferred call reads its variables only when it runs).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL palavero_use_test_pch [[${T_NAME}]])")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PALAVERO_SOURCE_DIR=${PROJECT_SOURCE_DIR};PALAVERO_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
