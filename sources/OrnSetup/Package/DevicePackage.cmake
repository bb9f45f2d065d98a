# The device packages, real cabinets made by gcab from the built device deliverables, each with
# its manifest (manifest.ini, in the device profile format) that the application manager applies:
# the main package (named from the product build description's CabFileName) and the component
# packages the description lists. They lie in ${DEVICE_PACKAGE_DIR}, where the installer's resource step
# also writes their application-manager inis: that folder is a ready install folder
# (CEAPPMGR.EXE "<folder>\install.ini"). The system stand-ins never go into a package.
find_program(LTLY_GCAB gcab REQUIRED)
set(DEVICE_PACKAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/package)
set(DEVICE_PACKAGE_DESCRIPTION ${CMAKE_CURRENT_SOURCE_DIR}/Build/product.setup)
execute_process(COMMAND ${LTLY_PYTHON} ${LTLY_ROOT}/tools/setupres/mksetupres.py --cab-name ${DEVICE_PACKAGE_DESCRIPTION}
    OUTPUT_VARIABLE DEVICE_MAIN_CAB OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DEVICE_PACKAGE_DESCRIPTION})

set(DEVICE_PACKAGES)
# device_cab(<cabinet> <manifest> TARGETS <targets> FILES <files>)
function(device_cab cab manifest)
    cmake_parse_arguments(P "" "" "TARGETS;FILES" ${ARGN})
    get_filename_component(stem ${cab} NAME_WE)
    set(stage ${CMAKE_CURRENT_BINARY_DIR}/package-stage/${stem})
    set(files ${P_FILES})
    foreach(t ${P_TARGETS})
        list(APPEND files $<TARGET_FILE:${t}>)
    endforeach()
    add_custom_command(OUTPUT ${DEVICE_PACKAGE_DIR}/${cab}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${stage} ${DEVICE_PACKAGE_DIR}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${manifest} ${stage}/manifest.ini
        COMMAND ${CMAKE_COMMAND} -E rm -f ${DEVICE_PACKAGE_DIR}/${cab}
        COMMAND ${LTLY_GCAB} --create --zip --nopath ${DEVICE_PACKAGE_DIR}/${cab} ${stage}/manifest.ini ${files}
        DEPENDS ${manifest} ${P_TARGETS} ${P_FILES}
        VERBATIM)
    set(DEVICE_PACKAGES ${DEVICE_PACKAGES} ${DEVICE_PACKAGE_DIR}/${cab} PARENT_SCOPE)
endfunction()

set(DEVICE_PACKAGE_SRC ${CMAKE_CURRENT_SOURCE_DIR}/Package)
# The icon strips the main program's lists load from beside it (drawn by ltly_iconstrips).
set(DEVICE_ICON_STRIPS)
foreach(name appicons16 appicons20 appicons32 icons96 icons192)
    list(APPEND DEVICE_ICON_STRIPS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.bmp)
endforeach()
device_cab(${DEVICE_MAIN_CAB} ${DEVICE_PACKAGE_SRC}/main.manifest.ini
    TARGETS LinktallySrv PktTap LtlyRes OrnLinktally
    FILES ${LTLY_ROOT}/tools/profiles/tariffs.txt ${DEVICE_ICON_STRIPS})
device_cab(LinktallyToday.cab ${DEVICE_PACKAGE_SRC}/LinktallyToday.manifest.ini TARGETS LinktallyToday)
device_cab(LinktallyPopup.cab ${DEVICE_PACKAGE_SRC}/LinktallyPopup.manifest.ini TARGETS LinktallyRpConn)
add_custom_target(device_package DEPENDS ${DEVICE_PACKAGES})
add_dependencies(device_package ltly_iconstrips)
