# Precompiled headers. Parsing Qt's widget headers, or the test framework's,
# is most of the time a fresh build spends on a file that includes them, and
# that is every file of the window layer and every test. A compiler cache
# makes rebuilds cheaper still and cannot reuse compiles that use precompiled
# headers, so a build folder configured with a compiler launcher goes without
# them unless asked.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(palavero_pch_default OFF)
else()
  set(palavero_pch_default ON)
endif()
option(PALAVERO_PCH "Precompile the Qt and test framework headers" ${palavero_pch_default})

set(PALAVERO_QT_PCH_HEADERS
  <QApplication> <QWidget> <QDialog> <QPainter> <QPixmap> <QImage> <QString> <QTimer>
  <QTextDocument> <QTextCursor> <QTextBlock> <QTextLayout> <QScrollBar> <QKeyEvent>)
set(PALAVERO_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <map> <functional> <thread> <chrono>)

# A precompiled header serves only compiles with the same flags, and Qt asks
# for position-independent code where a test program would otherwise be
# position-independent executable code. So there are three: one for the
# libraries that use Qt, one for tests without Qt and one for tests with it,
# each made once by a target of its own and reused by all the others.
if(PALAVERO_PCH)
  set(palavero_pch_source ${PROJECT_BINARY_DIR}/palavero_pch.cpp)
  file(CONFIGURE OUTPUT ${palavero_pch_source} CONTENT "int main() { return 0; }\n")

  if(NOT PALAVERO_PROTOCOL_ONLY)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    add_library(palavero_pch_qt OBJECT ${palavero_pch_source})
    target_link_libraries(palavero_pch_qt PRIVATE Qt6::Widgets)
    target_precompile_headers(palavero_pch_qt PRIVATE ${PALAVERO_QT_PCH_HEADERS})
  endif()

  find_package(GTest REQUIRED)
  find_package(Threads REQUIRED)
  add_executable(palavero_pch_test ${palavero_pch_source})
  target_link_libraries(palavero_pch_test PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(palavero_pch_test PRIVATE ${PALAVERO_TEST_PCH_HEADERS})

  if(NOT PALAVERO_PROTOCOL_ONLY)
    add_executable(palavero_pch_qt_test ${palavero_pch_source})
    target_link_libraries(palavero_pch_qt_test PRIVATE GTest::gtest GTest::gmock Threads::Threads
      Qt6::Widgets)
    target_precompile_headers(palavero_pch_qt_test PRIVATE ${PALAVERO_TEST_PCH_HEADERS}
      ${PALAVERO_QT_PCH_HEADERS})
  endif()
endif()

# Which of Qt `target` links, itself or through what it links: WIDGETS, OTHER
# (a part of Qt without the widgets) or NONE, in `out`.
function(palavero_qt_of target out)
  set(found NONE)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    if(item STREQUAL "Qt6::Widgets")
      set(${out} WIDGETS PARENT_SCOPE)
      return()
    elseif(item MATCHES "^Qt6::")
      set(found OTHER)
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(NOT imported)
      get_target_property(direct ${item} LINK_LIBRARIES)
      if(direct)
        list(APPEND queue ${direct})
      endif()
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND queue ${interface})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A library whose files include Qt's headers.
function(palavero_use_qt_pch target)
  if(PALAVERO_PCH AND TARGET palavero_pch_qt)
    target_precompile_headers(${target} REUSE_FROM palavero_pch_qt)
  endif()
endfunction()

# A test program: the test framework's headers, and Qt's when it links Qt's
# widgets. One that links only other parts of Qt is compiled with Qt's flags
# but without the widgets' headers, so neither fits it.
function(palavero_use_test_pch target)
  if(NOT PALAVERO_PCH)
    return()
  endif()
  palavero_qt_of(${target} qt)
  if(qt STREQUAL "WIDGETS" AND TARGET palavero_pch_qt_test)
    target_precompile_headers(${target} REUSE_FROM palavero_pch_qt_test)
  elseif(qt STREQUAL "NONE")
    target_precompile_headers(${target} REUSE_FROM palavero_pch_test)
  endif()
endfunction()
