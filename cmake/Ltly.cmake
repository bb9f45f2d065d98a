# Helpers shared by the project's CMake files.

set(LTLY_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# A GUI-subsystem program (WinMain).
function(ltly_windows_program name)
    set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ON)
    target_link_options(${name} PRIVATE -municode)
endfunction()

# A test program: GoogleTest plus the test-support library, run by CTest through Wine.
# One program per area keeps Wine start-ups few.
function(ltly_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ltly_testsupport ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 600)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
