# kelvara_library(<name> DIR <dir> [PUBLIC_LIBS ...])
# One static library per source folder, from every .cpp and .qrc directly in it.
# Headers are included as "folder/File.h" relative to src/.
function(kelvara_library name)
  cmake_parse_arguments(K "" "DIR" "PUBLIC_LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${K_DIR}/*.cpp ${K_DIR}/*.h ${K_DIR}/*.qrc)
  if(NOT _srcs MATCHES "\\.cpp")
    # A folder whose code has not been written yet still forms a (empty) library.
    set(_empty ${PROJECT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_empty} "// no sources yet\n")
    list(APPEND _srcs ${_empty})
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(${name} PUBLIC ${K_PUBLIC_LIBS})
endfunction()

# kelvara_tests(<folder> LIBS ... [GUI])
# Every tests/<folder>/test_*.cpp becomes its own executable <folder>_<name>, so a
# change to one test file rebuilds one executable. Tests are labelled with the folder
# (ctest -L core). GUI tests get a main that creates a QApplication and run offscreen.
function(kelvara_tests folder)
  cmake_parse_arguments(K "GUI" "" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(_t IN LISTS _tests)
    get_filename_component(_n ${_t} NAME_WE)
    string(REGEX REPLACE "^test_" "" _n ${_n})
    set(_exe ${folder}_${_n})
    add_executable(${_exe} ${_t})
    set_target_properties(${_exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    target_include_directories(${_exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${_exe} PRIVATE
      KELVARA_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
      KELVARA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      KELVARA_BIN_DIR="${KELVARA_BIN_DIR}")
    if(K_GUI)
      target_link_libraries(${_exe} PRIVATE ${K_LIBS} kelvara_qt_test_main GTest::gtest Qt6::Test)
    else()
      target_link_libraries(${_exe} PRIVATE ${K_LIBS} GTest::gtest_main GTest::gmock)
    endif()
    gtest_discover_tests(${_exe}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${folder}
                 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${PROJECT_BINARY_DIR}/xdg-runtime"
                 TIMEOUT 300)
  endforeach()
endfunction()

# Third-party libraries that come through pkg-config.
macro(kelvara_find_pkg var module)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${module})
endmacro()
