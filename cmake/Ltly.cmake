# Helpers shared by the project's CMake files.

set(LTLY_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# A GUI-subsystem program (WinMain).
function(ltly_windows_program name)
    set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ON)
    target_link_options(${name} PRIVATE -municode)
endfunction()

# A test program: GoogleTest plus the test-support library, run by CTest through Wine.
# One program per area keeps Wine start-ups few.
# SCREENS "<w>x<h>/<dpi>/<PocketPC|Smartphone>"...: a screen test, run once on each device screen
# (tools/wine-run --device) as <name>_<w>x<h>_<dpi>_<platform>. Every screen's desktop lies at
# the X screen's corner, so screen tests take one lock and run one at a time.
function(ltly_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;SCREENS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ltly_testsupport ${T_LIBS})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 600)
    endif()
    if(NOT T_SCREENS)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
        return()
    endif()
    foreach(screen ${T_SCREENS})
        string(REGEX MATCH "^([0-9]+x[0-9]+)/([0-9]+)/(PocketPC|Smartphone)$" ok "${screen}")
        if(NOT ok)
            message(FATAL_ERROR "ltly_add_test(${name}): bad screen ${screen}")
        endif()
        set(test ${name}_${CMAKE_MATCH_1}_${CMAKE_MATCH_2}_${CMAKE_MATCH_3})
        add_test(NAME ${test} COMMAND ${LTLY_ROOT}/tools/wine-run --device ${screen} $<TARGET_FILE:${name}>)
        set_tests_properties(${test} PROPERTIES TIMEOUT ${T_TIMEOUT}
            RESOURCE_LOCK ltly_device_screen)
    endforeach()
endfunction()

# A module-definition file for this architecture: stdcall decorations (name@N) exist only on
# 32-bit x86, so the 64-bit build gets a copy with them stripped. Sets <out_var> to its path.
function(ltly_arch_def out_var def)
    get_filename_component(name ${def} NAME)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        file(READ ${def} text)
        # Only a name's decoration goes; an ordinal (" @103") stays.
        string(REGEX REPLACE "([A-Za-z0-9_])@[0-9]+" "\\1" text "${text}")
        set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
        file(WRITE ${out}.new "${text}")
        file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
        file(REMOVE ${out}.new)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
    else()
        set(out ${def})
    endif()
    set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# A stand-in DLL with the device's export names (undecorated, from <name>.def beside it) and an
# import library keeping the decorated names that callers of the stdcall functions reference.
# Makes targets <name> and <name>_imports and sets <name>_IMPLIB to the import library's path.
function(ltly_standin_dll name)
    cmake_parse_arguments(D "" "" "SOURCES;LIBS" ${ARGN})
    ltly_arch_def(def ${CMAKE_CURRENT_SOURCE_DIR}/${name}.def)
    add_library(${name} SHARED ${D_SOURCES} ${def})
    target_link_libraries(${name} PRIVATE ${D_LIBS})
    target_link_options(${name} PRIVATE -Wl,--kill-at)
    set(implib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/lib${name}_imports.a)
    add_custom_command(OUTPUT ${implib}
        COMMAND ${LTLY_DLLTOOL} -k -d ${def} -D ${name}.dll -l ${implib}
        DEPENDS ${def} VERBATIM)
    add_custom_target(${name}_imports DEPENDS ${implib})
    set(${name}_IMPLIB ${implib} PARENT_SCOPE)
endfunction()
